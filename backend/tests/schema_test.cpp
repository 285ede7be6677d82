// Names and rules of the schema that the interface relies on.
#include <gtest/gtest.h>

#include <set>

#include "db_world.hpp"

using namespace tarvelin;
using testdb::run_as;

namespace {

// Turns a statement's outcome into text for assertion messages. The success case is answered first
// because error() may be read only when the result holds no value. The constraint's name is added
// so that a failed check shows which rule refused the row.
std::string describe(const std::expected<db::Result, db::PgError>& r) {
  if (r) return "ok";
  return r.error().sqlstate + " " + r.error().message + " constraint=" + r.error().constraint;
}

// The tests ask the database in two ways. db().exec reads the catalogue, the seeded rows and the
// stored state directly, while run_as sends a statement as a given caller, here mostly the admin
// of school A. A refusal is compared by its SQLSTATE and, where it matters, by the constraint's
// name, so renaming a constraint fails a test even when the rule itself still holds. Within a
// test, later statements build on rows that earlier ones left.
class SchemaTest : public testdb::WorldTest {
 protected:
  testdb::Caller admin() { return world_->user("a_admin"); }

};

// Looks up each key by its name and compares the table, column and target it really has, so a name
// kept on the wrong column fails too. The names are then tried from the other side: a refused
// insert must report the same constraint name.
TEST_F(SchemaTest, ForeignKeysCarryTheNamesUsedAsEmbeddingHints) {
  const struct {
    const char* name;
    const char* table;
    const char* column;
    const char* target;
  } keys[] = {
      {"student_enrollments_instructor_id_fkey", "student_enrollments", "instructor_id", "instructors"},
      {"student_enrollments_professor_id_fkey", "student_enrollments", "professor_id", "instructors"},
      {"student_enrollments_vehicle_id_fkey", "student_enrollments", "vehicle_id", "vehicles"},
      {"student_enrollments_trailer_id_fkey", "student_enrollments", "trailer_id", "vehicles"},
      {"student_invoices_student_id_fkey", "student_invoices", "student_id", "students"},
      {"payments_student_id_fkey", "payments", "student_id", "students"},
      {"lessons_student_id_fkey", "lessons", "student_id", "students"},
  };
  for (const auto& k : keys) {
    // conkey[1] is the whole key only when the key has one column, which the cardinality condition
    // ensures. regclass prints a table without its schema only while that schema is on the search
    // path, and the bare names in the table above count on that.
    auto r = db().exec(
        "select c.conrelid::regclass::text as t, a.attname as col, c.confrelid::regclass::text as target"
        " from pg_constraint c join pg_attribute a on a.attrelid = c.conrelid and a.attnum = c.conkey[1]"
        " where c.conname = $1 and c.contype = 'f' and cardinality(c.conkey) = 1",
        {std::string(k.name)});
    ASSERT_TRUE(r);
    // PostgreSQL does not keep constraint names unique across tables, so exactly one row is
    // required: none means the key was renamed, two would make the name ambiguous. Stopping here
    // also keeps the reads of row 0 below valid.
    ASSERT_EQ(r->rows.size(), 1u) << k.name;
    EXPECT_EQ(r->get(0, "t"), k.table) << k.name;
    EXPECT_EQ(r->get(0, "col"), k.column) << k.name;
    EXPECT_EQ(r->get(0, "target"), k.target) << k.name;
  }
  // A dangling reference is refused with 23503 naming the key.
  auto dangling = run_as(db(), admin(),
                         "insert into student_enrollments (school_id, student_id, category_id, trailer_id)"
                         " select school_id, id, category_id, gen_random_uuid() from students where school_id = $1 limit 1",
                         {A()});
  // The random trailer id names no vehicle, while the other values come from an existing student.
  // If school A had no student, the insert would add nothing and succeed, and this line would
  // fail.
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().sqlstate, "23503");
  EXPECT_EQ(dangling.error().constraint, "student_enrollments_trailer_id_fkey");
}

