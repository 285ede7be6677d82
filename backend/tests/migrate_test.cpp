#include <gtest/gtest.h>

#include <fstream>

#include "cluster/migrate.hpp"
#include "db_fixture.hpp"

using namespace tarvelin;

namespace {

TEST(Migrate, AppliesEverythingOnAnEmptyDatabaseThenNothing) {
  if (!testdb::test_server()) GTEST_SKIP() << "TARVELIN_TEST_PG unset";
  testdb::ScratchDatabase scratch;
  ASSERT_FALSE(scratch.name().empty()) << scratch.error();
  auto conn = scratch.connect();
  ASSERT_TRUE(conn);

  auto first = cluster::apply_migrations(*conn, TARVELIN_SQL_DIR);
  ASSERT_TRUE(first) << first.error();
  EXPECT_GE(*first, 7);  // three platform files and the application's migrations
  auto again = cluster::apply_migrations(*conn, TARVELIN_SQL_DIR);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0);

  auto recorded = conn->exec("select count(*) as n from tarvelin_meta.applied_migrations");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->get(0, "n"), std::to_string(*first));
  // The bookkeeping lives outside public, which the REST layer exposes.
  auto exposed = conn->exec("select count(*) as n from information_schema.tables "
                            "where table_schema = 'public' and table_name like '%migration%'");
  ASSERT_TRUE(exposed);
  EXPECT_EQ(exposed->get(0, "n"), "0");
}

TEST(Migrate, AFailingFileIsRolledBackAndStopsTheRun) {
  if (!testdb::test_server()) GTEST_SKIP() << "TARVELIN_TEST_PG unset";
  testdb::ScratchDatabase scratch;
  ASSERT_FALSE(scratch.name().empty()) << scratch.error();
  auto conn = scratch.connect();
  ASSERT_TRUE(conn);

  auto dir = std::filesystem::temp_directory_path() / ("tarvelin-migrate-" + scratch.name());
  std::filesystem::create_directories(dir / "migrations");
  auto write = [&](const char* name, const char* text) { std::ofstream(dir / "migrations" / name) << text; };
  write("0001_a.sql", "create table public.mig_a (id int);");
  write("0002_b.sql", "create table public.mig_b (id int); select 1/0;");
  write("0003_c.sql", "create table public.mig_c (id int);");
  write("notes.txt", "not a migration");

  auto failed = cluster::apply_migrations(*conn, dir);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("0002_b.sql"), std::string::npos) << failed.error();
  auto tables = conn->exec("select string_agg(table_name, ',' order by table_name) as t from information_schema.tables "
                           "where table_schema = 'public' and table_name like 'mig_%'");
  ASSERT_TRUE(tables);
  EXPECT_EQ(tables->get(0, "t"), "mig_a");

  write("0002_b.sql", "create table public.mig_b (id int);");
  auto fixed = cluster::apply_migrations(*conn, dir);
  ASSERT_TRUE(fixed) << fixed.error();
  EXPECT_EQ(*fixed, 2);
  std::filesystem::remove_all(dir);
}

}  // namespace
