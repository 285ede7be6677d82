#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <thread>

#include "db/pg.hpp"
#include "db_fixture.hpp"

using namespace tarvelin;

namespace {

class PgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { scratch_ = new testdb::ScratchDatabase(); }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override {
    TARVELIN_REQUIRE_SCRATCH(scratch_);
    conn_ = scratch_->connect();
    ASSERT_TRUE(conn_);
  }
  static testdb::ScratchDatabase* scratch_;
  std::unique_ptr<db::Connection> conn_;
};
testdb::ScratchDatabase* PgTest::scratch_ = nullptr;

TEST_F(PgTest, ParametersAreBoundNotSplicedAndNullsSurvive) {
  auto r = conn_->exec("select $1::text as a, $2::text as b, $1::text = 'x''; drop table t; --' as same",
                       {std::string("x'; drop table t; --"), std::nullopt});
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_EQ(r->get(0, "a"), "x'; drop table t; --");
  EXPECT_EQ(r->get(0, "b"), std::nullopt);
  EXPECT_EQ(r->get(0, "same"), "t");
  EXPECT_EQ(r->column("missing"), -1);
  EXPECT_EQ(r->get(0, "missing"), std::nullopt);
}

TEST_F(PgTest, ErrorsCarrySqlstateConstraintAndHint) {
  ASSERT_TRUE(conn_->exec_script(
      "create table pg_t (id int constraint pg_t_pk primary key);"
      "create function pg_raise() returns void language plpgsql as $$ begin "
      "raise exception 'nope' using errcode = 'P0001', hint = 'the_hint', detail = 'the_detail'; end $$;"));
  ASSERT_TRUE(conn_->exec("insert into pg_t values (1)"));
  auto dup = conn_->exec("insert into pg_t values ($1)", {std::string("1")});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().sqlstate, "23505");
  EXPECT_EQ(dup.error().constraint, "pg_t_pk");
  auto raised = conn_->exec("select pg_raise()");
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().sqlstate, "P0001");
  EXPECT_EQ(raised.error().message, "nope");
  EXPECT_EQ(raised.error().hint, "the_hint");
  EXPECT_EQ(raised.error().detail, "the_detail");
  auto counted = conn_->exec("insert into pg_t select g from generate_series(2, 4) g");
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->affected, 3);
}

TEST_F(PgTest, MultiStatementTextIsRefusedByExecButRunByScript) {
  EXPECT_FALSE(conn_->exec("select 1; select 2"));
  auto bad = conn_->exec_script("create table pg_s (a int); select 1/0; create table pg_s2 (a int);");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().sqlstate, "22012");
  EXPECT_TRUE(conn_->healthy());
}

TEST_F(PgTest, TransactionRollsBackOnFailureAndCommitsOnSuccess) {
  ASSERT_TRUE(conn_->exec("create table pg_tx (v int)"));
  auto failed = db::transaction(*conn_, [](db::Connection& c) -> std::expected<int, db::PgError> {
    if (auto r = c.exec("insert into pg_tx values (1)"); !r) return std::unexpected(r.error());
    return std::unexpected(db::PgError{"P0001", "stop", "", "", ""});
  });
  EXPECT_FALSE(failed);
  auto ok = db::transaction(*conn_, [](db::Connection& c) -> std::expected<int, db::PgError> {
    if (auto r = c.exec("insert into pg_tx values (2)"); !r) return std::unexpected(r.error());
    return 2;
  });
  ASSERT_TRUE(ok);
  auto rows = conn_->exec("select string_agg(v::text, ',') as vs from pg_tx");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->get(0, "vs"), "2");
  EXPECT_TRUE(conn_->healthy());
}