// The cases run in order and share their rows. The first stores CNP 5000101000011 for student A B
// and sees C D refused; the second archives A B, after which the same insert of C D is accepted.
// The vehicle and series cases pair up in the same way, so moving or removing one changes what the
// next one tests.
TEST_F(SchemaTest, UniqueRulesAnswer23505WithTheirNamesAndCountOnlyLiveRowsWhereTheInterfaceDoes) {
  auto a = admin();
  const struct {
    const char* name;
    const char* setup;    // run first, as the school's user (may be empty)
    const char* insert;   // the statement that must be refused or accepted
    const char* constraint;  // nullptr: accepted
  } cases[] = {
      {"a second live student with one CNP", "insert into students (school_id, first_name, last_name, cnp) values ($1, 'A', 'B', '5000101000011')",
       "insert into students (school_id, first_name, last_name, cnp) values ($1, 'C', 'D', '5000101000011')", "students_school_cnp_unique"},
      {"an archived student's CNP is free again",
       "update students set deleted_at = now() where school_id = $1 and cnp = '5000101000011'",
       "insert into students (school_id, first_name, last_name, cnp) values ($1, 'C', 'D', '5000101000011')", nullptr},
      {"students without a CNP", "insert into students (school_id, first_name, last_name) values ($1, 'E', 'F')",
       "insert into students (school_id, first_name, last_name) values ($1, 'G', 'H')", nullptr},
      {"a second vehicle with one plate", "insert into vehicles (school_id, registration_number) values ($1, 'CJ-01-AAA')",
       "insert into vehicles (school_id, registration_number) values ($1, 'CJ-01-AAA')", "idx_vehicles_registration_school"},
      {"a deactivated vehicle's plate is free again",
       "update vehicles set deleted_at = now() where school_id = $1 and registration_number = 'CJ-01-AAA'",
       "insert into vehicles (school_id, registration_number) values ($1, 'CJ-01-AAA')", nullptr},
      {"a second series with one name", "",
       "insert into series (school_id, name, start_date) values ($1, 'Seria 1', '2025-05-01')", "series_school_name_unique"},
      {"an archived series' name is free again",
       "update series set status = 'archived', deleted_at = now() where school_id = $1 and name = 'Seria 1'",
       "insert into series (school_id, name, start_date) values ($1, 'Seria 1', '2025-05-01')", nullptr},
  };
  for (const auto& c : cases) {
    // Tests the first character, so "no setup" is written as an empty string and never as a null
    // pointer. The first series case needs no setup because it expects a series named Seria 1 to
    // be in the test world already.
    if (*c.setup) {
      auto s = run_as(db(), a, c.setup, {A()});
      ASSERT_TRUE(s) << c.name << " (setup): " << describe(s);
    }
    // School A is the only parameter passed to setups and inserts alike, so a new case has to use
    // $1 and no other placeholder.
    auto r = run_as(db(), a, c.insert, {A()});
    if (!c.constraint) {
      EXPECT_TRUE(r) << c.name << ": " << describe(r);
      // An accepted insert holds no error, so the checks below must not be reached for it.
      continue;
    }
    // Ends the whole test, not just this case: a row accepted by mistake would change what the
    // later cases find.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().sqlstate, "23505") << c.name;
    EXPECT_EQ(r.error().constraint, c.constraint) << c.name;
    // The name must stand in the message text as well as in the separate constraint field.
    EXPECT_NE(r.error().message.find(c.constraint), std::string::npos) << c.name << ": " << r.error().message;
  }
}

// Compared as text, "9" would be the greatest of the four numbers and "100" would sort before "2".
// The expected answer of 100 holds only if runs of digits compare by their value.
TEST_F(SchemaTest, RegistrationNumbersOrderAsNumbers) {
  auto a = admin();
  // Joining the one student with the unnested array gives four enrolments, numbered 9, 10, 2 and
  // 100. Were the CNP to match nobody, this would still succeed with no rows, and the query below
  // would show it.
  ASSERT_TRUE(run_as(db(), a,
                     "insert into student_enrollments (school_id, student_id, category_id, enrollment_number)"
                     " select school_id, id, category_id, n from students, unnest(array['9', '10', '2', '100']) n"
                     " where school_id = $1 and cnp = '2990101123456'",
                     {A()}));
  // The interface asks for the greatest number by ordering descending and taking one row.
  auto greatest = run_as(db(), a,
                         "select enrollment_number from student_enrollments where school_id = $1 and deleted_at is null"
                         " and enrollment_number is not null order by enrollment_number desc limit 1",
                         {A()});
  EXPECT_EQ(testdb::one(greatest, "enrollment_number"), "100");
  // Digits after a common prefix must order by value too. Plain character order would give
  // CT/10,CT/100,CT/9.
  auto prefixed = db().exec("select string_agg(v, ',' order by v collate public.natural_sort) as s"
                            " from unnest(array['CT/10', 'CT/9', 'CT/100']) v");
  EXPECT_EQ(testdb::one(prefixed, "s"), "CT/9,CT/10,CT/100");
  // An ORDER BY without COLLATE uses the collation declared on the column, so here the declaration
  // itself is checked instead of sorting rows.
  auto students = db().exec("select attcollation::regcollation::text as c from pg_attribute"
                            " where attrelid = 'public.students'::regclass and attname = 'enrollment_number'");
  EXPECT_EQ(testdb::one(students, "c"), "natural_sort");
}

