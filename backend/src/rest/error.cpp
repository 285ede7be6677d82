/*
 * Maps failures to the ApiError shape and to the HTTP answer built from it. A database error goes
 * through from_pg(), which picks the status from its SQLSTATE, and then through error_response();
 * conflict_pause() supplies the waits between repeated runs of a transaction.
 */
#include "rest/error.hpp"

#include <algorithm>
#include <random>

#include <nlohmann/json.hpp>

#include "db/pg.hpp"

namespace tarvelin::rest {

ApiError parse_error(std::string message, std::optional<std::string> details) {
  return ApiError{400, "PGRST100", std::move(message), std::move(details), std::nullopt};
}

bool is_transaction_conflict(std::string_view sqlstate) { return sqlstate == "40P01" || sqlstate == "40001"; }

// The base doubles from 10 ms and stops growing at 640 ms; a random part below the base is added.
// Attempt 1 waits 10 to 19 ms, attempt 3 waits 40 to 79 ms.
std::chrono::milliseconds conflict_pause(int attempt) {
  thread_local std::minstd_rand random{std::random_device{}()};
  const int base = 10 << std::clamp(attempt - 1, 0, 6);
  return std::chrono::milliseconds(base + static_cast<int>(random() % static_cast<unsigned>(base)));
}

// Exact codes must be tested before their class: 53400 gives 500 although class 53 gives 503, and
// P0001 gives 400 although P0 gives 500.
int status_for_sqlstate(std::string_view s, bool anonymous) {
  auto starts = [&](std::string_view p) { return s.substr(0, p.size()) == p; };
  if (is_transaction_conflict(s)) return 409;
  if (s == "23505" || s == "23503") return 409;
  if (s == "42501") return anonymous ? 401 : 403;
  if (s == "P0001") return 400;
  if (s == "42883" || s == "42P01") return 404;
  if (s == "42P17") return 500;
  if (s == "25006") return 405;
  if (s == "53400") return 500;
  if (starts("08") || starts("53")) return 503;
  if (starts("P0")) return 500;
  if (starts("0L") || starts("0P") || starts("28")) return 403;
  for (std::string_view p : {"09", "25", "2D", "38", "39", "3B", "40", "54", "55", "57", "58", "F0", "HV", "XX"})
    if (starts(p)) return 500;
  // A function can raise its own status: PT402 gives 402. Non-digits or a number outside 100 to
  // 599 give 400.
  if (s.size() == 5 && starts("PT")) {
    int code = 0;
    for (char c : s.substr(2)) {
      if (c < '0' || c > '9') return 400;
      code = code * 10 + (c - '0');
    }
    if (code >= 100 && code <= 599) return code;
  }
  return 400;
}

ApiError from_pg(const db::PgError& e, bool anonymous) {
  ApiError out;
  // An error without a SQLSTATE is treated as a lost connection, which maps to 503.
  out.code = e.sqlstate.empty() ? "08006" : e.sqlstate;
  out.status = status_for_sqlstate(out.code, anonymous);
  if (is_transaction_conflict(out.code)) {
    out.message = kTransactionConflictMessage;
    return out;
  }
  out.message = e.message;
  if (!e.detail.empty()) out.details = e.detail;
  if (!e.hint.empty()) out.hint = e.hint;
  return out;
}

http::Response error_response(const ApiError& error, bool head) {
  nlohmann::json body = {
      {"code", error.code},
      {"message", error.message},
      {"details", error.details ? nlohmann::json(*error.details) : nlohmann::json(nullptr)},
      {"hint", error.hint ? nlohmann::json(*error.hint) : nlohmann::json(nullptr)},
  };
  // The replace handler substitutes invalid UTF-8 in a message; the default one would throw here.
  http::Response r = http::Response::json(error.status, head ? std::string() : body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  r.headers.emplace("Proxy-Status", "PostgREST; error=" + error.code);
  return r;
}

}  // namespace tarvelin::rest
