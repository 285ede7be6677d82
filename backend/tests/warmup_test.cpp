#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "db/pg.hpp"
#include "db/warmup.hpp"
#include "db_world.hpp"

using namespace tarvelin;

namespace {

class WarmupTest : public testdb::WorldTest {
 protected:
  std::string scalar(db::Connection& c, const std::string& sql) {
    auto r = c.exec(sql);
    EXPECT_TRUE(r && !r->rows.empty()) << sql << ": " << (r ? "no row" : r.error().message);
    return r && !r->rows.empty() ? r->rows[0][0].value_or("<null>") : "<none>";
  }
};

// Each warmed session is one of the pool's own, kept open and idle; whatever the statements
// changed is rolled back; a statement that fails ends only that session's warming and leaves the
// session usable.
TEST_F(WarmupTest, SessionsAreWarmedOnceEachAndKeepNothing) {
  ASSERT_TRUE(db().exec("create table public.warm_probe (v int)"));
  struct Case {
    const char* name;
    std::vector<std::string> statements;
    std::size_t warmed;  // of three
  };
  const std::vector<Case> cases = {
      // A prepared statement outlives the rollback: it marks the sessions that ran the statements.
      {"all statements run", {"prepare warm_mark as select 1", "insert into public.warm_probe values (1)"}, 3},
      {"a statement fails after the mark", {"prepare warm_mark as select 1", "select 1 / 0", "insert into public.warm_probe values (2)"}, 0},
  };
  for (const auto& c : cases) {
    db::Pool pool(world_->scratch.conninfo(), 4);
    EXPECT_EQ(db::warm_sessions(pool, 3, c.statements), c.warmed) << c.name;
    // Three at once: the three warmed sessions, none opened anew.
    std::vector<db::PooledConnection> held;
    std::set<std::string> pids;
    for (int i = 0; i < 3; ++i) {
      auto conn = pool.acquire(std::chrono::seconds(5));
      ASSERT_TRUE(conn) << c.name;
      EXPECT_TRUE((*conn)->healthy()) << c.name;
      EXPECT_EQ(scalar(**conn, "select count(*) from pg_prepared_statements where name = 'warm_mark'"), "1") << c.name;
      pids.insert(scalar(**conn, "select pg_backend_pid()::text"));
      held.push_back(std::move(*conn));
    }
    EXPECT_EQ(pids.size(), 3u) << c.name;
    EXPECT_EQ(scalar(db(), "select count(*) from public.warm_probe"), "0") << c.name;
  }
  ASSERT_TRUE(db().exec("drop table public.warm_probe"));
}

// The dashboard's procedures run for the nil school in every session; no school's row changes,
// though school A's instalments are out of date (due in 2025, still 'pending'), which a call of the
// figures for school A would set.
TEST_F(WarmupTest, TheDashboardsProceduresRunForNoSchoolAndChangeNothing) {
  const std::string rows =
      "select md5(string_agg(ps::text, ',' order by ps.id)) from public.payment_schedule ps";
  const std::string before = scalar(db(), rows);
  ASSERT_NE(scalar(db(), "select count(*) from public.payment_schedule where status = 'pending' and due_date < current_date"),
            "0");
  db::Pool pool(world_->scratch.conninfo(), 4);
  EXPECT_EQ(db::warm_sessions(pool, 2, db::dashboard_warmup()), 2u);
  EXPECT_EQ(scalar(db(), rows), before);
  // Warmed sessions serve the school's own read as any other.
  auto conn = pool.acquire();
  ASSERT_TRUE(conn);
  auto figures = testdb::run_as(**conn, world_->user("a_admin"),
                                "select (get_dashboard_figures($1, private.today()) ->> 'total_students') as n", {A()},
                                false);
  ASSERT_TRUE(figures) << figures.error().message;
  EXPECT_EQ(testdb::one(figures, "n"), "1");
}

}  // namespace
