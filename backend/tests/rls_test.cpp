// Tenant isolation enforced by PostgreSQL itself, table by table.
#include <gtest/gtest.h>

#include <set>

#include "db_world.hpp"

using namespace tarvelin;
using testdb::run_as;

namespace {

// One row of the access matrix that the tests below walk through. The names and SQL fragments are
// pasted into statements as they stand, while school ids are bound as parameters. The three flags
// describe an ordinary school user; the test of callers without access ignores them, and the one
// for the super administrator uses the update and insert flags to choose what to try.
struct TableRule {
  const char* table;
  const char* owner;       // the column naming the row's school; nullptr for rows every school shares
  // Setting a column to itself still needs the UPDATE right on that column, and every row reached
  // still counts as affected. That tells "allowed" from "refused" without changing data.
  const char* update_set;  // an assignment that changes nothing
  bool can_update;         // what a school's own user may do to the school's own rows
  bool can_insert;
  bool can_delete;
  // The patch is joined to the copied row with ||, where the right side wins, so its keys replace
  // the copied values. It is SQL and may refer to the source row as t, as the lookups by
  // t.school_id do. It must cover whatever would break a unique key or another constraint: a
  // failure of that kind is not a denial, and the insert checks would report it.
  const char* copy_patch;  // jsonb over t: what a copy of a row needs to be a new row
};

// Every table in public. A table missing here fails AccessTest.EveryPublicTableIsCovered.
const TableRule kTables[] = {
    {"schools", "id", "name = name", true, false, false, "'{}'::jsonb"},
    {"roles", "school_id", "name = name", false, false, false, "'{}'::jsonb"},
    {"users", "school_id", "first_name = first_name", true, false, false, "jsonb_build_object('auth_id', gen_random_uuid())"},
    {"categories", "school_id", "name = name", true, true, false, "'{}'::jsonb"},
    {"instructors", "school_id", "notes = notes", true, true, false, "'{}'::jsonb"},
    {"vehicles", "school_id", "notes = notes", true, true, false, "jsonb_build_object('registration_number', 'CJ-99-ZZZ')"},
    {"payment_presets", "school_id", "name = name", true, true, false, "'{}'::jsonb"},
    {"series", "school_id", "name = name", true, true, false, "jsonb_build_object('name', 'Seria copie')"},
    {"groups", "school_id", "name = name", true, true, false, "jsonb_build_object('group_number', 99)"},
    {"students", "school_id", "notes = notes", true, true, false, "jsonb_build_object('cnp', '1990101999999')"},
    {"student_enrollments", "school_id", "notes = notes", true, true, false, "'{}'::jsonb"},
    {"student_group_history", "school_id", "left_at = left_at", false, false, false, "'{}'::jsonb"},
    // A copy of a lesson is made a theory lesson of its own hour, so that it clashes with nothing.
    {"lessons", "school_id", "duration_hours = duration_hours", true, true, false,
     "jsonb_build_object('lesson_type', 'theory', 'subject', 'first_aid', 'session_id', null, 'vehicle_id', null,"
     " 'duration_hours', 1, 'starts_at', '2031-05-05 08:00+03', 'teacher_id',"
     " (select i.id from public.instructors i where i.school_id = t.school_id limit 1))"},
    {"lesson_sessions", "school_id", "note = note", false, false, false, "'{}'::jsonb"},
    // One file per enrolment: the copy is the file of the enrolment the world deleted.
    {"enrollment_files", "school_id", "application_date = application_date", true, true, false,
     "jsonb_build_object('enrollment_id', (select e.id from public.student_enrollments e"
     " where e.school_id = t.school_id and e.deleted_at is not null limit 1))"},
    {"enrollment_exams", "school_id", "note = note", true, true, false, "jsonb_build_object('exam_date', '2025-03-20')"},
    {"student_invoices", "school_id", "total_price = total_price", false, true, false,
     "jsonb_build_object('invoice_number', 'INV-copie')"},
    {"payment_schedule", "school_id", "paid_amount = paid_amount", false, true, false,
     "jsonb_build_object('paid_amount', 0, 'paid_date', null, 'status', 'pending', 'installment_number', 9)"},
    {"payments", "school_id", "notes = notes", false, false, false, "jsonb_build_object('receipt_number', 'R-copy')"},
    {"payment_allocations", "school_id", "amount = amount", false, false, false, "'{}'::jsonb"},
    {"document_template_types", nullptr, "name = name", false, false, false, "jsonb_build_object('name', 'copy')"},
    {"document_templates", "school_id", "name = name", false, false, false, "'{}'::jsonb"},
    {"template_category_restrictions", "school_id", "category_id = category_id", false, false, false, "'{}'::jsonb"},
    {"student_documents", "school_id", "metadata = metadata", true, true, false, "'{}'::jsonb"},
    {"document_enrollments", "school_id", "enrollment_id = enrollment_id", false, true, true,
     "jsonb_build_object('document_id', (select d.id from public.student_documents d"
     " where d.school_id = t.school_id and d.document_name = 'spare.pdf'))"},
    {"audit_logs", "school_id", "action = action", false, true, false, "'{}'::jsonb"},
    {"school_analytics_consent", "school_id", "analytics_enabled = analytics_enabled", false, false, false, "'{}'::jsonb"},
    // e-Factura's states are the back end's to write: staff read them only.
    {"efactura_connections", "school_id", "send_from = send_from", false, false, false, "'{}'::jsonb"},
    {"efactura_documents", "school_id", "attempts = attempts", false, false, false,
     "jsonb_build_object('kind', 'invoice')"},
};

// 42501 is PostgreSQL's insufficient_privilege. It is raised both for a missing grant and for a
// new row that a policy rejects. Any other error, such as a unique violation or a bad column name,
// does not count, so a broken statement cannot pass for a refusal.
bool denied(const std::expected<db::Result, db::PgError>& r) { return !r && r.error().sqlstate == "42501"; }
// Refused outright, or allowed but touching nothing.
bool reaches_nothing(const std::expected<db::Result, db::PgError>& r) { return denied(r) || (r && r->affected == 0); }
// Used for failure messages: the number of rows on success, otherwise the SQLSTATE and the
// server's text.
std::string describe(const std::expected<db::Result, db::PgError>& r) {
  if (r) return "ok, " + std::to_string(r->affected) + " rows";
  return r.error().sqlstate + " " + r.error().message;
}

// Two views of one database meet here. db() used directly works as the owner and sees every row,
// which serves to prepare data and read the system catalogues; run_as() sends a statement as a
// given caller and is what the tests judge.
class AccessTest : public testdb::WorldTest {
 protected:

