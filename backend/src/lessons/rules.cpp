/*
 * Reads the lesson rules compiled into the program, checks their form and hands them to callers
 * and to the database. The embedded text is parsed once into JSON, and that JSON is read once into
 * the typed rules; both results live in function-local statics, so the references handed out stay
 * valid while the program runs. Reading stops at the first fault and returns its message instead
 * of partly filled rules. The database is given the JSON form, not the typed one.
 */
#include "lessons/rules.hpp"

#include <stdexcept>

namespace tarvelin::lessons {

namespace {

// The included file is pasted between '=' and ';', so it has to hold a string literal.
constexpr std::string_view kFileText =
#include "lesson_rules.inc"
    ;

std::expected<std::string, std::string> text_of(const nlohmann::json& j, const char* member, const std::string& where) {
  // The order matters: operator[] on a const object needs an existing key, and get needs a string.
  // An empty string is refused like an absent member.
  if (!j.is_object() || !j.contains(member) || !j[member].is_string() || j[member].get<std::string>().empty())
    return std::unexpected(where + " has no " + member);
  return j[member].get<std::string>();
}

std::expected<double, std::string> hours_of(const nlohmann::json& lengths, const char* member) {
  if (!lengths.is_object() || !lengths.contains(member) || !lengths[member].is_number())
    return std::unexpected(std::string("lengths has no number ") + member);
  return lengths[member].get<double>();
}

// One entry of a list of keys with their labels (a subject, a status).
std::expected<Named, std::string> named_of(const nlohmann::json& item, const std::string& where) {
  auto key = text_of(item, "key", where);
  auto label = text_of(item, "label", where);
  // Both texts are read before either is judged; when both fail, the key's error is the one
  // reported.
  if (!key || !label) return std::unexpected(key ? label.error() : key.error());
  return Named{*key, *label};
}

}  // namespace

std::expected<LessonRules, std::string> read_lesson_rules(const nlohmann::json& file) {
  LessonRules r;
  // Returns a pointer into file instead of a copy, hence the double dereference in the loops
  // below. An empty array counts as missing.
  auto list = [&](const char* member) -> std::expected<const nlohmann::json*, std::string> {
    if (!file.is_object() || !file.contains(member) || !file[member].is_array() || file[member].empty())
      return std::unexpected(std::string("the rules have no list ") + member);
    return &file[member];
  };
  auto subjects = list("subjects");
  if (!subjects) return std::unexpected(subjects.error());
  for (const auto& s : **subjects) {
    auto subject = named_of(s, "a subject");
    if (!subject) return std::unexpected(subject.error());
    r.subjects.push_back(*subject);
  }
  auto statuses = list("statuses");
  if (!statuses) return std::unexpected(statuses.error());
  for (const auto& s : **statuses) {
    auto status = named_of(s, "a status");
    if (!status) return std::unexpected(status.error());
    // status->key is already read here, so the message can name the entry at fault.
    if (!s.contains("busy") || !s["busy"].is_boolean()) return std::unexpected("status " + status->key + " does not say busy");
    r.statuses.push_back({status->key, status->label, s["busy"].get<bool>()});
  }
  auto sessions = list("session_statuses");
  if (!sessions) return std::unexpected(sessions.error());
  for (const auto& s : **sessions) {
    if (!s.is_string()) return std::unexpected("a session status is not a key");
    r.session_statuses.push_back(s.get<std::string>());
  }
  // Without "lengths" this is a null value, which the readers below refuse because it is no
  // object; the message then names shortest_hours first.
  const nlohmann::json& lengths = file.contains("lengths") ? file["lengths"] : nlohmann::json();
  auto shortest = hours_of(lengths, "shortest_hours");
  auto longest = hours_of(lengths, "longest_hours");
  auto step = hours_of(lengths, "step_hours");
  auto words = text_of(lengths, "step_words", "lengths");
  if (!shortest) return std::unexpected(shortest.error());
  if (!longest) return std::unexpected(longest.error());
  if (!step) return std::unexpected(step.error());
  if (!words) return std::unexpected(words.error());
  r.shortest_hours = *shortest;
  r.longest_hours = *longest;
  r.step_hours = *step;
  r.step_words = *words;
  auto days = list("days");
  if (!days) return std::unexpected(days.error());
  for (const auto& d : **days) {
    auto key = text_of(d, "key", "a day");
    auto short_name = text_of(d, "short", "a day");
    auto name = text_of(d, "name", "a day");
    if (!key || !short_name || !name) return std::unexpected(!key ? key.error() : !short_name ? short_name.error() : name.error());
    r.days.push_back({*key, *short_name, *name});
  }
  // Only the number of days is checked; their order is taken as the file gives it.
  if (r.days.size() != 7) return std::unexpected("the rules do not name the seven days");
  return r;
}

const nlohmann::json& lesson_rules_json() {
  // Initialised on the first call, once even with several threads. The note is erased here, so
  // neither the typed rules nor the database receive it.
  static const nlohmann::json rules = [] {
    nlohmann::json j = nlohmann::json::parse(kFileText);
    j.erase("about");
    return j;
  }();
  return rules;
}

const LessonRules& lesson_rules() {
  static const LessonRules rules = [] {
    auto r = read_lesson_rules(lesson_rules_json());
    // Rules of the wrong form are a programming error, not a condition callers handle, so this
    // throws instead of returning an error.
    if (!r) throw std::logic_error("config/lesson-rules.json: " + r.error());
    return *r;
  }();
  return rules;
}

std::string subject_label(std::string_view key) {
  for (const auto& s : lesson_rules().subjects)
    if (s.key == key) return s.label;
  return {};
}

std::expected<bool, std::string> put_lesson_rules(db::Connection& conn) {
  // to_regprocedure yields null for an unknown function where a direct call would raise an error,
  // so an older database can be told from a failing one.
  auto present = conn.exec("select to_regprocedure('private.put_lesson_rules(jsonb, boolean)') is not null");
  if (!present) return std::unexpected(present.error().message);
  if (present->rows.empty() || present->rows[0][0] != "t") return false;
  // Only the jsonb argument is passed; the boolean in the signature is left to the function's
  // default.
  auto put = conn.exec("select private.put_lesson_rules($1::jsonb)", {lesson_rules_json().dump()});
  if (!put) return std::unexpected(put.error().message);
  return !put->rows.empty() && put->rows[0][0] == "t";
}

}  // namespace tarvelin::lessons
