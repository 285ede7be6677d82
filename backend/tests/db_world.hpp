/*
 * Gives database tests a filled database and callers to query it as. World::build connects,
 * migrates, adds auth users, lets each administrator sign up a school through run_as, then seeds
 * that school as the connection's own role and records a payment; each step uses ids kept by the
 * ones before it. The first failure leaves its text in World::error, which WorldTest shows in
 * every test of the suite. All tests of a suite share one World and one connection, so whatever a
 * test commits is seen by the tests after it; run_as with commit=false avoids that.
 */
#pragma once
// A migrated scratch database with two schools and their people, and a way to run statements
// as the REST layer does: one transaction, SET LOCAL ROLE, the caller's claims in
// request.jwt.claims.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "built_in/data.hpp"
#include "db/pg.hpp"
#include "db_fixture.hpp"
#include "common/ignore.hpp"

namespace tarvelin::testdb {

// Who a statement runs as. An empty sub leaves the sub claim out altogether instead of sending it
// blank.
struct Caller {
  std::string role;  // anon | authenticated | service_role
  std::string sub;   // auth user id; empty for anon
};

// The JSON is joined by hand with no escaping, so role and sub must hold no quotes or backslashes.
// Caller{"anon", ""} gives {"role":"anon"}.
inline std::string claims_of(const Caller& who) {
  if (who.sub.empty()) return "{\"role\":\"" + who.role + "\"}";
  return "{\"sub\":\"" + who.sub + "\",\"role\":\"" + who.role + "\"}";
}

// Runs one statement as `who`. commit=false rolls the transaction back afterwards (for probing
// writes without changing the fixture).
[[nodiscard]] inline std::expected<db::Result, db::PgError> run_as(db::Connection& c, const Caller& who,
                                                                   const std::string& sql,
                                                                   const db::Params& params = {}, bool commit = true) {
  // SET ROLE takes a name, not a bound parameter, so the role is joined into the SQL text below
  // and has to be one of these three. The check comes before BEGIN, so a refusal leaves no
  // transaction open.
  if (who.role != "anon" && who.role != "authenticated" && who.role != "service_role")
    return std::unexpected(db::PgError{"42501", "unknown role", "", "", ""});
  if (auto r = c.exec("BEGIN"); !r) return std::unexpected(r.error());
  // Ends the transaction before handing back the error; otherwise the shared connection would stay
  // in an aborted transaction and refuse the next statements. The error returned is the one that
  // caused the failure, whatever ROLLBACK answers.
  auto fail = [&](db::PgError e) -> std::expected<db::Result, db::PgError> {
    ignore_result(c.exec("ROLLBACK"), "the failure is the answer");
    return std::unexpected(std::move(e));
  };
  // LOCAL ties the role to this transaction: after COMMIT or ROLLBACK the connection is back to
  // its own role without a reset.
  if (auto r = c.exec("SET LOCAL ROLE " + who.role); !r) return fail(r.error());
  // The final true makes the setting local to the transaction, like the role, so one caller's
  // claims never reach the next call.
  if (auto r = c.exec("select set_config('request.jwt.claims', $1, true)", {claims_of(who)}); !r) return fail(r.error());
  auto out = c.exec(sql, params);
  if (!out) return fail(out.error());
  // Deferred constraints are checked at COMMIT, so a statement that succeeded can still end as an
  // error here. With commit=false they are not checked at this point, and the caller still gets
  // the rows the statement returned.
  if (auto r = c.exec(commit ? "COMMIT" : "ROLLBACK"); !r) return std::unexpected(r.error());
  return out;
}

inline std::string one(const std::expected<db::Result, db::PgError>& r, std::string_view column) {
  if (!r || r->rows.empty()) return "<none>";
  return r->get(0, column).value_or("<null>");
}

// Schools A and B, each signed up by its administrator, with one row in every table; a super
// administrator and a deactivated user, both of school A.
class World {
 public:
  // Stops at the first failure and returns false; rows committed by earlier steps stay in the
  // scratch database.
  bool build() {
    // With no database name no connection is tried; conn stays null and the check below reports
    // the reason scratch holds.
    if (!scratch.name().empty()) conn = scratch.connect();
    if (!conn) {
      error = "no database: " + scratch.error();
      return false;
    }
    auto applied = built_in::migrate_database(*conn, TARVELIN_SQL_DIR);
    if (!applied) {
      error = applied.error();
      return false;
    }
    // Only auth accounts are made here. "super" and "deactivated" get their public.users rows
    // further down; "fresh" gets none in this function, so it stands for someone signed in but
    // belonging to no school.
    for (const char* who : {"a_admin", "b_admin", "super", "deactivated", "fresh"}) {
      auto r = conn->exec("insert into auth.users (email) values ($1) returning id::text as id",
                          {std::string(who) + "@scoala.test"});
      if (!r) return fail(r.error());
      auth[who] = *r->get(0, "id");
    }
    // Each administrator signs up as themselves, with their own auth id in the claims. run_as
    // commits by default, so the later statements see the new school.
    for (const auto& [who, school] : {std::pair{"a_admin", "A"}, std::pair{"b_admin", "B"}}) {
      auto r = run_as(*conn, user(who),
                      "select (signup_school_and_admin(school_name => $1, school_cui => null, school_reg_com => null,"
                      " school_address => 'Str. Mare 1', school_city => 'Cluj-Napoca', school_county => 'Cluj',"
                      " school_phone => '+40722000000', school_email => 'office@scoala.test', admin_auth_id => $2,"
                      " admin_email => $3, admin_first_name => 'Maria', admin_last_name => 'Ionescu',"
                      " admin_phone => null) ->> 'school_id') as id",
                      {std::string("Școala ") + school, auth[who], std::string(who) + "@scoala.test"});
      if (!r) return fail(r.error());
      schools[school] = *r->get(0, "id");
    }
    // Runs as the connection's own role, outside run_as. Both rows take school A through $3;
    // is_super_admin marks the first and a filled deleted_at the second.
    auto extra = conn->exec(
        "insert into public.users (auth_id, school_id, email, first_name, last_name, is_super_admin, deleted_at)"
        " values ($1, $3, 'super@scoala.test', 'Super', 'Admin', true, null),"
        "        ($2, $3, 'deactivated@scoala.test', 'Fost', 'Angajat', false, now())",
        {auth["super"], auth["deactivated"], schools["A"]});
    if (!extra) return fail(extra.error());
    // The filter has to skip the two rows just added to school A, so that the id kept is its
    // administrator's.
    for (const char* s : {"A", "B"}) {
      auto u = conn->exec("select id::text as id from public.users where school_id = $1 and not is_super_admin"
                          " and deleted_at is null",
                          {schools[s]});
      if (!u) return fail(u.error());
      users[s] = *u->get(0, "id");
      // Has to come before the payment, which looks up the invoice seeded here. seed_school sets
      // error itself, hence the bare false.
      if (!seed_school(schools[s], users[s])) return false;
      // A payment through the procedure, so payments and their allocations exist.
      auto pay = run_as(*conn, user(s == std::string("A") ? "a_admin" : "b_admin"),
                        "select (record_payment(p_school_id => $1, p_invoice_id => (select id from student_invoices"
                        " where school_id = $1 limit 1), p_amount => 500, p_payment_date => '2025-02-05',"
                        " p_method => 'cash', p_receipt_number => 'R-1', p_notes => null, p_created_by => $2)).id::text as id",
                        {schools[s], users[s]});
      if (!pay) return fail(pay.error());
    }
    return true;
  }

