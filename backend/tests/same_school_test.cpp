// A school's rows name only rows of the same school: every foreign key between two tables whose
// rows carry school_id, read from the catalogue here so that a new table cannot be left out.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "db_world.hpp"
#include "common/ignore.hpp"

using namespace tarvelin;

namespace {

struct Reference {
  std::string constraint, table, column, referenced, referenced_column;
};

// What a copy of a row needs besides a new id to be insertable next to the original (unique
// keys); keyed by table, SQL over the original row t.
const std::map<std::string, std::string> kCopyPatches = {
    {"users", "jsonb_build_object('auth_id', gen_random_uuid(), 'email', 'copie@scoala.test')"},
    {"vehicles", "jsonb_build_object('registration_number', 'CJ-99-ZZZ')"},
    {"series", "jsonb_build_object('name', 'Seria copie')"},
    {"groups", "jsonb_build_object('group_number', 99)"},
    {"students", "jsonb_build_object('cnp', null)"},
    {"payments", "jsonb_build_object('receipt_number', 'R-copie')"},
    {"student_invoices", "jsonb_build_object('invoice_number', 'INV-copie')"},
    {"efactura_documents", "jsonb_build_object('kind', 'invoice')"},
    // One file per enrolment: the copy is the file of the enrolment the world deleted.
    {"enrollment_files",
     "jsonb_build_object('enrollment_id', (select e.id from public.student_enrollments e"
     " where e.school_id = t.school_id and e.deleted_at is not null limit 1))"},
    {"document_enrollments",
     "jsonb_build_object('document_id', (select d.id from public.student_documents d"
     " where d.school_id = t.school_id and d.document_name = 'spare.pdf'))"},
    {"template_category_restrictions",
     "jsonb_build_object('template_type_id', (select y.id from public.document_template_types y"
     " where y.name = 'enrollment_application'))"},
    // A cancelled copy (it clashes with nothing) of a theory lesson at the time of the school's
    // group session, so that it may also be named as one of the session's lessons.
    {"lessons",
     "(select jsonb_build_object('status', 'cancelled', 'lesson_type', 'theory', 'vehicle_id', null, 'km_start', null,"
     " 'km_end', null, 'session_id', null, 'teacher_id', s.teacher_id, 'subject', s.subject, 'starts_at', s.starts_at,"
     " 'duration_hours', s.duration_hours) from public.lesson_sessions s where s.school_id = t.school_id limit 1)"},
    // A vehicle goes with a practical lesson.
    {"lessons.vehicle_id",
     "(select jsonb_build_object('status', 'cancelled', 'lesson_type', 'practical', 'subject', null, 'session_id', null,"
     " 'teacher_id', i.id, 'starts_at', '2031-05-05 08:00+03', 'duration_hours', 1)"
     " from public.instructors i where i.school_id = t.school_id limit 1)"},
};

// A file and an exam event stay with the enrolment they were written for: pointing them at
// another enrolment of the same school is refused by their own rule.
const std::set<std::string> kFixedColumns = {"enrollment_files.enrollment_id", "enrollment_exams.enrollment_id"};

std::string describe(const std::expected<db::Result, db::PgError>& r) {
  if (r) return "accepted, " + std::to_string(r->affected) + " rows";
  return r.error().sqlstate + " " + r.error().message;
}

bool refused_as_other_school(const std::expected<db::Result, db::PgError>& r) {
  return !r && r.error().sqlstate == "42501" && r.error().message.find("nu aparține acestei școli") != std::string::npos;
}

class SameSchoolTest : public testdb::WorldTest {
 protected:
  // The foreign keys from one school-owned table to another, straight from pg_constraint.
  std::vector<Reference> references() {
    auto r = db().exec(R"SQL(
      with owned as (
        select c.oid from pg_class c join pg_namespace n on n.oid = c.relnamespace and n.nspname = 'public'
         where c.relkind = 'r' and exists (select 1 from pg_attribute a where a.attrelid = c.oid
                                             and a.attname = 'school_id' and not a.attisdropped))
      select k.conname as constraint, k.conrelid::regclass::text as tbl, sa.attname as col,
             k.confrelid::regclass::text as ref, da.attname as refcol
        from pg_constraint k
        join pg_attribute sa on sa.attrelid = k.conrelid and sa.attnum = k.conkey[1]
        join pg_attribute da on da.attrelid = k.confrelid and da.attnum = k.confkey[1]
       where k.contype = 'f' and k.conrelid in (select oid from owned) and k.confrelid in (select oid from owned)
       order by 2, 3)SQL");
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    std::vector<Reference> out;
    if (!r) return out;
    for (std::size_t i = 0; i < r->rows.size(); ++i)
      out.push_back({*r->get(i, "constraint"), *r->get(i, "tbl"), *r->get(i, "col"), *r->get(i, "ref"),
                     *r->get(i, "refcol")});
    return out;
  }