  // Counts the rows the caller can see, of one school or, with a null owner, of the whole table.
  long long count(const testdb::Caller& who, const std::string& table, const char* owner, const std::string& school) {
    std::string sql = "select count(*) as n from public." + table;
    db::Params p;
    if (owner) {
      sql += std::string(" where ") + owner + " = $1";
      p.push_back(school);
    }
    auto r = run_as(db(), who, sql, p);
    // A refusal counts as seeing nothing, 0. Any other error gives -1, so it fails both kinds of
    // check, "equals 0" and "greater than 0".
    if (!r) return r.error().sqlstate == "42501" ? 0 : -1;
    return std::stoll(*r->get(0, "n"));
  }

  // A row of `school` as JSON, made into a new row by the table's patch (read as the owner).
  std::string copy_of(const TableRule& t, const std::string& school) {
    // Dropping id and created_at from the JSON keeps them out of the column list that insert_sql
    // builds, so the table's defaults fill them. For series, the copy keeps its other columns and
    // gets the name 'Seria copie'.
    auto r = db().exec(std::string("select ((to_jsonb(t) - 'id' - 'created_at') || ") + t.copy_patch +
                           ")::text as j from public." + t.table + " t" +
                           (t.owner ? std::string(" where ") + t.owner + " = $1" : std::string()) + " limit 1",
                       t.owner ? db::Params{school} : db::Params{});
    // An ASSERT cannot be used in a method that returns a value, so the failure is recorded and an
    // empty object returned. The check also guards the tests themselves: if a school had no row in
    // a table, "sees nothing" would prove nothing.
    EXPECT_TRUE(r && !r->rows.empty()) << t.table << ": " << (r ? "no row" : r.error().message);
    return r && !r->rows.empty() ? *r->get(0, "j") : "{}";
  }