// Compares the seeded kinds as one string in display order, so a kind added, renamed or moved
// fails here and the expected lists must change with the seed.
TEST_F(SchemaTest, DocumentKindsAndGlobalTemplatesAreSeeded) {
  auto kinds = db().exec("select string_agg(name, ',' order by display_order) as k from document_template_types");
  EXPECT_EQ(testdb::one(kinds, "k"),
            "data_processing_agreement,enrollment_application,training_contract,supplementary_hours_contract,"
            "chief_service_request,training_records,student_logbook,criminal_record_consent,exam_penalty_sheet,"
            "payment_receipt");
  // The receipt lookup the interface makes: one global, active, live template of that kind.
  auto receipt = run_as(db(), admin(),
                        "select count(*) as n from document_templates d join document_template_types t on t.id = d.template_type_id"
                        " where d.school_id is null and d.is_active and d.deleted_at is null and t.name = 'payment_receipt'");
  EXPECT_EQ(testdb::one(receipt, "n"), "1");
  // The student file's generate dialog offers the "student" and "enrollment" kinds; the receipt is
  // made from a payment only.
  auto contexts = db().exec("select string_agg(name || ':' || display_context, ',' order by display_order) as c"
                            " from document_template_types");
  EXPECT_EQ(testdb::one(contexts, "c"),
            "data_processing_agreement:student,enrollment_application:enrollment,training_contract:enrollment,"
            "supplementary_hours_contract:enrollment,chief_service_request:enrollment,training_records:enrollment,"
            "student_logbook:enrollment,criminal_record_consent:student,exam_penalty_sheet:enrollment,"
            "payment_receipt:payment");
  // Counts the kinds that have no global template, so 0 means that each kind has at least one.
  auto every_kind = db().exec("select count(*) as n from document_template_types t where not exists (select 1 from"
                              " document_templates d where d.template_type_id = t.id and d.school_id is null)");
  EXPECT_EQ(testdb::one(every_kind, "n"), "0");
  auto second_global = db().exec("insert into document_templates (school_id, template_type_id, name)"
                                 " select null, id, 'Alta' from document_template_types where name = 'payment_receipt'");
  EXPECT_FALSE(second_global) << "a second active global receipt template would make the lookup ambiguous";
}

// The inserts leave out the columns they read back through RETURNING, so the values compared are
// those the database filled in. The invoice comes first because the instalment needs its id.
TEST_F(SchemaTest, NewInstalmentsAndInvoicesTakeTheDefaultsTheInterfaceReads) {
  auto inv = run_as(db(), admin(),
                    "insert into student_invoices (school_id, student_id, invoice_number, invoice_date, base_price, discount_type,"
                    " discount_value, total_price) select school_id, id, 'D-1', '2025-01-01', 100, null, 0, 100 from students"
                    " where school_id = $1 and cnp = '2990101123456' returning id::text as id",
                    {A()});
  ASSERT_TRUE(inv) << describe(inv);
  auto inst = run_as(db(), admin(),
                     "insert into payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)"
                     " values ($1, $2, 1, 100, '2025-02-01') returning paid_amount::text as p, status, paid_date",
                     {A(), *inv->get(0, "id")});
  ASSERT_TRUE(inst) << describe(inst);
  // The amount is compared as text, so its two decimals are part of what is expected: "0" would
  // fail.
  EXPECT_EQ(inst->get(0, "p"), "0.00");
  EXPECT_EQ(inst->get(0, "status"), "pending");
  // An unpaid instalment has a null date, which arrives as an empty optional and not as an empty
  // string.
  EXPECT_EQ(inst->get(0, "paid_date"), std::nullopt);
  auto student = run_as(db(), admin(),
                        "insert into students (school_id, first_name, last_name) values ($1, 'Z', 'W')"
                        " returning citizenship, birth_country, id_document_type, status, enrollment_date is not null as dated",
                        {A()});
  ASSERT_TRUE(student) << describe(student);
  EXPECT_EQ(student->get(0, "citizenship"), "Română");
  EXPECT_EQ(student->get(0, "birth_country"), "Romania");
  EXPECT_EQ(student->get(0, "id_document_type"), "carte_identitate");
  EXPECT_EQ(student->get(0, "status"), "active");
  EXPECT_EQ(student->get(0, "dated"), "t");
}

