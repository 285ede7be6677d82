// Coverage-guided fuzzing of the data interface's front half: one raw request (request line,
// headers, body) goes through what the back end does before PostgreSQL is asked — the body
// bounds, the caller's keys and token, the query and header parsers, the catalogue checks and
// the planner — against a small fixed catalogue in memory. Built only by scripts/fuzz.
//
// Input: "METHOD /rest/v1/PATH?QUERY\n", header lines "Name: value\n", an empty line, the body.
// "Authorization: Bearer @user" (or "@service") is replaced by a valid token for that role, so
// inputs can reach past the token check; any other value is checked as sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/caller.hpp"
#include "auth/jwt.hpp"
#include "http/limits.hpp"
#include "routes.hpp"
#include "http/types.hpp"
#include "rest/catalogue.hpp"
#include "rest/error.hpp"
#include "rest/rest.hpp"

using namespace tarvelin;

namespace {

rest::Column col(std::string name, std::string type, bool nullable = true, bool has_default = false) {
  return rest::Column{std::move(name), std::move(type), nullable, has_default};
}

rest::Table table(std::string name, std::vector<rest::Column> columns, bool is_view = false) {
  rest::Table t;
  t.schema = "public";
  t.name = std::move(name);
  t.is_view = is_view;
  t.columns = std::move(columns);
  if (!is_view) {
    t.primary_key = {"id"};
    t.unique_keys = {{"id"}};
  }
  return t;
}

rest::ForeignKey fk(std::string name, std::string from, std::string column, std::string to) {
  return rest::ForeignKey{std::move(name), "public", std::move(from), {std::move(column)}, "public", std::move(to), {"id"}};
}

rest::Function function(std::string name, std::vector<rest::FunctionArg> args) {
  rest::Function f;
  f.schema = "public";
  f.name = std::move(name);
  f.args = std::move(args);
  return f;
}

// A school's register in miniature: every kind of column, relationship and function the
// planner treats differently.
rest::Catalogue make_catalogue() {
  rest::Catalogue c;
  auto add = [&](rest::Table t) { c.tables[{t.schema, t.name}] = std::move(t); };
  add(table("schools", {col("id", "uuid", false, true), col("name", "text", false), col("cui", "text"),
                        col("settings", "jsonb"), col("created_at", "timestamp with time zone", false, true)}));
  add(table("students", {col("id", "uuid", false, true), col("school_id", "uuid", false), col("first_name", "text", false),
                         col("last_name", "text", false), col("cnp", "text"), col("birth_date", "date"),
                         col("tags", "text[]"), col("is_active", "boolean", false, true), col("balance", "numeric")}));
  add(table("series", {col("id", "uuid", false, true), col("school_id", "uuid", false), col("name", "text", false),
                       col("number", "integer", false)}));
  add(table("groups", {col("id", "uuid", false, true), col("series_id", "uuid", false), col("number", "integer", false)}));
  add(table("enrolments", {col("id", "uuid", false, true), col("student_id", "uuid", false), col("group_id", "uuid"),
                           col("instructor_id", "uuid"), col("price", "numeric", false), col("status", "text", false)}));
  add(table("instructors", {col("id", "uuid", false, true), col("school_id", "uuid", false), col("name", "text", false)}));
  auto& students = c.tables[{"public", "students"}];
  students.unique_keys.push_back({"school_id", "cnp"});
  add(table("student_overview", {col("id", "uuid"), col("school_id", "uuid"), col("full_name", "text")}, true));
  c.foreign_keys = {fk("students_school_id_fkey", "students", "school_id", "schools"),
                    fk("series_school_id_fkey", "series", "school_id", "schools"),
                    fk("groups_series_id_fkey", "groups", "series_id", "series"),
                    fk("enrolments_student_id_fkey", "enrolments", "student_id", "students"),
                    fk("enrolments_group_id_fkey", "enrolments", "group_id", "groups"),
                    fk("enrolments_instructor_id_fkey", "enrolments", "instructor_id", "instructors"),
                    fk("instructors_school_id_fkey", "instructors", "school_id", "schools")};
  auto add_fn = [&](rest::Function f) { c.functions.emplace(std::pair{f.schema, f.name}, std::move(f)); };
  add_fn(function("get_next_group_number", {{"p_series_id", "uuid", false, false, false}}));
  auto search = function("search_students", {{"p_school_id", "uuid", false, false, false},
                                             {"p_query", "text", false, false, false},
                                             {"p_limit", "integer", false, false, true}});
  search.returns_set = true;
  search.returns_table = std::pair<std::string, std::string>{"public", "students"};
  add_fn(search);
  auto totals = function("get_school_payment_totals", {{"p_school_id", "uuid", false, false, false}});
  totals.returns_set = true;
  totals.returns_composite = true;
  add_fn(totals);
  auto touch = function("mark_documents_seen", {{"p_ids", "uuid[]", true, false, false}});
  touch.returns_void = true;
  add_fn(touch);
  add_fn(function("import_students", {{"", "jsonb", false, true, false}}));
  return c;
}

struct World {
  rest::Catalogue catalogue = make_catalogue();
  auth::AuthSettings auth;
  http::RequestLimits limits;
  rest::RestSettings rest;
  std::string user_token, service_token;
  World() {
    auth.public_client_key = "anon-key";
    auth.service_role_key = "service-key";
    auth.jwt_secret = "0123456789abcdef0123456789abcdef";
    rest.max_rows = 1000;
    // Small enough that the size bounds are reached by inputs the fuzzer keeps.
    limits.rest_body_bytes = 64 * 1024;
    rest.max_query_bytes = 16 * 1024;
    const long long far = 4102444800;  // 2100-01-01
    user_token = auth::sign_hs256({{"sub", "7f1e7d6a-3c1b-4d7e-9a52-1f0c2b3a4d5e"}, {"role", "authenticated"},
                                   {"exp", far}},
                                  auth.jwt_secret);
    service_token = auth::sign_hs256({{"role", "service_role"}, {"exp", far}}, auth.jwt_secret);
  }
};

std::string_view next_line(std::string_view& rest) {
  auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

http::Request read_request(std::string_view input, const World& world) {
  http::Request r;
  std::string_view line = next_line(input);
  auto space = line.find(' ');
  r.method = std::string(line.substr(0, space));
  std::string_view target = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  auto q = target.find('?');
  r.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
  while (!input.empty()) {
    line = next_line(input);
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (value == "Bearer @user") r.headers.emplace(name, "Bearer " + world.user_token);
    else if (value == "Bearer @service") r.headers.emplace(name, "Bearer " + world.service_token);
    else r.headers.emplace(std::move(name), std::string(value));
  }
  r.body = std::string(input);
  if (!r.headers.count("apikey")) r.headers.emplace("apikey", "anon-key");
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const World world;
  const http::Request request = read_request(std::string_view(reinterpret_cast<const char*>(data), size), world);
  std::string_view path = request.path;
  if (path.rfind("/rest/v1", 0) == 0) path.remove_prefix(8);

  if (auto refused = routes::refuse_json_body(routes::JsonRoute::Rest, request, world.limits)) return 0;
  auto caller = auth::identify(request, world.auth);
  if (!caller) return 0;
  rest::CatalogueSource catalogue = [&](bool) -> std::expected<const rest::Catalogue*, rest::ApiError> {
    return &world.catalogue;
  };
  auto planned = rest::plan_request(request, path, caller->role, catalogue, world.rest);
  if (!planned) {
    // The refusal is answered too: its texts carry pieces of the request.
    auto answer = rest::error_response(planned.error(), request.method == "HEAD");
    if (answer.status < 400) std::abort();
    return 0;
  }
  // libpq sends the statement as a C string: a NUL inside it would cut the statement short.
  if (planned->statement.sql.find('\0') != std::string::npos) std::abort();
  return 0;
}