  // Runs statements one after the other in one transaction that is rolled back, each as the
  // given caller (claims only: grants and row rights are not what is tested here). Answers the
  // last statement's outcome, or the first failure.
  [[nodiscard]] std::expected<db::Result, db::PgError> probe(
      const std::vector<std::tuple<testdb::Caller, std::string, db::Params>>& steps) {
    if (auto b = db().exec("BEGIN"); !b) return std::unexpected(b.error());
    std::expected<db::Result, db::PgError> out = db::Result{};
    for (const auto& [who, sql, params] : steps) {
      if (auto c = db().exec("select set_config('request.jwt.claims', $1, true)", {testdb::claims_of(who)}); !c) {
        out = std::unexpected(c.error());
        break;
      }
      out = db().exec(sql, params);
      if (!out) break;
    }
    ignore_result(db().exec("ROLLBACK"), "the probe's answer is read before; nothing of it is kept");
    return out;
  }

  std::string value(const std::string& sql, const db::Params& params = {}) {
    auto r = db().exec(sql, params);
    if (!r || r->rows.empty() || !r->rows[0][0]) return "";
    return *r->rows[0][0];
  }

  // A row of `table`'s `column` in `school`, one other than `avoid` when there is one (so that a
  // copy does not repeat a unique pair); a super administrator's users row is never chosen
  // (every school may name it).
  std::string row_of(const std::string& table, const std::string& column, const std::string& school,
                     const std::string& avoid = "") {
    std::string not_super = table == "users" ? " and not is_super_admin" : "";
    return value("select " + column + "::text from public." + table + " where school_id = $1" + not_super +
                     " order by (" + column + "::text = $2), id limit 1",
                 {school, avoid});
  }