// A call with named arguments breaks when a parameter is renamed, even if its type and place stay
// the same. The lists also hold the declared order, so swapping two parameters fails as well.
TEST_F(SchemaTest, ProceduresTakeTheArgumentNamesTheInterfaceSends) {
  const std::pair<const char*, const char*> procs[] = {
      {"signup_school_and_admin", "school_name,school_cui,school_reg_com,school_address,school_city,school_county,"
                                  "school_phone,school_email,admin_auth_id,admin_email,admin_first_name,admin_last_name,admin_phone"},
      {"next_invoice_number", "p_school_id"},
      {"record_payment", "p_school_id,p_invoice_id,p_amount,p_payment_date,p_method,p_receipt_number,p_notes,p_created_by"},
      {"refresh_payment_schedule_statuses", "p_school_id"},
      {"void_payment", "p_payment_id,p_reason"},
      {"get_school_payment_totals", "p_school_id,p_today"},
      {"withdraw_enrollment", "p_enrollment_id,p_withdrawn_on,p_reason"},
      {"undo_enrollment_withdrawal", "p_enrollment_id"},
      {"get_next_group_number", "p_series_id"},
      {"auto_create_next_group", "p_series_id,p_school_id,p_max_capacity"},
      {"soft_delete_document", "doc_id"},
      {"get_analytics_consent", "p_school_id"},
      {"update_analytics_consent", "p_school_id,p_analytics_enabled,p_error_reporting_enabled"},
      {"set_analytics_user_hash", "p_school_id,p_user_hash"},
      {"create_invoice_with_schedule", "p_invoice,p_installments"},
  };
  for (const auto& [name, args] : procs) {
    // proargnames may also hold output columns, so it is cut to the first pronargs names, the
    // inputs. The join gives one row per argument, which is why distinct oids are counted:
    // void_payment gives two rows but one overload. A missing procedure still gives one row, with
    // null names and a count of 0, and so fails the comparisons below.
    auto r = db().exec("select string_agg(a.n, ',' order by a.i) as args, count(distinct p.oid) as overloads"
                       " from pg_proc p join pg_namespace ns on ns.oid = p.pronamespace,"
                       " unnest(p.proargnames[1:p.pronargs]) with ordinality a(n, i)"
                       " where ns.nspname = 'public' and p.proname = $1",
                       {std::string(name)});
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->get(0, "args"), args) << name;
    EXPECT_EQ(r->get(0, "overloads"), "1") << name << " must have one signature, or named calls become ambiguous";
  }
}

}  // namespace

// Both limits are tried from each side of their edge: a capacity of 100 passes and 101 does not, a
// withdrawal today passes and one tomorrow does not.
TEST_F(SchemaTest, GroupCapacityAndWithdrawalDatesAreLimitedWhoeverWritesTheRow) {
  auto a = admin();
  auto full = run_as(db(), a, "update groups set max_capacity = 100 where school_id = $1", {A()});
  ASSERT_TRUE(full) << describe(full);
  // An update that matches no group succeeds whatever the limit is, so at least one changed row is
  // needed for the check on 101 to mean anything.
  EXPECT_NE(full->affected, 0);
  auto over = run_as(db(), a, "update groups set max_capacity = 101 where school_id = $1", {A()});
  ASSERT_FALSE(over);
  // 23514 is a check constraint's refusal, so the limit holds for a direct update of the table.
  EXPECT_EQ(over.error().sqlstate, "23514") << describe(over);

  // A withdrawal dated tomorrow (the schools' day) is refused and leaves the enrolment and its
  // instalments as they were; today's is taken.
  const std::string withdraw =
      "select withdraw_enrollment(p_enrollment_id => (select id from student_enrollments where school_id = $1 limit 1),"
      " p_withdrawn_on => (now() at time zone 'Europe/Bucharest')::date + $2::int, p_reason => 'Mutare') is not null as ok";
  // Joins the enrolment statuses and the instalment statuses of school A into one string. It
  // queries again at each call, so comparing two calls shows whether a status changed in between.
  auto state = [&] {
    return testdb::one(db().exec("select (select string_agg(status, ',') from student_enrollments where school_id = $1) || '/' ||"
                                 " (select string_agg(status, ',' order by id) from payment_schedule where school_id = $1) as s",
                                 {A()}),
                       "s");
  };
  const std::string before = state();
  auto future = run_as(db(), a, withdraw, {A(), "1"});
  ASSERT_FALSE(future);
  EXPECT_EQ(future.error().sqlstate, "22023");
  EXPECT_EQ(future.error().message, "Data retragerii nu poate fi în viitor.");
  EXPECT_EQ(state(), before);
  // The accepted withdrawal comes last because it may change the rows that the comparison above
  // needs untouched.
  auto today = run_as(db(), a, withdraw, {A(), "0"});
  EXPECT_TRUE(today) << describe(today);
}