  // INSERT of that JSON as a row, naming the columns the request role may insert (all of them
  // when it may insert none, so the statement is refused for that reason).
  std::string insert_sql(const TableRule& t, const std::string& json) {
    // The filter keeps only the columns that authenticated may insert. One column beyond the grant
    // would have the whole statement refused, even where inserting is allowed. If none is allowed,
    // the filtered string_agg is null and value_or falls back to the full list. The role is fixed
    // here, whoever the caller of the insert will be.
    auto cols = db().exec(
        "select string_agg(quote_ident(k), ', ') filter (where has_column_privilege('authenticated', $1::regclass, k, 'INSERT')) as allowed,"
        "       string_agg(quote_ident(k), ', ') as every"
        " from jsonb_object_keys($2::jsonb) k",
        {std::string("public.") + t.table, json});
    EXPECT_TRUE(cols);
    std::string list = cols ? cols->get(0, "allowed").value_or(cols->get(0, "every").value_or("")) : "";
    // The same list names the target columns and the selected ones, so they line up in any order.
    // jsonb_populate_record turns each JSON value into the type of its column.
    return "insert into public." + std::string(t.table) + " (" + list + ") select " + list +
           " from jsonb_populate_record(null::public." + t.table + ", $1::jsonb)";
  }

};

TEST_F(AccessTest, EveryPublicTableIsCoveredAndHasRowLevelSecurity) {
  // The kinds 'r' and 'p' are ordinary and partitioned tables. This query is what forces a new
  // table into the matrix: until it has a row in kTables, the tests below do not look at it.
  auto r = db().exec("select c.relname as name, c.relrowsecurity as rls from pg_class c"
                     " join pg_namespace n on n.oid = c.relnamespace"
                     " where n.nspname = 'public' and c.relkind in ('r', 'p') order by 1");
  ASSERT_TRUE(r);
  std::set<std::string> known;
  for (const auto& t : kTables) known.insert(t.table);
  for (std::size_t i = 0; i < r->rows.size(); ++i) {
    auto name = *r->get(i, "name");
    EXPECT_EQ(r->get(i, "rls"), "t") << "table public." << name << " has no row-level security";
    EXPECT_TRUE(known.count(name)) << "table public." << name << " is missing from the access matrix";
  }
  // The loop finds tables missing from the matrix. Comparing the sizes finds the reverse, a matrix
  // row whose table no longer exists.
  EXPECT_EQ(r->rows.size(), known.size());
  // Views would bypass the tables' policies unless they run with the caller's rights.
  auto views = db().exec("select count(*) as n from pg_class c join pg_namespace n on n.oid = c.relnamespace"
                         " where n.nspname = 'public' and c.relkind in ('v', 'm')"
                         " and not coalesce(c.reloptions @> array['security_invoker=true'], false)");
  ASSERT_TRUE(views);
  EXPECT_EQ(views->get(0, "n"), "0");
}

TEST_F(AccessTest, AnonymousCallersMayRunOnlyTheSignUpAndProceduresPinTheirSearchPath) {
  // PostgreSQL lets everybody execute a new function unless that right is taken away. A procedure
  // added without revoking it shows up in this list beside the sign-up, and the comparison fails
  // with its name.
  auto anon = db().exec("select coalesce(string_agg(p.proname, ',' order by p.proname), '') as f from pg_proc p"
                        " join pg_namespace n on n.oid = p.pronamespace"
                        " where n.nspname in ('public', 'private') and has_function_privilege('anon', p.oid, 'EXECUTE')");
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->get(0, "f"), "signup_school_and_admin");
  // A SECURITY DEFINER function runs with its owner's rights, so the caller's search_path must not
  // decide which tables its names mean. For a function with no settings at all unnest gives no
  // rows, so it is listed as well.
  auto loose = db().exec("select coalesce(string_agg(p.proname, ','), '') as f from pg_proc p"
                         " join pg_namespace n on n.oid = p.pronamespace"
                         " where n.nspname in ('public', 'private') and p.prosecdef"
                         " and not exists (select 1 from unnest(p.proconfig) c where c like 'search_path=%')");
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->get(0, "f"), "") << "SECURITY DEFINER functions without a fixed search_path";
}

