// Query shapes the interface sends, against the application's own schema and access rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/caller.hpp"
#include "db_world.hpp"
#include "rest/rest.hpp"

namespace tarvelin {
namespace {

using nlohmann::json;

// The database world and the pool are static, built once for the suite and shared by its tests, so
// data one test leaves behind would be seen by the next. A test goes through send(), which calls
// the REST handler in process as one of the world's users, and reads the answer with parsed().
class RestApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With no server both pointers stay null. When build() fails only pool_ stays null, and world_
    // is kept because SetUp prints its error.
    if (!testdb::test_server()) return;
    world_ = new testdb::World();
    if (!world_->build()) return;
    pool_ = new db::Pool(world_->scratch.conninfo(), 2);
  }
  static void TearDownTestSuite() {
    // The pool goes first, since its connections point at the database the world set up. Deleting
    // a null pointer does nothing, so this also covers a suite that never got a pool.
    delete pool_;
    pool_ = nullptr;
    delete world_;
    world_ = nullptr;
  }
  void SetUp() override {
    // The skip must come before the assertion: a null pool is expected without a server, but means
    // a failed build with one.
    if (!testdb::test_server()) TARVELIN_SKIP_WITHOUT_SERVER();
    ASSERT_TRUE(pool_) << (world_ ? world_->error : "");
  }

  static auth::Caller as(const std::string& who) {
    // The claims have the shape a verified token would give, with sub naming the auth account
    // rather than the row in users.
    return auth::Caller{"authenticated", json{{"sub", world_->auth[who]}, {"role", "authenticated"}}};
  }
  static http::Response send(const std::string& method, const std::string& path, const std::string& query,
                             const auth::Caller& who, http::Headers headers = {}, std::string body = "") {
    http::Request req;
    req.method = method;
    req.query = query;
    req.headers = std::move(headers);
    req.body = std::move(body);
    // The path travels beside the request, not in it, and the query is handed over still encoded.
    // Each call starts from default settings.
    return rest::handle(req, path, who, *pool_, rest::RestSettings{});
  }
  // The false turns exceptions off, so a body that is not JSON comes back here as a discarded
  // value.
  static json parsed(const http::Response& r) { return json::parse(r.body, nullptr, false); }

  static testdb::World* world_;
  static db::Pool* pool_;
};
testdb::World* RestApp::world_ = nullptr;
db::Pool* RestApp::pool_ = nullptr;