// Each attempt has its own invoice number, T-1 to T-5, so counting by number tells what that
// attempt alone left behind.
TEST_F(SchemaTest, AnInvoiceAndItsPlanAreWrittenTogetherOrNotAtAll) {
  auto a = admin();
  auto student = run_as(db(), a, "select id::text as id from students where school_id = $1 limit 1", {A()});
  const std::string sid = testdb::one(student, "id");
  // Builds the invoice's JSON by joining strings. The values go between the quotes as they are, so
  // a school or number passed here must not contain a quote or a backslash.
  auto invoice = [&](const std::string& school, const std::string& number) {
    return "{\"school_id\": \"" + school + "\", \"student_id\": \"" + sid + "\", \"invoice_number\": \"" + number +
           "\", \"invoice_date\": \"2025-03-01\", \"base_price\": 1000, \"total_price\": 1000}";
  };
  const std::string call = "select create_invoice_with_schedule(p_invoice => $1::jsonb, p_installments => $2::jsonb)->>'id' as id";
  // Filters by number only and not by school, so an invoice stored under another school would be
  // counted too.
  auto count = [&](const std::string& number) {
    return testdb::one(db().exec("select count(*) as n from student_invoices where invoice_number = $1", {number}), "n");
  };

  auto written = run_as(db(), a, call,
                        {invoice(A(), "T-1"), R"([{"installment_number": 1, "amount": 400, "due_date": "2025-03-01"},
                                                  {"installment_number": 2, "amount": 600, "due_date": "2025-04-01"}])"});
  ASSERT_TRUE(written) << describe(written);
  auto plan = db().exec("select string_agg(installment_number || ':' || amount || ':' || due_date || ':' || status, ','"
                        " order by installment_number) as p from payment_schedule where student_invoice_id = $1",
                        {testdb::one(written, "id")});
  // The instalments of 400 and 600 add up to the total of 1000. Their status was not sent, so
  // "pending" is filled in when the plan is stored.
  EXPECT_EQ(testdb::one(plan, "p"), "1:400.00:2025-03-01:pending,2:600.00:2025-04-01:pending");

  // The second instalment cannot be stored (a negative amount): nothing is left behind.
  auto repeated = run_as(db(), a, call,
                         {invoice(A(), "T-2"), R"([{"installment_number": 1, "amount": 400, "due_date": "2025-03-01"},
                                                   {"installment_number": 2, "amount": -5, "due_date": "2025-04-01"}])"});
  EXPECT_FALSE(repeated);
  EXPECT_EQ(count("T-2"), "0");
  // The amount matches the invoice's total, leaving the due date as the missing piece. The
  // expected code is 22023, an invalid parameter, and not the 23502 that a bare not-null column
  // would give.
  auto undated = run_as(db(), a, call, {invoice(A(), "T-3"), R"([{"installment_number": 1, "amount": 1000}])"});
  ASSERT_FALSE(undated);
  EXPECT_EQ(undated.error().sqlstate, "22023");
  EXPECT_EQ(count("T-3"), "0");

  // The procedure runs with the caller's rights: no invoice for another school, none for anonymous callers.
  auto foreign = run_as(db(), world_->user("b_admin"), call, {invoice(A(), "T-4"), "[]"});
  EXPECT_FALSE(foreign);
  EXPECT_EQ(count("T-4"), "0");
  auto anonymous = run_as(db(), testdb::World::anon(), call, {invoice(A(), "T-5"), "[]"});
  ASSERT_FALSE(anonymous);
  // 42501 means insufficient privilege, so the anonymous caller must be stopped by missing rights
  // and not by a complaint about the invoice's data.
  EXPECT_EQ(anonymous.error().sqlstate, "42501");
}