TEST_F(AccessTest, UserOfSchoolACanNeitherReadNorWriteSchoolB) {
  // Each table goes through the same steps: read, update, delete and insert, against both schools.
  // The B side must come to nothing whatever the flags say; the A side must match them exactly.
  auto a = world_->user("a_admin");
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.table);
    if (!t.owner) {
      EXPECT_GT(count(a, t.table, nullptr, ""), 0) << "shared rows are readable";
      // Shared rows have no A side and B side to compare, so the write checks do not apply to
      // them.
      continue;
    }
    EXPECT_GT(count(a, t.table, t.owner, A()), 0) << "own rows are readable";
    EXPECT_EQ(count(a, t.table, t.owner, B()), 0) << "other school's rows are hidden";

    auto upd_b = run_as(db(), a, "update public." + std::string(t.table) + " set " + t.update_set + " where " + t.owner + " = $1",
                        {B()}, false);
    // Two outcomes are right here. Without a grant the statement is refused; with one, the policy
    // hides B's rows and the update succeeds on none of them.
    EXPECT_TRUE(reaches_nothing(upd_b)) << "update of B: " << describe(upd_b);
    auto upd_a = run_as(db(), a, "update public." + std::string(t.table) + " set " + t.update_set + " where " + t.owner + " = $1",
                        {A()}, false);
    // For the school's own rows the check is stricter. Where the flag is false the statement must
    // be refused: an update that ran and changed 0 rows would fail, because it would mean the
    // right had been granted.
    if (t.can_update) EXPECT_TRUE(upd_a && upd_a->affected > 0) << "update of own rows: " << describe(upd_a);
    else EXPECT_TRUE(denied(upd_a)) << "update of own rows: " << describe(upd_a);

    auto del_b = run_as(db(), a, "delete from public." + std::string(t.table) + " where " + t.owner + " = $1", {B()}, false);
    // As with the update, either a refusal or zero rows will do for the other school.
    EXPECT_TRUE(reaches_nothing(del_b)) << "delete in B: " << describe(del_b);
    auto del_a = run_as(db(), a, "delete from public." + std::string(t.table) + " where " + t.owner + " = $1", {A()}, false);
    if (t.can_delete) EXPECT_TRUE(del_a && del_a->affected > 0) << "delete of own rows: " << describe(del_a);
    else EXPECT_TRUE(denied(del_a)) << "delete of own rows: " << describe(del_a);

    // The copy is taken from a row of B, so it carries B's school_id and is complete in every
    // other way.
    std::string into_b = copy_of(t, B());
    auto ins_b = run_as(db(), a, insert_sql(t, into_b), {into_b}, false);
    // An insert has no rows for a policy to hide, so there is no quiet outcome: a row for another
    // school must raise the error.
    EXPECT_TRUE(denied(ins_b)) << "insert into B: " << describe(ins_b);
    std::string into_a = copy_of(t, A());
    auto ins_a = run_as(db(), a, insert_sql(t, into_a), {into_a}, false);
    // Exactly one row is expected where inserting is allowed. This also shows that the patched
    // copy is a valid row, so the refusal for B is not caused by bad data.
    if (t.can_insert) EXPECT_TRUE(ins_a && ins_a->affected == 1) << "insert into own school: " << describe(ins_a);
    else EXPECT_TRUE(denied(ins_a)) << "insert into own school: " << describe(ins_a);
  }
}

TEST_F(AccessTest, AnonymousDeactivatedAndSchoollessCallersReachNothing) {
  // Three ways to have no access: no account at all, an account whose user was deactivated, and an
  // account that belongs to no school. The last two still arrive as signed-in callers, so the
  // grants alone do not stop them.
  const std::pair<const char*, testdb::Caller> callers[] = {
      {"anon", testdb::World::anon()},
      {"deactivated", world_->user("deactivated")},
      {"auth user without a school", world_->user("fresh")},
  };
  for (const auto& [label, who] : callers) {
    for (const auto& t : kTables) {
      SCOPED_TRACE(std::string(label) + " / " + t.table);
      // The whole table is counted, without a school filter. That includes the shared tables,
      // which other users can read but these callers must not.
      EXPECT_EQ(count(who, t.table, nullptr, ""), 0);
      // Without a WHERE clause the statement aims at every row, so nothing but the access rules
      // can hold it back.
      auto upd = run_as(db(), who, "update public." + std::string(t.table) + " set " + t.update_set, {}, false);
      EXPECT_TRUE(reaches_nothing(upd)) << describe(upd);
      auto del = run_as(db(), who, "delete from public." + std::string(t.table), {}, false);
      EXPECT_TRUE(reaches_nothing(del)) << describe(del);
      std::string row = copy_of(t, A());
      auto ins = run_as(db(), who, insert_sql(t, row), {row}, false);
      // The matrix flags play no part: even where a school's user may insert, these callers have
      // to be refused.
      EXPECT_TRUE(denied(ins)) << describe(ins);
    }
  }
  // Nor the procedures, except the sign-up.
  auto rpc = run_as(db(), testdb::World::anon(), "select next_invoice_number($1)", {A()});
  EXPECT_TRUE(denied(rpc)) << describe(rpc);
  auto rpc2 = run_as(db(), world_->user("deactivated"), "select next_invoice_number($1)", {A()});
  EXPECT_TRUE(denied(rpc2)) << describe(rpc2);
}