TEST_F(PgTest, PoolDiscardsConnectionsLeftInATransactionAndWaitsWhenFull) {
  db::Pool pool(scratch_->conninfo(), 2);
  std::string first_pid;
  {
    auto a = pool.acquire();
    ASSERT_TRUE(a);
    auto pid = (*a)->exec("select pg_backend_pid()::text as p");
    ASSERT_TRUE(pid);
    first_pid = *pid->get(0, "p");
    ASSERT_TRUE((*a)->exec("BEGIN"));  // given back mid-transaction
  }
  {
    auto a = pool.acquire();
    auto b = pool.acquire();
    ASSERT_TRUE(a && b);
    auto pa = (*a)->exec("select pg_backend_pid()::text as p, pg_current_xact_id_if_assigned() is null as idle");
    auto pb = (*b)->exec("select pg_backend_pid()::text as p");
    ASSERT_TRUE(pa && pb);
    EXPECT_NE(pa->get(0, "p"), first_pid);
    EXPECT_NE(pb->get(0, "p"), first_pid);
    auto none = pool.acquire(std::chrono::milliseconds(50));
    EXPECT_FALSE(none);
    // A waiter gets the connection as soon as one is given back.
    std::thread t([&] { auto drop = std::move(b); (void)drop; });
    auto later = pool.acquire(std::chrono::seconds(5));
    t.join();
    EXPECT_TRUE(later);
  }
}

// A statement goes to a session that ran it before where one is idle; anything else to the
// connection given back last.
TEST_F(PgTest, PoolLendsTheSessionThatRanTheStatementBefore) {
  db::Pool pool(scratch_->conninfo(), 3);
  const std::string figures = "select $1::int * 2 as v";
  const std::string other = "select $1::int * 3 as v";
  auto pid_of = [](db::Connection& c) { return *c.exec("select pg_backend_pid()::text as p")->get(0, "p"); };
  auto prepare = [](db::Connection& c, const std::string& sql) {
    db::Params p{"1"};
    return c.exec_pipeline({{"BEGIN READ ONLY"}, {sql, &p, true}, {"COMMIT"}}).has_value();
  };
  std::string ran_figures, ran_other, plain;
  {
    auto a = pool.acquire();
    auto b = pool.acquire();
    auto c = pool.acquire();
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(prepare(**a, figures));
    ASSERT_TRUE(prepare(**b, other));
    ran_figures = pid_of(**a);
    ran_other = pid_of(**b);
    plain = pid_of(**c);
    // given back c, b, a (in the order they go out of scope): a is the last one
  }
  for (int round = 0; round < 2; ++round) {
    auto y = pool.acquire(std::chrono::seconds(5), other);
    ASSERT_TRUE(y);
    EXPECT_EQ(pid_of(**y), ran_other);
    auto x = pool.acquire(std::chrono::seconds(5), figures);
    ASSERT_TRUE(x);
    EXPECT_EQ(pid_of(**x), ran_figures);
    auto z = pool.acquire();
    ASSERT_TRUE(z);
    EXPECT_EQ(pid_of(**z), plain);
  }
  {
    auto held = pool.acquire(std::chrono::seconds(5), other);
    ASSERT_TRUE(held);
    EXPECT_EQ(pid_of(**held), ran_other);
    // With the session that ran it lent out, the statement takes the connection given back last.
    auto x = pool.acquire(std::chrono::seconds(5), other);
    ASSERT_TRUE(x);
    EXPECT_NE(pid_of(**x), ran_other);
    // A connection given back inside a transaction is not lent again, whatever it ran.
    ASSERT_TRUE((*x)->exec("BEGIN"));
  }
  auto again = pool.acquire(std::chrono::seconds(5), figures);
  ASSERT_TRUE(again);
  auto r = (*again)->exec("select pg_current_xact_id_if_assigned() is null as idle");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get(0, "idle"), "t");
}

// The statement names this session holds, as the server sees them.
long long server_prepared(db::Connection& c) {
  auto r = c.exec("select count(*)::text as n from pg_prepared_statements");
  return r ? std::stoll(*r->get(0, "n")) : -1;
}

