#pragma once
// Errors of the data interface, in the shape the official client passes through as `error`:
// {"code","message","details","hint"}, with the hosted service's HTTP statuses.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "http/types.hpp"

namespace tarvelin::db {
struct PgError;
}

namespace tarvelin::rest {

struct ApiError {
  int status = 400;
  std::string code;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> hint;
};

// A query string the grammar does not accept (PGRST100).
ApiError parse_error(std::string message, std::optional<std::string> details = std::nullopt);

// HTTP status for a PostgreSQL SQLSTATE. 42501 is 401 for an anonymous caller, else 403.
int status_for_sqlstate(std::string_view sqlstate, bool anonymous);

// A transaction that met another and was rolled back for it (40P01 a deadlock, 40001 a
// serialisation failure): it did nothing, so it may run again. Answered, once it is given up on,
// as a conflict in Romanian, without the database's own words (process ids, lock keys).
bool is_transaction_conflict(std::string_view sqlstate);
inline constexpr const char* kTransactionConflictMessage = "Operațiunea s-a ciocnit cu alta; reîncercați.";

ApiError from_pg(const db::PgError& error, bool anonymous);

// SQLSTATEs of a value PostgreSQL could not take as its field's type: text for a number, a
// number out of its type's range, a date it cannot read, a text longer than its column.
bool is_unreadable_value(std::string_view sqlstate);

// The refusal of such a value, in Romanian, naming the field (`label`, the column's comment where
// it has one, else `field`); `type` is the field's type as format_type() writes it. The field's
// name goes in the details, as the database's own refusals name theirs.
ApiError unreadable_value(std::string_view sqlstate, std::string_view field, std::string_view label,
                          std::string_view type);

// How many times a transaction runs at most while it meets others, and the pause after the
// n-th time (growing, with some randomness so that two that met do not meet again at once).
inline constexpr int kConflictAttempts = 5;
std::chrono::milliseconds conflict_pause(int attempt);

// Runs `attempt` (std::expected<T, ApiError>()) again while it fails as a transaction conflict,
// up to kConflictAttempts runs; `pause(duration)` waits between two runs.
template <class Attempt, class Pause>
[[nodiscard]] auto retry_conflicts(Attempt&& attempt, Pause&& pause) -> decltype(attempt()) {
  for (int n = 1;; ++n) {
    auto out = attempt();
    if (out || n >= kConflictAttempts || !is_transaction_conflict(out.error().code)) return out;
    pause(conflict_pause(n));
  }
}

// JSON body and headers; HEAD answers carry no body.
http::Response error_response(const ApiError& error, bool head = false);

}  // namespace tarvelin::rest
