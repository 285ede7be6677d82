#include "db/pg.hpp"

#include <libpq-fe.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include "common/ignore.hpp"

namespace tarvelin::db {
namespace {

std::string field(const PGresult* res, int code) {
  const char* v = PQresultErrorField(res, code);
  return v ? std::string(v) : std::string();
}

PgError connection_error(pg_conn* conn, std::string_view fallback) {
  PgError err;
  err.sqlstate = "08006";
  const char* msg = conn ? PQerrorMessage(conn) : nullptr;
  err.message = (msg && *msg) ? std::string(msg) : std::string(fallback);
  while (!err.message.empty() && (err.message.back() == '\n' || err.message.back() == ' ')) err.message.pop_back();
  return err;
}

PgError result_error(pg_conn* conn, const PGresult* res) {
  if (!res) return connection_error(conn, "no result from the database server");
  PgError err;
  err.sqlstate = field(res, PG_DIAG_SQLSTATE);
  err.message = field(res, PG_DIAG_MESSAGE_PRIMARY);
  err.detail = field(res, PG_DIAG_MESSAGE_DETAIL);
  err.hint = field(res, PG_DIAG_MESSAGE_HINT);
  err.constraint = field(res, PG_DIAG_CONSTRAINT_NAME);
  err.column = field(res, PG_DIAG_COLUMN_NAME);
  if (err.message.empty()) {
    const char* m = PQresultErrorMessage(res);
    err.message = m ? m : "";
    while (!err.message.empty() && err.message.back() == '\n') err.message.pop_back();
  }
  if (err.sqlstate.empty()) err.sqlstate = PQstatus(conn) == CONNECTION_OK ? "XX000" : "08006";
  return err;
}

struct ResultGuard {
  PGresult* res;
  ~ResultGuard() { if (res) PQclear(res); }
};

// Server notices (RAISE NOTICE) would otherwise go to stderr.
void quiet_notice(void*, const char*) {}

}  // namespace

std::string conninfo_value(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

std::string array_literal(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

int Result::column(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return static_cast<int>(i);
  return -1;
}

Value Result::get(std::size_t row, std::string_view name) const {
  int c = column(name);
  if (c < 0 || row >= rows.size()) return std::nullopt;
  return rows[row][static_cast<std::size_t>(c)];
}

std::expected<std::unique_ptr<Connection>, PgError> Connection::open(const std::string& conninfo) {
  pg_conn* conn = PQconnectdb(conninfo.c_str());
  if (!conn) return std::unexpected(connection_error(nullptr, "out of memory opening a database connection"));
  if (PQstatus(conn) != CONNECTION_OK) {
    PgError err = connection_error(conn, "could not connect to the database server");
    PQfinish(conn);
    return std::unexpected(err);
  }
  PQsetNoticeProcessor(conn, quiet_notice, nullptr);
  return std::unique_ptr<Connection>(new Connection(conn));
}

Connection::~Connection() {
  if (conn_) PQfinish(conn_);
}

namespace {

Result read_result(PGresult* raw) {
  Result out;
  int ncols = PQnfields(raw);
  int nrows = PQntuples(raw);
  out.columns.reserve(static_cast<std::size_t>(ncols));
  for (int c = 0; c < ncols; ++c) out.columns.emplace_back(PQfname(raw, c));
  out.rows.reserve(static_cast<std::size_t>(nrows));
  for (int r = 0; r < nrows; ++r) {
    std::vector<Value> row;
    row.reserve(static_cast<std::size_t>(ncols));
    for (int c = 0; c < ncols; ++c) {
      if (PQgetisnull(raw, r, c)) row.emplace_back(std::nullopt);
      else row.emplace_back(std::string(PQgetvalue(raw, r, c), static_cast<std::size_t>(PQgetlength(raw, r, c))));
    }
    out.rows.push_back(std::move(row));
  }
  const char* tuples = PQcmdTuples(raw);
  if (tuples && *tuples) out.affected = std::stoll(tuples);
  else out.affected = static_cast<long long>(out.rows.size());
  return out;
}

std::vector<const char*> param_values(const Params* params) {
  std::vector<const char*> values;
  if (!params) return values;
  values.reserve(params->size());
  for (const auto& p : *params) values.push_back(p ? p->c_str() : nullptr);
  return values;
}

}  // namespace

std::expected<Result, PgError> Connection::exec(std::string_view sql, const Params& params) {
  std::string text(sql);
  auto values = param_values(&params);
  // Always the extended protocol, so that even a parameterless statement is a single statement.
  PGresult* raw = PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr,
                               values.empty() ? nullptr : values.data(), nullptr, nullptr, 0);
  ResultGuard guard{raw};
  if (!raw) return std::unexpected(connection_error(conn_, "lost the connection to the database server"));
  ExecStatusType st = PQresultStatus(raw);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return std::unexpected(result_error(conn_, raw));
  return read_result(raw);
}

struct Connection::Outcome {
  std::expected<std::vector<Result>, PgError> value;
  bool stale = false;  // a statement prepared earlier was refused by the server
};

std::expected<std::vector<Result>, PgError> Connection::exec_pipeline(const std::vector<Step>& steps) {
  const bool idle_before = PQtransactionStatus(conn_) == PQTRANS_IDLE;
  Outcome first = run_pipeline(steps);
  if (!first.stale || !idle_before || PQstatus(conn_) != CONNECTION_OK) return std::move(first.value);
  // The failure came before anything of the transaction counted: end it and send it again,
  // preparing its statements anew.
  if (PQtransactionStatus(conn_) == PQTRANS_INERROR)
    ignore_result(exec("ROLLBACK"), "the status read next says whether it ended the transaction");
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return std::move(first.value);
  forget_prepared();
  return std::move(run_pipeline(steps).value);
}

void Connection::forget_prepared() {
  if (!prepared_.empty())
    ignore_result(exec("DEALLOCATE ALL"), "names are never used twice: a statement still kept only costs memory");
  prepared_.clear();
  lru_.clear();
}

Connection::Outcome Connection::run_pipeline(const std::vector<Step>& steps) {
  // How each step goes out: as it is, as a statement prepared earlier, or prepared now.
  enum class Kind { Plain, Cached, New };
  struct Op {
    Kind kind = Kind::Plain;
    std::string name;  // the prepared statement's name
    std::string text;  // the statement's text
  };
  std::vector<Op> ops(steps.size());
  std::unordered_map<std::string, std::string> preparing;  // text -> name, prepared in this pipeline
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Op& op = ops[i];
    op.text = std::string(steps[i].sql);
    if (!steps[i].prepared) continue;
    if (auto it = prepared_.find(op.text); it != prepared_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second.lru);
      op.kind = Kind::Cached;
      op.name = it->second.name;
      continue;
    }
    if (auto it = preparing.find(op.text); it != preparing.end()) {
      op.kind = Kind::Cached;
      op.name = it->second;
      continue;
    }
    // Room for one more; a statement is released only outside a transaction, where nothing
    // can be lost should the server refuse that.
    while (prepared_.size() + preparing.size() >= kMaxPrepared && !lru_.empty() &&
           PQtransactionStatus(conn_) == PQTRANS_IDLE) {
      auto victim = prepared_.find(lru_.back());
      ignore_result(exec("DEALLOCATE " + victim->second.name),
                    "names are never used twice: a statement still kept only costs memory");
      prepared_.erase(victim);
      lru_.pop_back();
    }
    if (prepared_.size() + preparing.size() >= kMaxPrepared) continue;
    op.kind = Kind::New;
    op.name = "tarvelin_" + std::to_string(++next_prepared_);
    preparing.emplace(op.text, op.name);
  }