TEST_F(PgTest, PreparedStepsAreReusedAndReplannedWhenTheirTableChanges) {
  ASSERT_TRUE(conn_->exec_script("create table pg_prep (id int primary key, name text);"
                                 "insert into pg_prep values (1, 'Ana'), (2, 'Ion');"));
  // The shape a request's transaction has: the row as JSON, so the result's columns stay put
  // while the table's change.
  const std::string as_json = "select row_to_json(p)::text as body from pg_prep p where id = $1::int";
  // A result whose columns follow the table's: a change there makes the server refuse the old plan.
  const std::string star = "select * from pg_prep where id = $1::int";
  auto run = [&](const std::string& sql, const std::string& id) {
    db::Params p{id};
    return conn_->exec_pipeline({{"BEGIN READ ONLY"}, {sql, &p, true}, {"COMMIT"}});
  };
  for (int i = 0; i < 7; ++i) {  // past the server's custom-plan tries, so a generic plan is kept
    auto r = run(as_json, i % 2 ? "1" : "2");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)[1].get(0, "body"), i % 2 ? R"({"id":1,"name":"Ana"})" : R"({"id":2,"name":"Ion"})");
    ASSERT_TRUE(run(star, "1"));
  }
  EXPECT_EQ(conn_->prepared_count(), 2u);
  EXPECT_EQ(server_prepared(*conn_), 2);

  ASSERT_TRUE(conn_->exec("alter table pg_prep add column phone text default '0700'"));
  auto json_after = run(as_json, "1");
  ASSERT_TRUE(json_after) << json_after.error().message;
  EXPECT_EQ((*json_after)[1].get(0, "body"), R"({"id":1,"name":"Ana","phone":"0700"})");
  auto star_after = run(star, "2");
  ASSERT_TRUE(star_after) << star_after.error().message;
  EXPECT_EQ((*star_after)[1].columns, (std::vector<std::string>{"id", "name", "phone"}));
  EXPECT_EQ((*star_after)[1].get(0, "phone"), "0700");
  EXPECT_TRUE(conn_->healthy());

  // A value the statement refuses fails the transaction, not the statement kept for next time.
  auto bad = run(as_json, "not a number");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().sqlstate, "22P02");
  if (!conn_->healthy()) ASSERT_TRUE(conn_->exec("ROLLBACK"));
  auto again = run(as_json, "2");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)[1].get(0, "body"), R"({"id":2,"name":"Ion","phone":"0700"})");

  // A text the server cannot parse is reported as such and is not kept.
  auto broken = run("select frm pg_prep where", "1");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().sqlstate, "42601");
  if (!conn_->healthy()) ASSERT_TRUE(conn_->exec("ROLLBACK"));
  EXPECT_EQ(conn_->prepared_count(), server_prepared(*conn_));
}

TEST_F(PgTest, PreparedStatementsStayWithinTheirBound) {
  const std::size_t n = db::Connection::kMaxPrepared + 10;
  for (std::size_t i = 0; i < n; ++i) {
    db::Params p{std::to_string(i)};
    auto r = conn_->exec_pipeline({{"select $1::int + " + std::to_string(i) + " as v", &p, true}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)[0].get(0, "v"), std::to_string(2 * i));
  }
  EXPECT_EQ(conn_->prepared_count(), db::Connection::kMaxPrepared);
  EXPECT_EQ(server_prepared(*conn_), static_cast<long long>(db::Connection::kMaxPrepared));
  // Whoever empties the session's statements behind the connection's back costs one retry.
  ASSERT_TRUE(conn_->exec("DEALLOCATE ALL"));
  db::Params p{"5"};
  auto r = conn_->exec_pipeline({{"BEGIN"}, {"select $1::int + " + std::to_string(n - 1) + " as v", &p, true}, {"COMMIT"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)[1].get(0, "v"), std::to_string(n + 4));
  EXPECT_EQ(server_prepared(*conn_), 1);
  EXPECT_TRUE(conn_->healthy());
}

TEST(PgOpen, BadConninfoIsAnErrorNotACrash) {
  auto c = db::Connection::open("host=/nonexistent-dir port=1 dbname=x connect_timeout=1");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().sqlstate, "08006");
  EXPECT_FALSE(c.error().message.empty());
}

// A value libpq would otherwise split at a blank or end at a quote comes back whole.
TEST(PgConninfo, QuotedValuesReadBackUnchanged) {
  for (const std::string value : {"", "/run/tarvelin", "/home/ana maria/date", "pa'ss", "c:\\x\\", "a' dbname=other"}) {
    std::string conninfo = "host=" + db::conninfo_value(value) + " dbname=tarvelin";
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
    ASSERT_NE(opts, nullptr) << conninfo << ": " << (err ? err : "");
    std::string host, dbname;
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
      if (!o->val) continue;
      if (std::string(o->keyword) == "host") host = o->val;
      if (std::string(o->keyword) == "dbname") dbname = o->val;
    }
    PQconninfoFree(opts);
    EXPECT_EQ(host, value) << conninfo;
    EXPECT_EQ(dbname, "tarvelin") << conninfo;
  }
}

}  // namespace