TEST_F(AccessTest, SuperAdministratorReachesBothSchools) {
  // The same matrix is used from the other side: where a school's user is held to one school, this
  // caller must get through to both.
  auto super = world_->user("super");
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.table);
    if (!t.owner) {
      EXPECT_GT(count(super, t.table, nullptr, ""), 0);
      continue;
    }
    EXPECT_GT(count(super, t.table, t.owner, A()), 0);
    EXPECT_GT(count(super, t.table, t.owner, B()), 0);
    // Writes are tried only where the flag allows a school's own user to do them. For the other
    // tables this test says nothing about the super administrator.
    if (t.can_update) {
      auto upd = run_as(db(), super, "update public." + std::string(t.table) + " set " + t.update_set + " where " + t.owner + " = $1",
                        {B()}, false);
      EXPECT_TRUE(upd && upd->affected > 0) << describe(upd);
    }
    if (t.can_insert) {
      // A row of B is copied and inserted in its turn, so B's data must be writable as well as
      // visible.
      std::string row = copy_of(t, B());
      auto ins = run_as(db(), super, insert_sql(t, row), {row}, false);
      EXPECT_TRUE(ins && ins->affected == 1) << describe(ins);
    }
  }
  // The procedure that refuses the anonymous and the deactivated caller has to answer this one.
  auto rpc = run_as(db(), super, "select next_invoice_number($1) as n", {B()}, false);
  EXPECT_TRUE(rpc) << describe(rpc);
}

// Columns and tables that only procedures (or nobody) may write, even within one's own school.
TEST_F(AccessTest, ProtectedColumnsAreNotWritableDirectly) {
  auto a = world_->user("a_admin");
  const std::string own_user = world_->users["A"];
  // Each statement is aimed at the caller's own school or own records, so the school boundary is
  // not what stops it. Only a refusal passes: an update that merely matched no rows would return
  // "ok, 0 rows" and fail the check.
  const struct {
    const char* what;
    std::string sql;
  } cases[] = {
      {"promote oneself to super administrator", "update users set is_super_admin = true where id = $1"},
      {"move a user to another school", "update users set school_id = $2 where id = $1"},
      {"rebind a user to another auth account", "update users set auth_id = gen_random_uuid() where id = $1"},
      {"insert a user directly", "insert into users (auth_id, school_id, email, first_name, last_name) "
                                 "select gen_random_uuid(), school_id, 'x@y.z', 'X', 'Y' from users where id = $1"},
      {"insert a school directly", "insert into schools (name) select 'Alta' where $1::uuid is not null"},
      {"write a payment directly", "insert into payments (school_id, student_id, payment_schedule_id, amount, payment_date, payment_method) "
                                   "select school_id, (select student_id from student_invoices i where i.id = student_invoice_id), id, 1, "
                                   "current_date, 'cash' from payment_schedule where school_id = (select school_id from users where id = $1) limit 1"},
      {"void a payment by hand", "update payments set voided_at = now() where created_by = $1"},
      {"mark an instalment paid by hand", "update payment_schedule set paid_amount = amount, status = 'paid' "
                                          "where school_id = (select school_id from users where id = $1)"},
      {"insert an instalment already paid", "insert into payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date, paid_amount, status) "
                                            "select school_id, id, 7, 100, current_date, 100, 'paid' from student_invoices "
                                            "where school_id = (select school_id from users where id = $1)"},
      {"write the withdrawal columns", "update student_enrollments set withdrawal_snapshot = '{}'::jsonb "
                                       "where created_by = $1"},
      {"withdraw by setting the status", "update student_enrollments set status = 'withdrawn' where created_by = $1"},
      {"enrol as already withdrawn", "insert into student_enrollments (school_id, student_id, category_id, status) "
                                     "select school_id, student_id, category_id, 'withdrawn' from student_enrollments where created_by = $1"},
      {"write group history", "insert into student_group_history (school_id, student_id, group_id) "
                              "select school_id, student_id, group_id from student_enrollments where created_by = $1"},
      {"remove a student", "delete from students where created_by = $1"},
      {"change an invoice after the fact", "update student_invoices set total_price = 1 where created_by = $1"},
  };
  for (const auto& c : cases) {
    db::Params params{own_user};
    // PostgreSQL rejects a statement whose number of parameters does not match, and with another
    // code than 42501. So B's id is added only where $2 appears, and every statement has to use
    // $1, if only in a condition such as $1::uuid is not null.
    if (c.sql.find("$2") != std::string::npos) params.push_back(B());
    auto r = run_as(db(), a, c.sql, params, false);
    EXPECT_TRUE(denied(r)) << c.what << ": " << describe(r);
  }
}