  Outcome out;
  if (!PQenterPipelineMode(conn_)) {
    out.value = std::unexpected(connection_error(conn_, "could not start a pipeline"));
    return out;
  }
  std::optional<PgError> failure;
  // The answers expected, in order: a preparation's, then each step's.
  struct Awaited {
    std::size_t step;
    bool preparation;
  };
  std::vector<Awaited> awaited;
  awaited.reserve(steps.size() * 2);
  for (std::size_t i = 0; i < steps.size() && !failure; ++i) {
    const Op& op = ops[i];
    auto values = param_values(steps[i].params);
    const int n = static_cast<int>(values.size());
    const char* const* v = values.empty() ? nullptr : values.data();
    if (op.kind == Kind::New) {
      if (!PQsendPrepare(conn_, op.name.c_str(), op.text.c_str(), n, nullptr)) {
        failure = connection_error(conn_, "could not send a statement");
        break;
      }
      awaited.push_back({i, true});
    }
    bool sent = op.kind == Kind::Plain
                    ? PQsendQueryParams(conn_, op.text.c_str(), n, nullptr, v, nullptr, nullptr, 0)
                    : PQsendQueryPrepared(conn_, op.name.c_str(), n, v, nullptr, nullptr, 0);
    if (!sent) {
      failure = connection_error(conn_, "could not send a statement");
      break;
    }
    awaited.push_back({i, false});
  }
  bool synced = PQpipelineSync(conn_) == 1;
  if (!synced && !failure) failure = connection_error(conn_, "could not send a statement");