  // An unknown name does not fail: the map lookup adds an empty id, and the Caller then carries no
  // sub claim.
  Caller user(const std::string& who) { return Caller{"authenticated", auth[who]}; }
  static Caller anon() { return Caller{"anon", ""}; }

  // Declared before conn so that it is destroyed after it: the connection closes first.
  ScratchDatabase scratch{ScratchDatabase::Start::migrated};
  std::unique_ptr<db::Connection> conn;
  std::map<std::string, std::string> auth;     // a_admin, b_admin, super, deactivated, fresh
  std::map<std::string, std::string> schools;  // A, B
  std::map<std::string, std::string> users;    // the administrators' users ids, by school
  std::string error;

 private:
  // Returns false so that callers can write return fail(...). An error without detail leaves two
  // blanks, as in "unknown role  [42501]".
  bool fail(const db::PgError& e) {
    error = e.message + " " + e.detail + " [" + e.sqlstate + "]";
    return false;
  }

  // One DO block is one statement, so a school gets all of these rows or none. The template type
  // and the shared template are looked up, not inserted, and so must already exist. The
  // instalments of 400 and 600 add up to the invoice's 1000.
  bool seed_school(const std::string& s, const std::string& u) {
    std::string script = R"SQL(
do $seed$
declare
  s uuid := '@S@'; u uuid := '@U@';
  cat uuid; ins uuid; veh uuid; pre uuid; ser uuid; grp uuid; stu uuid; enr uuid; inv uuid;
  doc uuid; tt uuid; tpl uuid; ses uuid; enr_gone uuid;
begin
  insert into public.categories (school_id, code, name, base_price) values (s, 'B', 'Curs B', 2000) returning id into cat;
  insert into public.instructors (school_id, first_name, last_name, is_instructor, is_professor, categories)
    values (s, 'Ion', 'Popescu', true, true, '{B}') returning id into ins;
  insert into public.vehicles (school_id, registration_number, category, year) values (s, 'B-100-ABC', 'B', 2020) returning id into veh;
  insert into public.payment_presets (school_id, name, installments, is_default)
    values (s, 'Standard', '[{"label":"Avans","percent":40,"due_days":0},{"label":"Rata 1","percent":60,"due_days":30}]', true)
    returning id into pre;
  insert into public.series (school_id, name, category, start_date, theory_instructor_id)
    values (s, 'Seria 1', 'B', '2025-01-10', ins) returning id into ser;
  insert into public.groups (school_id, series_id, name, group_number, start_date) values (s, ser, 'Grupa 1', 1, '2025-01-10')
    returning id into grp;
  insert into public.students (school_id, first_name, last_name, cnp, category_id, created_by, updated_by)
    values (s, 'Ana', 'Pop', '2990101123456', cat, u, u) returning id into stu;
  insert into public.student_enrollments (school_id, student_id, category_id, group_id, instructor_id, professor_id,
                                          vehicle_id, enrollment_number, created_by)
    values (s, stu, cat, grp, ins, ins, veh, '1', u) returning id into enr;
  -- An enrolment the school deleted: it has no file yet, so a copy of the file can be made for it.
  insert into public.student_enrollments (school_id, student_id, category_id, enrollment_number, created_by, deleted_at)
    values (s, stu, cat, '2', u, '2025-01-20') returning id into enr_gone;
  insert into public.enrollment_files (school_id, enrollment_id, student_id, application_date, id_copy_date, created_by)
    values (s, enr, stu, '2025-01-10', '2025-01-10', u);
  insert into public.enrollment_exams (school_id, enrollment_id, student_id, kind, exam_date, created_by)
    values (s, enr, stu, 'file_submitted', '2025-03-01', u);
  insert into public.lessons (school_id, student_id, instructor_id, lesson_date, duration_hours, lesson_type)
    values (s, stu, u, '2025-02-01', 2, 'practical');
  insert into public.lesson_sessions (school_id, group_id, teacher_id, subject, starts_at, lesson_date, duration_hours)
    values (s, grp, ins, 'road_law', '2025-02-03 10:00+02', '2025-02-03', 2) returning id into ses;
  insert into public.lessons (school_id, student_id, enrollment_id, lesson_type, starts_at, lesson_date, duration_hours,
                              teacher_id, subject, session_id)
    values (s, stu, enr, 'theory', '2025-02-03 10:00+02', '2025-02-03', 2, ins, 'road_law', ses);
  insert into public.student_invoices (school_id, student_id, enrollment_id, invoice_number, base_price, total_price,
                                       payment_preset_id, created_by)
    values (s, stu, enr, 'INV-1', 1000, 1000, pre, u) returning id into inv;
  insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
    values (s, inv, 1, 400, '2025-02-01'), (s, inv, 2, 600, '2025-03-01');
  select id into tt from public.document_template_types where name = 'training_contract';
  select id into tpl from public.document_templates where template_type_id = tt and school_id is null;
  insert into public.document_templates (school_id, template_type_id, name, display_order) values (s, tt, 'Contract propriu', 20);
  insert into public.template_category_restrictions (school_id, template_type_id, category_id) values (s, tt, cat);
  insert into public.student_documents (school_id, student_id, template_id, document_type_id, document_name, metadata)
    values (s, stu, tpl, tt, 'Pop_Ana_Contract.pdf', '{"version":1}') returning id into doc;
  insert into public.student_documents (school_id, student_id, template_id, document_type_id, document_name, metadata)
    values (s, stu, tpl, tt, 'spare.pdf', '{"version":1}');
  insert into public.document_enrollments (school_id, document_id, enrollment_id) values (s, doc, enr);
  insert into public.audit_logs (school_id, user_id, table_name, record_id, action) values (s, u, 'categories', cat, 'create');
  insert into public.school_analytics_consent (school_id) values (s);
  insert into public.efactura_connections (school_id, send_from, connected_by) values (s, '2099-01-01', u);
  -- A credit note, and invoices sent from 2099 on: nothing of e-Factura is due in the test world,
  -- and its invoice stays editable.
  insert into public.efactura_documents (school_id, invoice_id, kind, state, queued_by) values (s, inv, 'credit_note', 'accepted', u);
end
$seed$;
)SQL";
    // A DO block takes no parameters, so the ids are put into the text. The search restarts from
    // the beginning after each replacement, so a value containing its own key would loop forever.
    auto put = [&](const std::string& key, const std::string& value) {
      for (auto pos = script.find(key); pos != std::string::npos; pos = script.find(key)) script.replace(pos, key.size(), value);
    };
    put("@S@", s);  // ids we generated ourselves, never outside input
    put("@U@", u);
    if (auto r = conn->exec_script(script); !r) return fail(r.error());
    return true;
  }
};

