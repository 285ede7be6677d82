/*
 * Runs cluster::apply_migrations on scratch databases and checks a full run, a run that fails
 * midway and upgrades of older databases. The upgrade tests copy the platform files and the
 * low-numbered migrations to a temporary folder, apply those, add rows, then apply the real folder
 * over the same connection. The rows must go in between the two runs, since they stand for data
 * that later migrations have to cope with. Temporary folders carry the scratch database's name,
 * which keeps the tests' folders apart.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "cluster/migrate.hpp"
#include "db_fixture.hpp"
#include "common/ignore.hpp"

using namespace tarvelin;

namespace {

// Each test on a new, empty database of the test server.
class Migrate : public ::testing::Test {
 protected:
  // The scratch database is made with the fixture, before this runs, so an empty name is the sign
  // that making it failed. A fatal failure or a skip here keeps the test body from running without
  // a connection.
  void SetUp() override {
    if (!testdb::test_server()) TARVELIN_SKIP_WITHOUT_SERVER();
    ASSERT_FALSE(scratch.name().empty()) << scratch.error();
    conn = scratch.connect();
    ASSERT_TRUE(conn);
  }

  // Declared before conn, so the connection is destroyed first.
  testdb::ScratchDatabase scratch;
  std::unique_ptr<db::Connection> conn;
};

TEST_F(Migrate, AppliesEverythingOnAnEmptyDatabaseThenNothing) {
  auto first = cluster::apply_migrations(*conn, TARVELIN_SQL_DIR);
  ASSERT_TRUE(first) << first.error();
  EXPECT_GE(*first, 7);  // three platform files and the application's migrations
  auto again = cluster::apply_migrations(*conn, TARVELIN_SQL_DIR);
  ASSERT_TRUE(again) << again.error();
  // The first run recorded its files, so a second run over the same folder finds nothing left to
  // apply.
  EXPECT_EQ(*again, 0);

  auto recorded = conn->exec("select count(*) as n from tarvelin_meta.applied_migrations");
  ASSERT_TRUE(recorded);
  // One record for each applied file; the count comes back as text, hence to_string.
  EXPECT_EQ(recorded->get(0, "n"), std::to_string(*first));
  // The bookkeeping lives outside public, which the REST layer exposes.
  auto exposed = conn->exec("select count(*) as n from information_schema.tables "
                            "where table_schema = 'public' and table_name like '%migration%'");
  ASSERT_TRUE(exposed);
  EXPECT_EQ(exposed->get(0, "n"), "0");
}

TEST_F(Migrate, AFailingFileIsRolledBackAndStopsTheRun) {
  auto dir = std::filesystem::temp_directory_path() / ("tarvelin-migrate-" + scratch.name());
  std::filesystem::create_directories(dir / "migrations");
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the run. Writing to an existing name replaces its content, which the repair below
  // relies on.
  auto write = [&](const char* name, const char* text) { std::ofstream(dir / "migrations" / name) << text; };
  write("0001_a.sql", "create table public.mig_a (id int);");
  // The table is created before the division by zero fails, so mig_b can be absent afterwards only
  // if the file's earlier statements are undone too.
  write("0002_b.sql", "create table public.mig_b (id int); select 1/0;");
  write("0003_c.sql", "create table public.mig_c (id int);");
  // Its text is not SQL, so the run would fail on it if files were not chosen by their kind.
  write("notes.txt", "not a migration");

  auto failed = cluster::apply_migrations(*conn, dir);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("0002_b.sql"), std::string::npos) << failed.error();
  auto tables = conn->exec("select string_agg(table_name, ',' order by table_name) as t from information_schema.tables "
                           "where table_schema = 'public' and table_name like 'mig_%'");
  ASSERT_TRUE(tables);
  // The first file's table stays, the second's is rolled back and the third is not reached.
  EXPECT_EQ(tables->get(0, "t"), "mig_a");

  write("0002_b.sql", "create table public.mig_b (id int);");
  auto fixed = cluster::apply_migrations(*conn, dir);
  ASSERT_TRUE(fixed) << fixed.error();
  // The failed file was not recorded, so it runs again under the same name, followed by 0003; 0001
  // is already applied and is skipped.
  EXPECT_EQ(*fixed, 2);
  std::filesystem::remove_all(dir);
}

TEST_F(Migrate, ADatabaseOfTheFirstMigrationsTakesTheLaterOnesAndKeepsWorking) {
  // The back end as first released: the platform files and migrations 0001 to 0006.
  namespace fs = std::filesystem;
  const fs::path source = TARVELIN_SQL_DIR;
  auto dir = fs::temp_directory_path() / ("tarvelin-early-" + scratch.name());
  fs::create_directories(dir / "migrations");
  fs::copy(source / "platform", dir / "platform");
  // Names are compared as text, which works because the numbers are padded with zeros: "0006_..."
  // sorts before "0007", while "0007_..." is longer than "0007" and sorts after it.
  for (const auto& e : fs::directory_iterator(source / "migrations"))
    if (e.path().filename().string() < "0007") fs::copy_file(e.path(), dir / "migrations" / e.path().filename());
  auto early = cluster::apply_migrations(*conn, dir);
  // Removed before the result is checked, so a failed assertion does not leave the folder behind.
  fs::remove_all(dir);
  ASSERT_TRUE(early) << early.error();

  // Two schools, and a student of B that names A's category, as the early rules let through.
  auto seeded = conn->exec_script(R"SQL(
    insert into auth.users (id, email) values ('00000000-0000-0000-0000-00000000000a', 'a@scoala.test'),
                                              ('00000000-0000-0000-0000-00000000000b', 'b@scoala.test');
    select public.signup_school_and_admin('Școala A', null, null, 'Str. 1', 'Cluj', 'Cluj', '+40700000000',
      'a@scoala.test', '00000000-0000-0000-0000-00000000000a', 'a@scoala.test', 'Ana', 'Pop', null);
    select public.signup_school_and_admin('Școala B', null, null, 'Str. 2', 'Cluj', 'Cluj', '+40700000000',
      'b@scoala.test', '00000000-0000-0000-0000-00000000000b', 'b@scoala.test', 'Ion', 'Pop', null);
    insert into public.categories (school_id, code, name) select id, 'B', 'Curs B' from public.schools;
    insert into public.students (school_id, first_name, last_name, category_id)
      select b.id, 'Ana', 'Moștenită', (select c.id from public.categories c where c.school_id = a.id)
        from public.schools a, public.schools b where a.name = 'Școala A' and b.name = 'Școala B';
  )SQL");
  // The student joins school B to a category of school A. The row has to be in place before the
  // later migrations, under which such an insert is refused.
  ASSERT_TRUE(seeded) << seeded.error().message;

  auto later = cluster::apply_migrations(*conn, TARVELIN_SQL_DIR);
  ASSERT_TRUE(later) << later.error();
  // A lower bound, so that adding further migrations does not break the test.
  EXPECT_GE(*later, 5);

  // B's administrator still edits the old row's other fields; naming A's category anew is refused.
  auto as_b = [&](const std::string& sql) {
    // The claims and the role below are set for the current transaction alone. Without this BEGIN
    // they would be gone before the statement runs, and it would run with the test connection's
    // own rights.
    ignore_result(conn->exec("BEGIN"), "a failure here fails the statement after it, which the test checks");
    ignore_result(
        conn->exec("select set_config('request.jwt.claims', '{\"sub\":\"00000000-0000-0000-0000-00000000000b\","
                   "\"role\":\"authenticated\"}', true)"),
        "a failure here fails the statement after it, which the test checks");
    ignore_result(conn->exec("set local role authenticated"),
                  "a failure here fails the statement after it, which the test checks");
    auto r = conn->exec(sql);
    // Ending the transaction gives the connection its own role back. After an error it must be a
    // rollback, as PostgreSQL refuses further statements in a failed transaction.
    ignore_result(conn->exec(r ? "COMMIT" : "ROLLBACK"), "the statement's own answer is what the test checks");
    return r;
  };
  auto notes = as_b("update public.students set notes = 'verificat' where last_name = 'Moștenită'");
  ASSERT_TRUE(notes) << notes.error().message;
  // Row security hides rows without an error, so an update that reaches nothing also succeeds; the
  // count proves that the old row was changed.
  EXPECT_EQ(notes->affected, 1);
  // The category's id is taken from the inherited student, which B's administrator can read, so
  // A's categories need not be visible. If the select found no row, the insert would succeed with
  // nothing added and the next check would fail.
  auto copied = as_b(
      "insert into public.students (school_id, first_name, last_name, category_id)"
      " select s.school_id, 'Ion', 'Nou', s.category_id from public.students s where s.last_name = 'Moștenită'");
  ASSERT_FALSE(copied);
  // 42501 is insufficient_privilege, the code PostgreSQL gives when row security refuses a row;
  // another error would not prove the rule.
  EXPECT_EQ(copied.error().sqlstate, "42501");
}

}  // namespace

namespace {

// The back end before the name order: the platform files and the migrations below 0100.
std::filesystem::path older_sql_dir(const std::string& tag) {
  namespace fs = std::filesystem;
  const fs::path source = TARVELIN_SQL_DIR;
  auto dir = fs::temp_directory_path() / ("tarvelin-older-" + tag);
  // This also makes the parent folder, which the copy of the platform files needs.
  fs::create_directories(dir / "migrations");
  // Without a recursive option, copy takes the files directly in the folder and not those in
  // subfolders.
  fs::copy(source / "platform", dir / "platform");
  for (const auto& e : fs::directory_iterator(source / "migrations"))
    if (e.path().filename().string() < "0100") fs::copy_file(e.path(), dir / "migrations" / e.path().filename());
  // The caller has to remove the folder once the migrations are applied.
  return dir;
}

TEST_F(Migrate, NamesOfADatabaseMigratedOnlyBelow0100TakeTheRomanianOrderAndKeepTheViewsAndTriggersOnThem) {
  auto dir = older_sql_dir(scratch.name());
  auto early = cluster::apply_migrations(*conn, dir);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(early) << early.error();

  // Rows of the older back end, and a view and a trigger on the names such as a later feature
  // may have added: a change of a column's collation is refused while they stand.
  auto seeded = conn->exec_script(R"SQL(
    insert into public.schools (name) values ('Școala A');
    insert into public.instructors (school_id, first_name, last_name)
      select s.id, 'Maria', n from public.schools s,
             unnest(array['Zamfir', 'ana', 'Ălbu', 'Albu', 'Îlie', 'Ionescu', 'Bălan', 'Șerban', 'Sava', 'Țurcanu', 'Tudor']) n;
    create view public.instructor_names with (security_invoker = true) as
      select id, school_id, last_name || ' ' || first_name as full_name, last_name from public.instructors;
    create view public.instructor_initials as select left(full_name, 1) as initial, last_name from public.instructor_names;
    revoke all on public.instructor_names, public.instructor_initials from anon, authenticated;
    grant select on public.instructor_names to authenticated;
    create table public.renames (last_name text);
    create function public.note_rename() returns trigger language plpgsql as
      $$ begin insert into public.renames values (new.last_name); return new; end $$;
    create trigger instructors_renamed after update of last_name on public.instructors
      for each row when (new.last_name is distinct from old.last_name) execute function public.note_rename();
  )SQL");
  // instructor_initials reads from instructor_names, not from the table, so the views depend on
  // the column at two levels and have to be rebuilt in that order.
  ASSERT_TRUE(seeded) << seeded.error().message;

  auto later = cluster::apply_migrations(*conn, TARVELIN_SQL_DIR);
  ASSERT_TRUE(later) << later.error();

  // Case does not separate names, so "ana" stands among the capitals, and "ă" is a letter of its
  // own after "a": "Ălbu" follows "ana" although l comes before n. Likewise "Îlie" follows
  // "Ionescu" and "Șerban" follows "Sava". An order by bytes would put "ana" after "Zamfir" and
  // the names that start with a diacritic last.
  const std::string romanian = "Albu,ana,Ălbu,Bălan,Ionescu,Îlie,Sava,Șerban,Tudor,Țurcanu,Zamfir";
  // A failed query returns its message as the value, so the comparison shows the reason.
  auto ordered = [&](const std::string& sql) {
    auto r = conn->exec(sql);
    return r ? r->get(0, "names").value_or("<null>") : r.error().message;
  };
  // The queries name no collation, so the order can come only from the column, and through the
  // views from what they inherit of it.
  EXPECT_EQ(ordered("select string_agg(last_name, ',' order by last_name) as names from public.instructors"), romanian);
  EXPECT_EQ(ordered("select string_agg(last_name, ',' order by last_name) as names from public.instructor_names"), romanian);
  EXPECT_EQ(ordered("select string_agg(last_name, ',' order by last_name) as names from public.instructor_initials"), romanian);

  // The views come back with their options and rights, the trigger with its condition.
  auto view = conn->exec(
      "select array_to_string(reloptions, ',') as options,"
      " has_table_privilege('authenticated', oid, 'select') as member_reads,"
      " has_table_privilege('anon', oid, 'select') as anon_reads"
      " from pg_class where oid = 'public.instructor_names'::regclass");
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ(view->get(0, "options"), "security_invoker=true");
  EXPECT_EQ(view->get(0, "member_reads"), "t");
  EXPECT_EQ(view->get(0, "anon_reads"), "f");
  // The first update sets the name to what it already is, which starts the trigger but does not
  // meet its condition; the second is a real change.
  auto renamed = conn->exec_script(
      "update public.instructors set last_name = 'Albu' where last_name = 'Albu';"
      "update public.instructors set last_name = 'Albescu' where last_name = 'Albu';");
  ASSERT_TRUE(renamed) << renamed.error().message;
  // A trigger that lost its condition would also have noted "Albu", and a lost trigger would give
  // "<null>".
  EXPECT_EQ(ordered("select string_agg(last_name, ',') as names from public.renames"), "Albescu");
}

}  // namespace