  testdb::Caller service() { return testdb::Caller{"service_role", ""}; }
};

TEST_F(SameSchoolTest, EveryKeyBetweenSchoolRowsRefusesARowOfAnotherSchool) {
  auto refs = references();
  ASSERT_GE(refs.size(), 30u) << "the catalogue query found too few keys";
  const auto b_admin = world_->user("b_admin");

  for (const auto& ref : refs) {
    SCOPED_TRACE(ref.table + "." + ref.column + " -> " + ref.referenced);
    const std::string row = row_of(ref.table, "id", B());
    ASSERT_FALSE(row.empty()) << "the test world has no row of school B in " << ref.table;
    const std::string foreign = row_of(ref.referenced, ref.referenced_column, A());
    const std::string current = value("select " + ref.column + "::text from public." + ref.table + " where id = $1", {row});
    const std::string own = row_of(ref.referenced, ref.referenced_column, B(), current);
    ASSERT_FALSE(foreign.empty() || own.empty()) << "the test world lacks rows of " << ref.referenced;

    const std::string by_column = ref.table + "." + ref.column;
    auto patch = kCopyPatches.contains(by_column) ? kCopyPatches.at(by_column)
                 : kCopyPatches.contains(ref.table) ? kCopyPatches.at(ref.table) : std::string("'{}'::jsonb");
    // A copy of the row, with id $3, naming $2.
    const std::string insert = "insert into public." + ref.table + " select (jsonb_populate_record(null::public." +
                               ref.table + ", to_jsonb(t) || jsonb_build_object('id', $3::uuid) || " + patch +
                               " || jsonb_build_object('" + ref.column + "', $2::text))).* from public." + ref.table +
                               " t where t.id = $1";
    const std::string copy = value("select gen_random_uuid()::text");
    const std::string update = "update public." + ref.table + " set " + ref.column + " = $2 where id = $1";

    auto insert_foreign = probe({{b_admin, insert, {row, foreign, copy}}});
    EXPECT_TRUE(refused_as_other_school(insert_foreign)) << "insert: " << describe(insert_foreign);
    if (!insert_foreign) {
      EXPECT_EQ(insert_foreign.error().constraint, ref.constraint);
    }
    auto update_foreign = probe({{b_admin, update, {row, foreign}}});
    EXPECT_TRUE(refused_as_other_school(update_foreign)) << "update: " << describe(update_foreign);

    auto insert_own = probe({{b_admin, insert, {row, own, copy}}});
    EXPECT_TRUE(insert_own && insert_own->affected == 1) << "insert of its own: " << describe(insert_own);
    if (kFixedColumns.contains(by_column)) {
      // A column that never changes: B's own copy cannot be moved to another of its rows either.
      // (The copy names B's other row: A's may already hold the one file its enrolment has.)
      auto moved = probe({{b_admin, insert, {row, own, copy}}, {b_admin, update, {copy, current}}});
      EXPECT_TRUE(!moved && moved.error().sqlstate == "P0001") << "update to its own: " << describe(moved);
      continue;
    }
    // A copy naming A's row is put in past every trigger; B then points it at its own row.
    auto update_own = probe({{service(), "set local session_replication_role = replica", {}},
                             {service(), insert, {row, foreign, copy}},
                             {service(), "set local session_replication_role = origin", {}},
                             {b_admin, update, {copy, own}}});
    EXPECT_TRUE(update_own && update_own->affected == 1) << "update to its own: " << describe(update_own);
  }
}

TEST_F(SameSchoolTest, ARowNamedByItsSchoolsRowsCannotMoveToAnotherSchool) {
  const auto a_admin = world_->user("a_admin");
  std::set<std::string> tried;
  for (const auto& ref : references()) {
    if (tried.contains(ref.referenced)) continue;
    SCOPED_TRACE(ref.referenced + " named by " + ref.table + "." + ref.column);
    std::string not_super = ref.referenced == "users" ? " and not r.is_super_admin" : "";
    const std::string named = value("select r.id::text from public." + ref.referenced + " r where r.school_id = $1" +
                                        not_super + " and exists (select 1 from public." + ref.table + " x where x." +
                                        ref.column + " = r." + ref.referenced_column + " and x.school_id = $1) limit 1",
                                    {A()});
    if (named.empty()) continue;
    tried.insert(ref.referenced);
    auto moved = probe({{a_admin, "update public." + ref.referenced + " set school_id = $2 where id = $1", {named, B()}}});
    EXPECT_TRUE(!moved && moved.error().sqlstate == "42501") << describe(moved);
  }
  EXPECT_GE(tried.size(), 10u);
}

TEST_F(SameSchoolTest, SharedRowsTheSuperAdministratorAndTheServiceRoleAreNotHeld) {
  const auto b_admin = world_->user("b_admin");
  const std::string super_row = value("select id::text from public.users where is_super_admin");
  const std::string global_template = value("select id::text from public.document_templates where school_id is null limit 1");
  ASSERT_FALSE(super_row.empty() || global_template.empty());
  const std::string student = row_of("students", "id", B());
  const std::string document = row_of("student_documents", "id", B());

  auto stamped = probe({{b_admin, "update public.students set updated_by = $2 where id = $1", {student, super_row}}});
  EXPECT_TRUE(stamped && stamped->affected == 1) << describe(stamped);
  auto templated = probe({{b_admin, "update public.student_documents set template_id = $2 where id = $1",
                           {document, global_template}}});
  EXPECT_TRUE(templated && templated->affected == 1) << describe(templated);
  // The service role (the server's own tools) is not held by the check.
  auto serviced = probe({{service(), "update public.students set category_id = $2 where id = $1",
                          {student, row_of("categories", "id", A())}}});
  EXPECT_TRUE(serviced && serviced->affected == 1) << describe(serviced);
}

}  // namespace
