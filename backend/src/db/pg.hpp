#pragma once
// libpq wrapper: connections, a fixed-size pool and transactions.
//
// Values travel as text (libpq's text format); a NULL is std::nullopt. Parameters are always
// sent separately from the SQL text ($1, $2, ...): nothing a caller passes is spliced into SQL.
#include <chrono>
#include <cstddef>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include "common/ignore.hpp"

struct pg_conn;

namespace tarvelin::db {

// A failure reported by PostgreSQL (or by libpq, with sqlstate "08006" for a lost connection).
struct PgError {
  std::string sqlstate;
  std::string message;
  std::string detail;
  std::string hint;
  std::string constraint;  // PG_DIAG_CONSTRAINT_NAME when the server names one
  std::string column;      // PG_DIAG_COLUMN_NAME: the field a refusal is about, where it names one
};

using Value = std::optional<std::string>;
using Params = std::vector<Value>;

struct Result {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
  long long affected = 0;  // PQcmdTuples for INSERT/UPDATE/DELETE, else rows.size()

  // Index of a column by name, or -1.
  int column(std::string_view name) const;
  // rows[row][column(name)]; nullopt when the column is missing or the value is NULL.
  Value get(std::size_t row, std::string_view name) const;
};

// A value of a key=value connection string, quoted as libpq reads it back unchanged ('…' with
// every ' and \ escaped by a backslash): a path or password with blanks or quotes stays one value.
std::string conninfo_value(std::string_view value);

// A PostgreSQL array literal with every element quoted ("{"a","b\"c"}"), sent as one parameter
// for = ANY($n) and friends.
std::string array_literal(const std::vector<std::string>& items);

class Connection {
 public:
  // conninfo: any libpq connection string ("host=/path/to/socket dbname=x user=y" or a URI).
  [[nodiscard]] static std::expected<std::unique_ptr<Connection>, PgError> open(const std::string& conninfo);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] std::expected<Result, PgError> exec(std::string_view sql, const Params& params = {});
  // Several statements sent at once (libpq's pipeline mode) and answered in one round trip; the
  // results in order. The first failure is returned; the server skips the statements after it.
  //
  // A step marked `prepared` is kept as a prepared statement of this connection, keyed by its
  // text, so the server parses it (and, once its generic plan is found as good, plans it) once
  // per connection instead of on every call; a new one is prepared within the same round trip.
  // The server replans a prepared statement by itself when a table it reads changes. When it
  // refuses an old one instead (its result columns changed, or the statement is gone), the
  // connection forgets its statements and runs the steps once more: nothing of a transaction
  // that failed there has run.
  struct Step {
    std::string_view sql;
    const Params* params = nullptr;
    bool prepared = false;
  };
  [[nodiscard]] std::expected<std::vector<Result>, PgError> exec_pipeline(const std::vector<Step>& steps);
  // How many prepared statements one connection keeps at most; the least recently used one is
  // released for a new one past that.
  static constexpr std::size_t kMaxPrepared = 64;
  std::size_t prepared_count() const { return prepared_.size(); }
  // Whether this connection keeps `sql` as a prepared statement (it ran it before).
  bool has_prepared(const std::string& sql) const { return prepared_.contains(sql); }
  // Runs a script of several statements without parameters (migrations).
  [[nodiscard]] std::expected<void, PgError> exec_script(std::string_view sql);

  bool healthy() const;
  pg_conn* raw() { return conn_; }

 private:
  explicit Connection(pg_conn* conn) : conn_(conn) {}
  struct Outcome;
  Outcome run_pipeline(const std::vector<Step>& steps);
  void forget_prepared();
  pg_conn* conn_;
  // Prepared statements by text; `lru` holds the texts, most recently used first.
  struct Prepared {
    std::string name;
    std::list<std::string>::iterator lru;
  };
  std::unordered_map<std::string, Prepared> prepared_;
  std::list<std::string> lru_;
  unsigned long long next_prepared_ = 0;
};

class Pool;

// A connection borrowed from a pool; returned on destruction. A connection that broke (or is
// left inside a transaction) is discarded and replaced instead of being reused.
class PooledConnection {
 public:
  PooledConnection(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept = default;
  ~PooledConnection();
  Connection* operator->() { return conn_.get(); }
  Connection& operator*() { return *conn_; }

 private:
  Pool* pool_;
  std::unique_ptr<Connection> conn_;
};

class Pool {
 public:
  Pool(std::string conninfo, std::size_t size);
  ~Pool();
  // Waits up to `timeout` for a free connection; opens new ones lazily up to `size`. Of the idle
  // connections the one given back last is lent, unless `statement` names a statement that
  // another idle one keeps prepared: that one is lent instead, since its session has the
  // statement planned and the procedures it calls compiled (a first call in a new session costs
  // several times a later one).
  [[nodiscard]] std::expected<PooledConnection, PgError> acquire(
      std::chrono::milliseconds timeout = std::chrono::seconds(10), std::string_view statement = {});
  const std::string& conninfo() const { return conninfo_; }

 private:
  friend class PooledConnection;
  void give_back(std::unique_ptr<Connection> conn);
  struct State;
  std::string conninfo_;
  std::unique_ptr<State> state_;
};

// Runs `body` inside BEGIN ... COMMIT; a failure (an unexpected value from body, or a failed
// COMMIT) rolls back. body: std::expected<T, PgError>(Connection&).
template <class F>
[[nodiscard]] auto transaction(Connection& conn, F&& body) -> decltype(body(conn)) {
  if (auto begun = conn.exec("BEGIN"); !begun) return std::unexpected(begun.error());
  auto out = body(conn);
  if (!out) {
    ignore_result(conn.exec("ROLLBACK"),
                  "the failure is the answer; a connection left inside a transaction is discarded");
    return out;
  }
  if (auto committed = conn.exec("COMMIT"); !committed) return std::unexpected(committed.error());
  return out;
}

}  // namespace tarvelin::db
