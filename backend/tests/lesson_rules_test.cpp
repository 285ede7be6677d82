// The rules about lessons in their one file: the back end is built with the file as it stands, the
// database holds what the back end handed it (every function and table check made from it), and a
// changed or broken file is made again or refused whole.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cluster/migrate.hpp"
#include "db_fixture.hpp"
#include "lessons/rules.hpp"

using namespace tarvelin;

namespace {

// The path climbs two folders from the SQL folder to reach config. "about" is dropped because the
// rules the back end holds are compared without it. If the file can't be opened, the text stays
// empty and the parse throws, which fails the calling test. The result is returned by value, so a
// caller may spoil its copy freely.
nlohmann::json file_as_it_stands() {
  std::ifstream in(std::string(TARVELIN_SQL_DIR) + "/../../config/lesson-rules.json");
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json j = nlohmann::json::parse(text.str());
  j.erase("about");
  return j;
}

// The lengths a lesson may have, from the rules.
std::vector<double> lengths_of(const lessons::LessonRules& r) {
  std::vector<double> out;
  // The small margin keeps the longest length in the list when repeated adding lands a hair above
  // it. From 0.5 to 4 by 0.5 this gives eight lengths. The step must be above zero, or the loop
  // would not end.
  for (double h = r.shortest_hours; h <= r.longest_hours + 1e-9; h += r.step_hours) out.push_back(h);
  return out;
}

// Files that lack a part, each with what is wrong.
std::vector<std::pair<std::string, std::function<void(nlohmann::json&)>>> broken_files() {
  // Each entry spoils the JSON it is given in place, so it needs a fresh copy. The positions used
  // (subject 1, status 0, day 6) rely on the real file having at least two subjects and seven
  // days. The same list is tried on the back end's reader and on the database function, so both
  // must refuse the same faults.
  return {
      {"no subjects", [](nlohmann::json& j) { j["subjects"] = nlohmann::json::array(); }},
      {"a subject without a label", [](nlohmann::json& j) { j["subjects"][1].erase("label"); }},
      {"a status that does not say busy", [](nlohmann::json& j) { j["statuses"][0].erase("busy"); }},
      {"six days", [](nlohmann::json& j) { j["days"].erase(6); }},
      {"lengths without a step", [](nlohmann::json& j) { j["lengths"].erase("step_hours"); }},
      {"statuses that are not a list", [](nlohmann::json& j) { j["statuses"] = "planned"; }},
  };
}

}  // namespace

TEST(LessonRulesFile, TheBackEndIsBuiltWithTheFileAsItStands) {
  EXPECT_EQ(lessons::lesson_rules_json(), file_as_it_stands());
  const auto& r = lessons::lesson_rules();
  // Comparing doubles exactly works here because multiples of 0.5 have an exact binary form.
  EXPECT_EQ(lengths_of(r), (std::vector<double>{0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4}));
  // the calendar's labels
  EXPECT_EQ(lessons::subject_label("first_aid"), "Prim ajutor");
  // A key that is not in the rules gives an empty label rather than an error.
  EXPECT_EQ(lessons::subject_label("night_driving"), "");
}

TEST(LessonRulesFile, AFileLackingAPartIsRefused) {
  for (const auto& [what, spoil] : broken_files()) {
    // Read anew for each case, so that one fault does not carry over into the next.
    nlohmann::json j = file_as_it_stands();
    spoil(j);
    EXPECT_FALSE(lessons::read_lesson_rules(j)) << what;
  }
}

// The test framework builds a new fixture for each test, so the rules one test changes are not
// seen by another.
class LessonRulesInTheDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    TARVELIN_MIGRATED_SCRATCH(db_, conn_);
  }

  std::string scalar(const std::string& sql, const db::Params& params = {}) {
    auto res = conn_->exec(sql, params);
    EXPECT_TRUE(res && !res->rows.empty()) << sql << ": " << (res ? "" : res.error().message);
    return res && !res->rows.empty() ? res->rows[0][0].value_or("<null>") : "<none>";
  }

  // What the database says of each subject, status, length and day, as one text to compare.
  std::string database_view() {
    // The probes include keys outside the rules ('night_driving', 'late', the empty string) and
    // quarter hours from 0.25 to 5, so both the limits and the step show. A status reads as
    // known/busy/allowed for a session. concat_ws skips a null part, so a broken one shows as
    // missing text. The checks are sorted by name, which puts those of lesson_sessions before
    // those of lessons.
    return scalar(
        "select concat_ws(' | ',"
        " (select string_agg(k || '=' || private.lesson_subject_known(k), ',') from unnest(array['road_law', 'specific_law', "
        "   'defensive_driving', 'first_aid', 'vehicle_knowledge', 'night_driving', '']) k),"
        " (select string_agg(k || '=' || private.lesson_status_known(k) || '/' || private.lesson_status_busy(k) || '/' "
        "   || private.lesson_session_status_known(k), ',') from unnest(array['planned', 'held', 'missed', 'cancelled', 'late']) k),"
        " (select string_agg(h::text, ',' order by h) from generate_series(0.25, 5, 0.25) h where private.lesson_duration_valid(h)),"
        " private.lesson_duration_message(),"
        " (select string_agg(private.lesson_day_short(d), ',' order by d) from generate_series(0, 6) d),"
        " (select string_agg(pg_get_constraintdef(c.oid), '; ' order by c.conname) from pg_constraint c"
        "   where c.conname in ('lessons_subject_known', 'lessons_status_known', 'lesson_sessions_subject_known', "
        "                       'lesson_sessions_status_known')))");
  }

  // Declared before conn_, so that the connection is destroyed first and the database object
  // outlives it.
  std::unique_ptr<testdb::ScratchDatabase> db_;
  std::unique_ptr<db::Connection> conn_;
};