TEST_F(AccessTest, SchoolImagesAreWrittenOnlyUnderTheSchoolsOwnFolder) {
  auto a = world_->user("a_admin");
  // The first folder of the object's name is the id of the school, as in <id>/logo.png. The bucket
  // is the same for all schools, so the name is the only thing that tells them apart.
  auto put = [&](const std::string& school) {
    return run_as(db(), a, "insert into storage.objects (bucket_id, name) values ('school-assets', $1)",
                  {school + "/logo.png"}, false);
  };
  // The call after << runs only if the expectation fails; on success there is one insert.
  EXPECT_TRUE(put(A())) << describe(put(A()));
  EXPECT_TRUE(denied(put(B()))) << describe(put(B()));
  // A name without a folder belongs to no school and must be refused, not treated as shared.
  auto top = run_as(db(), a, "insert into storage.objects (bucket_id, name) values ('school-assets', 'logo.png')", {}, false);
  EXPECT_TRUE(denied(top)) << describe(top);
  // The bucket's settings are read as the owner and compared as text. 2097152 bytes is 2 * 1024 *
  // 1024, and the array of types has png as its one entry.
  auto bucket = db().exec("select public, file_size_limit, allowed_mime_types::text as types from storage.buckets where id = 'school-assets'");
  ASSERT_TRUE(bucket && bucket->rows.size() == 1);
  EXPECT_EQ(bucket->get(0, "public"), "t");
  EXPECT_EQ(bucket->get(0, "file_size_limit"), "2097152");
  EXPECT_EQ(bucket->get(0, "types"), "{image/png}");
}

TEST_F(AccessTest, ClientWritableMetadataDoesNotChooseTheSchool) {
  // The fresh auth user claims school A in its metadata and token: it still reaches nothing.
  ASSERT_TRUE(db().exec("update auth.users set raw_user_meta_data = jsonb_build_object('school_id', $2::text) where id = $1",
                        {world_->auth["fresh"], A()}));
  testdb::Caller who = world_->user("fresh");
  // The session is set up by hand because the claims need a user_metadata part, and a
  // testdb::Caller is made of a role and a sub. SET LOCAL works only inside a transaction, hence
  // the BEGIN.
  ASSERT_TRUE(db().exec("BEGIN"));
  ASSERT_TRUE(db().exec("SET LOCAL ROLE authenticated"));
  // The true makes the setting local to the transaction, like the role. Both are gone after the
  // ROLLBACK and the connection belongs to the owner again.
  ASSERT_TRUE(db().exec("select set_config('request.jwt.claims', $1, true)",
                        {"{\"sub\":\"" + who.sub + "\",\"role\":\"authenticated\",\"user_metadata\":{\"school_id\":\"" + A() + "\"}}"}));
  auto seen = db().exec("select count(*) as n from students");
  // The rollback comes before the result is checked. An ASSERT on a failed count would leave the
  // test at once, with the connection still in the transaction and under the lower role.
  ASSERT_TRUE(db().exec("ROLLBACK"));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->get(0, "n"), "0");
}