// A suite that works on one World, built once for the suite and skipped without a test server.
class WorldTest : public ::testing::Test {
 protected:
  // Runs once per suite. A failed build is only remembered in ok_, and SetUp turns it into a
  // failure of each test.
  static void SetUpTestSuite() {
    if (!test_server()) return;
    world_ = new World();
    ok_ = world_->build();
  }
  // The pointer is shared by every suite derived from this class, so it is cleared for the next
  // one to fill.
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  // The server check comes first: without a server world_ is null, and the assertion's message
  // would read through it.
  void SetUp() override {
    if (!test_server()) TARVELIN_SKIP_WITHOUT_SERVER();
    ASSERT_TRUE(ok_) << world_->error;
  }

  // Statements sent straight through this run as the connection's own role; use run_as to act as a
  // caller.
  db::Connection& db() { return *world_->conn; }
  std::string A() { return world_->schools["A"]; }
  std::string B() { return world_->schools["B"]; }

  // An account made for one test (as the owner): an auth user of `email` and its users row in
  // `school` with the role named `role`. Answers both ids; nothing where either was not made (the
  // test has then failed).
  struct Account {
    // The auth.users id, the one a Caller carries as sub.
    std::string auth_id;
    // The public.users id, the kind World::users holds.
    std::string id;
  };
  // Both inserts are committed separately and not undone afterwards, so the account outlives the
  // test, and an auth user stays behind if the second insert fails.
  std::optional<Account> new_account(const std::string& email, const std::string& school, const std::string& role,
                                     const std::string& first_name) {
    auto auth = db().exec("insert into auth.users (email) values ($1) returning id::text as id", {email});
    // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void; the
    // explicit return below does the stopping.
    EXPECT_TRUE(auth) << (auth ? "" : auth.error().message);
    if (!auth) return std::nullopt;
    auto made = db().exec(
        "insert into public.users (auth_id, school_id, email, first_name, last_name, role_id)"
        " select $1, $2, $3, $4, 'Pop', r.id from public.roles r where r.school_id = $2 and r.name = $5"
        " returning id::text as id",
        {*auth->get(0, "id"), school, email, first_name, role});
    // A role name the school does not have makes the select empty, so the insert succeeds with no
    // rows; the row count is what catches it.
    EXPECT_TRUE(made && made->rows.size() == 1) << (made ? "no " + role + " role" : made.error().message);
    if (!made || made->rows.size() != 1) return std::nullopt;
    return Account{*auth->get(0, "id"), *made->get(0, "id")};
  }

  inline static World* world_ = nullptr;
  inline static bool ok_ = false;
};

}  // namespace tarvelin::testdb