  std::vector<Result> results;
  results.reserve(steps.size());
  // Each answer ends with a null result; the sync point ends the pipeline.
  for (const Awaited& a : awaited) {
    PGresult* raw = PQgetResult(conn_);
    if (!raw) {
      if (!failure) failure = connection_error(conn_, "lost the connection to the database server");
      break;
    }
    {
      ResultGuard guard{raw};
      ExecStatusType st = PQresultStatus(raw);
      const Op& op = ops[a.step];
      if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
        if (a.preparation) {
          // Kept by the server for the session, whatever becomes of the transaction.
          lru_.push_front(op.text);
          prepared_[op.text] = Prepared{op.name, lru_.begin()};
        } else if (!failure) {
          results.push_back(read_result(raw));
        }
      } else if (st != PGRES_PIPELINE_ABORTED && !failure) {
        failure = result_error(conn_, raw);
        // Replanning found the result's columns changed, or the statement is gone.
        if (op.kind == Kind::Cached && !a.preparation &&
            (failure->sqlstate == "0A000" || failure->sqlstate == "26000"))
          out.stale = true;
      }
    }
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
  }
  // Up to the sync point; a broken connection answers nothing more.
  for (std::size_t nulls = 0; synced && PQstatus(conn_) == CONNECTION_OK;) {
    PGresult* raw = PQgetResult(conn_);
    if (!raw) {
      if (++nulls > awaited.size() + 1) break;
      continue;
    }
    ExecStatusType st = PQresultStatus(raw);
    PQclear(raw);
    if (st == PGRES_PIPELINE_SYNC) break;
  }
  if (PQstatus(conn_) == CONNECTION_OK) PQexitPipelineMode(conn_);
  if (failure) out.value = std::unexpected(*failure);
  else if (PQstatus(conn_) != CONNECTION_OK) out.value = std::unexpected(connection_error(conn_, "lost the connection"));
  else out.value = std::move(results);
  return out;
}

std::expected<void, PgError> Connection::exec_script(std::string_view sql) {
  std::string text(sql);
  if (!PQsendQuery(conn_, text.c_str())) return std::unexpected(connection_error(conn_, "could not send the script"));
  std::optional<PgError> first;
  while (PGresult* raw = PQgetResult(conn_)) {
    ResultGuard guard{raw};
    ExecStatusType st = PQresultStatus(raw);
    if (st == PGRES_FATAL_ERROR && !first) first = result_error(conn_, raw);
    // COPY is not supported in scripts; end it so the connection stays usable.
    if (st == PGRES_COPY_IN) PQputCopyEnd(conn_, "COPY is not supported here");
  }
  if (first) return std::unexpected(*first);
  if (PQstatus(conn_) != CONNECTION_OK) return std::unexpected(connection_error(conn_, "lost the connection"));
  return {};
}

bool Connection::healthy() const {
  return conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

// ---------------------------------------------------------------------------------------------

struct Pool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Connection>> idle;
  std::size_t size = 1;
  std::size_t open = 0;  // connections in existence (idle + lent)
};

PooledConnection::~PooledConnection() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

Pool::Pool(std::string conninfo, std::size_t size) : conninfo_(std::move(conninfo)), state_(std::make_unique<State>()) {
  state_->size = size == 0 ? 1 : size;
}

Pool::~Pool() = default;

std::expected<PooledConnection, PgError> Pool::acquire(std::chrono::milliseconds timeout, std::string_view statement) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The statement as the connections key their prepared ones, made once and outside the lock.
  const std::string wanted(statement);
  std::unique_lock lock(state_->mu);
  for (;;) {
    auto& idle = state_->idle;
    if (!wanted.empty()) {
      // The most recently given back of those that ran the statement before.
      for (std::size_t i = idle.size(); i-- > 0;) {
        if (!idle[i]->has_prepared(wanted) || !idle[i]->healthy()) continue;
        auto conn = std::move(idle[i]);
        idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
        return PooledConnection(this, std::move(conn));
      }
    }
    while (!idle.empty()) {
      auto conn = std::move(idle.back());
      idle.pop_back();
      if (conn->healthy()) return PooledConnection(this, std::move(conn));
      --state_->open;  // broken while idle: drop it
    }
    if (state_->open < state_->size) {
      ++state_->open;
      lock.unlock();
      auto opened = Connection::open(conninfo_);
      if (!opened) {
        lock.lock();
        --state_->open;
        state_->cv.notify_one();
        return std::unexpected(opened.error());
      }
      return PooledConnection(this, std::move(*opened));
    }
    if (state_->cv.wait_until(lock, deadline) == std::cv_status::timeout && state_->idle.empty() &&
        state_->open >= state_->size) {
      return std::unexpected(PgError{"08004", "all database connections are busy", "", "", ""});
    }
  }
}

void Pool::give_back(std::unique_ptr<Connection> conn) {
  // A broken connection, or one left inside a transaction, is discarded; the next acquire opens
  // a fresh one in its place.
  bool reusable = conn && conn->healthy();
  std::lock_guard lock(state_->mu);
  if (reusable) {
    state_->idle.push_back(std::move(conn));
  } else {
    conn.reset();
    --state_->open;
  }
  state_->cv.notify_one();
}

}  // namespace tarvelin::db
