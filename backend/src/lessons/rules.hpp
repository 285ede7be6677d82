#pragma once
// The rules about lessons the database, the back end and the window share
// (config/lesson-rules.json, compiled in): the theory subjects, the statuses, the lengths a lesson
// may have and the day names. The database's functions and checks built on them are made from the
// same file when the back end starts (put_lesson_rules).
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/pg.hpp"

namespace tarvelin::lessons {

struct Named {
  std::string key;
  std::string label;
};

struct Status {
  std::string key;
  std::string label;
  bool busy = false;  // the lesson takes its teacher's, vehicle's and student's time
};

struct Day {
  std::string key;    // "monday", as in the opening hours
  std::string short_name;  // "lun", as in the messages about a lesson's time
  std::string name;   // "Luni"
};

struct LessonRules {
  std::vector<Named> subjects;
  std::vector<Status> statuses;
  std::vector<std::string> session_statuses;
  double shortest_hours = 0;
  double longest_hours = 0;
  double step_hours = 0;
  std::string step_words;
  std::vector<Day> days;  // from Monday
};

// The file as compiled in, without its note.
[[nodiscard]] const nlohmann::json& lesson_rules_json();
// The same, read into its parts; the build refuses a file that is not of this form.
[[nodiscard]] const LessonRules& lesson_rules();
// The rules read from a file's text; an error names what is missing.
[[nodiscard]] std::expected<LessonRules, std::string> read_lesson_rules(const nlohmann::json& file);

// A subject's label ("Legislație rutieră"); empty for a key the rules do not name.
[[nodiscard]] std::string subject_label(std::string_view key);

// Makes the database's lesson functions and checks from the rules; true when they changed. A
// database older than the rules' functions is left alone (false).
[[nodiscard]] std::expected<bool, std::string> put_lesson_rules(db::Connection& conn);

}  // namespace tarvelin::lessons
