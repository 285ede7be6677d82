#pragma once
// A fresh database per test suite, created from TARVELIN_TEST_PG (a server-level conninfo) and
// dropped afterwards, so suites can run side by side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "built_in/data.hpp"
#include "db/pg.hpp"
#include "prerequisites.hpp"
#include "common/ignore.hpp"

namespace tarvelin::testdb {

inline const char* test_server() {
  const char* v = std::getenv("TARVELIN_TEST_PG");
  return (v && *v) ? v : nullptr;
}

class ScratchDatabase {
 public:
  // What the database starts as. `migrated`: a copy of the run's migrated database where
  // scripts/test made one (TARVELIN_TEST_PG_TEMPLATE), else empty; a suite that asks for it still
  // applies the migrations, which then find every one applied.
  enum class Start { empty, migrated };

  // Creates t_<random>; empty name() when TARVELIN_TEST_PG is unset or creation failed.
  explicit ScratchDatabase(Start start = Start::empty) {
    const char* server = test_server();
    if (!server) return;
    std::string template_clause;
    if (const char* t = std::getenv("TARVELIN_TEST_PG_TEMPLATE"); start == Start::migrated && t && *t) {
      if (!is_plain_name(t)) {
        error_ = std::string("TARVELIN_TEST_PG_TEMPLATE is not a database name: ") + t;
        return;
      }
      template_clause = std::string(" TEMPLATE ") + t;
    }
    auto admin = db::Connection::open(server);
    if (!admin) {
      error_ = admin.error().message;
      return;
    }
    std::random_device rd;
    std::mt19937_64 gen(rd());
    name_ = "t_" + std::to_string(gen() % 1000000000000ULL);
    if (auto r = (*admin)->exec("CREATE DATABASE " + name_ + template_clause); !r) {
      error_ = r.error().message;
      name_.clear();
      return;
    }
    conninfo_ = with_dbname(server, name_);
  }
  ~ScratchDatabase() {
    if (name_.empty()) return;
    if (auto admin = db::Connection::open(test_server())) {
      ignore_result((*admin)->exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"),
                    "a database left behind is dropped with the test cluster");
    }
  }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  // A lower-case SQL name that needs no quoting: [a-z_][a-z0-9_]*.
  static bool is_plain_name(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
  }

  // The server's conninfo pointed at another database (key=value form or a URI).
  static std::string with_dbname(const std::string& server, const std::string& db) {
    if (server.rfind("postgres://", 0) == 0 || server.rfind("postgresql://", 0) == 0)
      return server + (server.find('?') == std::string::npos ? "?" : "&") + "dbname=" + db;
    return server + " dbname=" + db;  // a later keyword wins in libpq
  }

  const std::string& name() const { return name_; }
  const std::string& conninfo() const { return conninfo_; }
  const std::string& error() const { return error_; }

  std::unique_ptr<db::Connection> connect() const {
    auto c = db::Connection::open(conninfo_);
    return c ? std::move(*c) : nullptr;
  }

 private:
  std::string name_;
  std::string conninfo_;
  std::string error_;
};

}  // namespace tarvelin::testdb

// A test on the database without the test server: skipped, or under CI failed.
#define TARVELIN_SKIP_WITHOUT_SERVER() \
  TARVELIN_SKIP_WITHOUT("TARVELIN_TEST_PG (the test PostgreSQL server; scripts/test starts one)")

// In a suite's SetUp: skip without a server (fail under CI), fail when one is given but unusable.
#define TARVELIN_REQUIRE_SCRATCH(db_ptr)                                              \
  do {                                                                                \
    if (!::tarvelin::testdb::test_server()) TARVELIN_SKIP_WITHOUT_SERVER();           \
    ASSERT_TRUE((db_ptr) && !(db_ptr)->name().empty()) << ((db_ptr) ? (db_ptr)->error() : ""); \
  } while (0)

// In a suite's SetUp: a new database in `db_ptr` (a std::unique_ptr<ScratchDatabase>) with every
// migration applied, and `conn` (a std::unique_ptr<db::Connection>) connected to it.
#define TARVELIN_MIGRATED_SCRATCH(db_ptr, conn)                                       \
  do {                                                                                \
    (db_ptr) = std::make_unique<::tarvelin::testdb::ScratchDatabase>(                 \
        ::tarvelin::testdb::ScratchDatabase::Start::migrated);                        \
    TARVELIN_REQUIRE_SCRATCH(db_ptr);                                                 \
    (conn) = (db_ptr)->connect();                                                     \
    ASSERT_TRUE(conn);                                                                \
    auto applied_ = ::tarvelin::built_in::migrate_database(*(conn), TARVELIN_SQL_DIR); \
    ASSERT_TRUE(applied_) << applied_.error();                                        \
  } while (0)
