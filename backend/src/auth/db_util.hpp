#pragma once
// Transactions with early returns, and running a transaction as the request's caller.
#include <expected>
#include <string>

#include "auth/caller.hpp"
#include "db/pg.hpp"
#include "common/ignore.hpp"

namespace tarvelin::auth {

// BEGIN on construction; ROLLBACK on destruction unless commit() succeeded.
class Txn {
 public:
  explicit Txn(db::Connection& conn) : conn_(conn) {}
  ~Txn() {
    if (begun_ && !done_)
      ignore_result(conn_.exec("ROLLBACK"), "a connection left inside a transaction is discarded, never committed");
  }
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;

  [[nodiscard]] std::expected<void, db::PgError> begin() {
    auto r = conn_.exec("BEGIN");
    if (!r) return std::unexpected(r.error());
    begun_ = true;
    return {};
  }
  [[nodiscard]] std::expected<void, db::PgError> commit() {
    done_ = true;
    auto r = conn_.exec("COMMIT");
    if (!r) return std::unexpected(r.error());
    return {};
  }

 private:
  db::Connection& conn_;
  bool begun_ = false;
  bool done_ = false;
};

// Inside an open transaction: sets request.jwt.claims (and .sub, .role) and SET LOCAL ROLE to
// the caller's role, so row-level security decides. The role is one of three fixed names.
[[nodiscard]] std::expected<void, db::PgError> act_as(db::Connection& conn, const Caller& caller);

}  // namespace tarvelin::auth