TEST_F(AccessTest, OnlyTheAdministratorChangesRolesAndDeactivatesAccounts) {
  // A secretary of school A, made for this test and removed afterwards.
  const auto made = new_account("secretara@scoala.test", A(), "Secretary", "Ioana");
  ASSERT_TRUE(made);
  const std::string secretary_auth = made->auth_id;
  const std::string secretary = made->id;
  const std::string admin = world_->users["A"];
  const testdb::Caller as_secretary{"authenticated", secretary_auth};
  const auto as_admin = world_->user("a_admin");
  const auto as_super = world_->user("super");
  // The role is looked up by name in the school of the user being changed, since each school has
  // roles of its own.
  const std::string make_admin =
      "update users set role_id = (select id from roles where school_id = users.school_id and name = 'Admin') where id = $1";
  const std::string deactivate = "update users set deleted_at = now() where id = $1";
  const std::string rename = "update users set first_name = 'Ioana Maria' where id = $1";

  const struct {
    const char* what;
    // This is a reference, so the callers named in the table must be variables that live as long
    // as it does, as the three above do.
    const testdb::Caller& who;
    std::string sql;
    std::string target;
    // True demands that exactly one row was changed, false that the statement was refused with
    // 42501. Zero rows is wrong in both cases.
    bool allowed;
  } cases[] = {
      {"a secretary gives themself the Admin role", as_secretary, make_admin, secretary, false},
      {"a secretary deactivates the administrator", as_secretary, deactivate, admin, false},
      {"a secretary corrects their own name", as_secretary, rename, secretary, true},
      {"the administrator changes the secretary's role", as_admin, make_admin, secretary, true},
      {"the administrator deactivates the secretary", as_admin, deactivate, secretary, true},
      {"the super administrator deactivates the secretary", as_super, deactivate, secretary, true},
  };
  // The same update of role_id or deleted_at is tried by different callers, so a grant on the
  // column cannot decide it; what counts is who is calling. The secretary may still change their
  // own name, which shows that their row is not locked as a whole.
  for (const auto& c : cases) {
    auto r = run_as(db(), c.who, c.sql, {c.target}, false);
    if (c.allowed)
      EXPECT_TRUE(r && r->affected == 1) << c.what << ": " << describe(r);
    else
      EXPECT_TRUE(denied(r)) << c.what << ": " << describe(r);
  }
  // The row in users holds the account's id, so it goes before the account. The cases above use
  // EXPECT, which does not end the test, so this clean-up also runs after one of them has failed.
  ASSERT_TRUE(db().exec("delete from public.users where id = $1", {secretary}));
  ASSERT_TRUE(db().exec("delete from auth.users where id = $1", {secretary_auth}));
}

TEST_F(AccessTest, DocumentsAndTheirLinksNameOnlyRowsOfTheirOwnSchool) {
  // School B knows the ids of A's student, document and enrolment (read here as the owner).
  auto ids = db().exec(
      "select (select id::text from students where school_id = $1 limit 1) as student,"
      " (select id::text from student_documents where school_id = $1 limit 1) as document,"
      " (select id::text from student_enrollments where school_id = $1 limit 1) as enrollment",
      {A()});
  ASSERT_TRUE(ids && ids->get(0, "student") && ids->get(0, "document") && ids->get(0, "enrollment"));
  const std::string student = *ids->get(0, "student"), document = *ids->get(0, "document"),
                    enrollment = *ids->get(0, "enrollment");
  auto b = world_->user("b_admin");
  // The new row names B as its school, so a rule that looked at school_id alone would let it in. A
  // foreign key would not stop it either, because PostgreSQL checks those without regard to row
  // policies. The refusal has to come from comparing the student's school.
  auto doc = run_as(db(), b, "insert into student_documents (school_id, student_id, document_name) values ($1, $2, 'x.pdf')",
                    {B(), student}, false);
  EXPECT_TRUE(denied(doc)) << describe(doc);
  // The same holds for the link: its own school is B, while both the document and the enrolment
  // are A's.
  auto link = run_as(db(), b, "insert into document_enrollments (school_id, document_id, enrollment_id) values ($1, $2, $3)",
                     {B(), document, enrollment}, false);
  EXPECT_TRUE(denied(link)) << describe(link);
  // A links its own document to its own enrolment as before.
  auto own = run_as(db(), world_->user("a_admin"),
                    "insert into document_enrollments (school_id, document_id, enrollment_id) values ($1, $2, $3)"
                    " on conflict (document_id, enrollment_id) do nothing",
                    {A(), document, enrollment}, false);
  EXPECT_TRUE(own) << describe(own);
}

}  // namespace
