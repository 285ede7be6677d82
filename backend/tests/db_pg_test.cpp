#include <gtest/gtest.h>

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

TEST(PgOpen, BadConninfoIsAnErrorNotACrash) {
  auto c = db::Connection::open("host=/nonexistent-dir port=1 dbname=x connect_timeout=1");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().sqlstate, "08006");
  EXPECT_FALSE(c.error().message.empty());
}

}  // namespace