TEST_F(RestApp, SignedInUserReadsOwnProfileWithRoleAndSchool) {
  // This Accept type asks for one object instead of an array, which is why the answer is indexed
  // by field name straight away.
  auto r = send("GET", "/users",
                "select=is_super_admin,school_id,email,first_name,last_name,role:roles(name),school:schools(name)"
                "&auth_id=eq." + world_->auth["a_admin"] + "&deleted_at=is.null",
                as("a_admin"), {{"Accept", "application/vnd.pgrst.object+json"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto u = parsed(r);
  EXPECT_EQ(u["school"]["name"], "Școala A");
  EXPECT_TRUE(u["role"].is_object()) << r.body;
}

TEST_F(RestApp, EnrolmentWithItsFiveEmbedsAndTheGroupsSeries) {
  std::string school = world_->schools["A"];
  auto student = send("GET", "/students", "select=id&school_id=eq." + school, as("a_admin"));
  ASSERT_EQ(student.status, 200) << student.body;
  ASSERT_EQ(parsed(student).size(), 1u);
  std::string id = parsed(student)[0]["id"];
  // Instructors and vehicles are each reached twice from an enrolment, through different foreign
  // keys. The constraint name after '!' picks the key, and the alias before ':' keeps the two
  // results apart.
  auto r = send("GET", "/student_enrollments",
                "select=*,category:categories(*),instructor:instructors!student_enrollments_instructor_id_fkey(*),"
                "professor:instructors!student_enrollments_professor_id_fkey(*),"
                "vehicle:vehicles!student_enrollments_vehicle_id_fkey(*),"
                "trailer:vehicles!student_enrollments_trailer_id_fkey(*),group:groups(*,series:series(*))"
                "&student_id=eq." + id + "&school_id=eq." + school +
                "&deleted_at=is.null&order=enrollment_date.desc,created_at.desc",
                as("a_admin"));
  ASSERT_EQ(r.status, 200) << r.body;
  auto e = parsed(r);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["category"]["code"], "B");
  EXPECT_EQ(e[0]["instructor"]["last_name"], "Popescu");
  EXPECT_EQ(e[0]["vehicle"]["registration_number"], "B-100-ABC");
  EXPECT_TRUE(e[0]["trailer"].is_null());
  EXPECT_EQ(e[0]["group"]["series"]["name"], "Seria 1");
}

TEST_F(RestApp, InvoicesWithTwoLevelEmbeddedFiltersAndTenantIsolation) {
  std::string school = world_->schools["A"];
  // A prefix says which level a filter works on: schedules.deleted_at thins the instalments,
  // schedules.payments.voided_at the payments inside them. Neither embed is !inner, so an invoice
  // stays even if its lists end up empty.
  std::string q = "select=*,student:students!student_invoices_student_id_fkey(id,first_name,last_name,cnp),"
                  "payment_preset:payment_presets(id,name),schedules:payment_schedule(id,installment_number,amount,"
                  "due_date,paid_amount,paid_date,status,payments(payment_method))&school_id=eq." + school +
                  "&deleted_at=is.null&schedules.deleted_at=is.null&schedules.payments.deleted_at=is.null"
                  "&schedules.payments.voided_at=is.null&order=created_at.desc";
  auto r = send("GET", "/student_invoices", q, as("a_admin"));
  ASSERT_EQ(r.status, 200) << r.body;
  auto inv = parsed(r);
  ASSERT_EQ(inv.size(), 1u);
  EXPECT_EQ(inv[0]["student"]["first_name"], "Ana");
  EXPECT_EQ(inv[0]["schedules"].size(), 2u);
  // school B's administrator asking for school A's invoices sees nothing
  auto other = send("GET", "/student_invoices", q, as("b_admin"));
  ASSERT_EQ(other.status, 200) << other.body;
  EXPECT_EQ(parsed(other), json::array());
}

TEST_F(RestApp, OutstandingInstalmentsThroughAnInnerEmbed) {
  std::string school = world_->schools["A"];
  // The two status filters share a key and must both hold, so the second may not replace the
  // first. With !inner, an instalment whose invoice is deleted drops out as well.
  auto r = send("GET", "/payment_schedule",
                "select=id,installment_number,amount,paid_amount,due_date,status,student_invoices!inner(student_id)"
                "&school_id=eq." + school + "&deleted_at=is.null&student_invoices.deleted_at=is.null"
                "&status=neq.paid&status=neq.cancelled&order=due_date.asc",
                as("a_admin"), {{"Prefer", "count=exact"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto rows = parsed(r);
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows[0]["student_invoices"].is_object());
}

TEST_F(RestApp, TemplatesOfTheSchoolOrShared) {
  std::string school = world_->schools["A"];
  auto r = send("GET", "/document_templates",
                "select=*,template_type:document_template_types(name,description,display_context)"
                "&or=(school_id.is.null,school_id.eq." + school + ")&is_active=eq.true&deleted_at=is.null"
                "&order=display_order.asc",
                as("a_admin"));
  ASSERT_EQ(r.status, 200) << r.body;
  // The loop alone would pass on an empty list or on shared templates only, so at least one
  // template of the school itself is demanded.
  bool own = false;
  for (const auto& t : parsed(r)) {
    EXPECT_TRUE(t["school_id"].is_null() || t["school_id"] == school);
    own = own || t["school_id"] == school;
  }
  EXPECT_TRUE(own);
}

TEST_F(RestApp, PaymentTotalsProcedureAsASingleObject) {
  auto r = send("POST", "/rpc/get_school_payment_totals", "", as("a_admin"),
                {{"Accept", "application/vnd.pgrst.object+json"}},
                json{{"p_school_id", world_->schools["A"]}, {"p_today", "2025-02-15"}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  auto t = parsed(r);
  ASSERT_TRUE(t.is_object()) << r.body;
  EXPECT_TRUE(t.contains("outstanding"));
  // the other school's totals are refused by the procedure itself
  auto refused = send("POST", "/rpc/get_school_payment_totals", "", as("b_admin"), {},
                      json{{"p_school_id", world_->schools["A"]}, {"p_today", "2025-02-15"}}.dump());
  EXPECT_GE(refused.status, 400) << refused.body;
}

TEST_F(RestApp, HeadCountOfActiveStudents) {
  auto r = send("HEAD", "/students", "school_id=eq." + world_->schools["A"] + "&status=eq.active", as("a_admin"),
                {{"Prefer", "count=exact"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  auto range = r.headers.find("Content-Range");
  ASSERT_NE(range, r.headers.end());
  // Only the part from the slash on is compared, the total: a value such as 0-0/1 gives /1. The
  // range before it is left open.
  EXPECT_EQ(range->second.substr(range->second.find('/')), "/1");
}

}  // namespace
}  // namespace tarvelin