TEST_F(LessonRulesInTheDatabase, TheDatabaseHoldsTheRulesTheBackEndHandedIt) {
  // Both sides are compared as parsed JSON, so key order and spacing in the stored text don't
  // matter.
  EXPECT_EQ(nlohmann::json::parse(scalar("select private.lesson_rules()::text")), lessons::lesson_rules_json());
  auto again = lessons::put_lesson_rules(*conn_);
  ASSERT_TRUE(again) << again.error();
  // False means nothing was remade: the database already held these very rules.
  EXPECT_FALSE(*again);
  EXPECT_EQ(database_view(),
            "road_law=true,specific_law=true,defensive_driving=true,first_aid=true,vehicle_knowledge=true,"
            "night_driving=false,=false"
            " | planned=true/true/true,held=true/true/true,missed=true/false/false,cancelled=true/false/true,"
            "late=false/false/false"
            " | 0.50,1.00,1.50,2.00,2.50,3.00,3.50,4.00"
            " | Durata lecției trebuie să fie între 0,5 și 4 ore, în jumătăți de oră."
            " | dum,lun,mar,mie,joi,vin,sâm"
            " | CHECK ((status = ANY (ARRAY['planned'::text, 'held'::text, 'cancelled'::text])));"
            " CHECK ((subject = ANY (ARRAY['road_law'::text, 'specific_law'::text, 'defensive_driving'::text, "
            "'first_aid'::text, 'vehicle_knowledge'::text])));"
            " CHECK ((status = ANY (ARRAY['planned'::text, 'held'::text, 'missed'::text, 'cancelled'::text])));"
            " CHECK (((subject IS NULL) OR (subject = ANY (ARRAY['road_law'::text, 'specific_law'::text, "
            "'defensive_driving'::text, 'first_aid'::text, 'vehicle_knowledge'::text]))))");
}

TEST_F(LessonRulesInTheDatabase, AChangedFileRemakesEveryRuleAndTheBuildsOwnPutsThemBack) {
  const std::string before = database_view();
  nlohmann::json j = lessons::lesson_rules_json();
  j["subjects"].push_back({{"key", "night_driving"}, {"label", "Conducere pe timp de noapte"}});
  // Status 1 is "held": it stays known and allowed for a session but no longer counts as busy, so
  // its text goes from true/true/true to true/false/true.
  j["statuses"][1]["busy"] = false;
  j["session_statuses"] = {"held", "cancelled"};
  // With a step of 1 from 1 to 3, the quarter-hour probes that remain valid are 1.00, 2.00 and
  // 3.00; 1.50 is now refused.
  j["lengths"] = {{"shortest_hours", 1}, {"longest_hours", 3}, {"step_hours", 1}, {"step_words", "în ore întregi"}};
  j["days"][6]["short"] = "du";
  // The SQL function is called directly because the C++ one hands over the built-in rules. The "t"
  // is PostgreSQL's text for true: something changed.
  EXPECT_EQ(scalar("select private.put_lesson_rules($1::jsonb)", {j.dump()}), "t");
  const std::string changed = database_view();
  for (const char* part : {"night_driving=true", "held=true/false/true", "planned=true/true/false", " | 1.00,2.00,3.00 | ",
                           "între 1 și 3 ore, în ore întregi.", "du,lun,", "'vehicle_knowledge'::text, 'night_driving'::text]))))",
                           "CHECK ((status = ANY (ARRAY['held'::text, 'cancelled'::text])))"})
    EXPECT_NE(changed.find(part), std::string::npos) << part << " in " << changed;

  // The stored rules now differ from the built-in ones, so this call must report a change and
  // restore the functions and table checks alike.
  auto back = lessons::put_lesson_rules(*conn_);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back);
  EXPECT_EQ(database_view(), before);
}

TEST_F(LessonRulesInTheDatabase, ABrokenFileChangesNothing) {
  const std::string before = database_view();
  for (const auto& [what, spoil] : broken_files()) {
    nlohmann::json j = lessons::lesson_rules_json();
    spoil(j);
    // Run without scalar(), which would count the expected refusal as a test failure.
    auto put = conn_->exec("select private.put_lesson_rules($1::jsonb)", {j.dump()});
    EXPECT_FALSE(put) << what;
  }
  EXPECT_EQ(database_view(), before);
  // The view does not show the subjects' labels, so the stored rules are compared as well.
  EXPECT_EQ(nlohmann::json::parse(scalar("select private.lesson_rules()::text")), lessons::lesson_rules_json());
}
