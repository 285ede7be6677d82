/*
 * Answers the request in stages: identify the caller, check the body's fields, check the caller's
 * rights and the school, role and email against the database, then write both rows. The first
 * failed stage returns its refusal, so neither row is written until the checks have passed. The
 * statements here share one connection, and both inserts stand between begin and commit.
 */
#include "functions/create_school_user.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "auth/caller.hpp"
#include "auth/db_util.hpp"
#include "auth/password.hpp"
#include "http/util.hpp"

namespace tarvelin::functions {

using nlohmann::json;

namespace {

http::Response refuse(int status, std::string message) {
  return http::json_response(status, {{"error", std::move(message)}});
}

// A missing key, a value that is not a string and a text of blanks all give an empty string, so
// one check covers them. e is the position of the last kept character, hence the + 1: " ab " has b
// = 1 and e = 2, giving 2 characters.
std::string text(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return {};
  std::string v = it->get<std::string>();
  auto b = v.find_first_not_of(" \t\r\n");
  auto e = v.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
}

http::Response server_error() {
  return refuse(500, "Eroare internă a serverului. Vă rugăm să încercați din nou.");
}

}  // namespace

http::Response create_school_user(const http::Request& request, db::Pool& pool, auth::AuthService& auth_service) {
  if (request.method != "POST") return refuse(405, "Metodă nepermisă.");
  auto caller = auth::identify(request, auth_service.options().auth);
  if (!caller) return refuse(401, "Sesiune invalidă sau expirată. Autentificați-vă din nou.");
  auto sub_it = caller->claims.find("sub");
  std::string caller_sub = sub_it != caller->claims.end() && sub_it->is_string() ? sub_it->get<std::string>() : "";
  // The sub is cast to uuid in the query below; checked here, a malformed one answers 401 instead
  // of failing there as a 500.
  if (caller->role != "authenticated" || !http::is_uuid(caller_sub))
    return refuse(401, "Trebuie să fiți autentificat pentru a crea utilizatori.");

  auto body = http::parse_json_object(request.body);
  if (!body) return refuse(400, "Cerere invalidă: corpul trebuie să fie un obiect JSON.");
  std::string school_id = text(*body, "school_id");
  std::string first_name = text(*body, "first_name");
  std::string last_name = text(*body, "last_name");
  std::string phone = text(*body, "phone");
  std::string role_id = text(*body, "role_id");
  // Read without text() so that blanks at either end stay part of the password.
  std::string password = body->contains("password") && (*body)["password"].is_string()
                             ? (*body)["password"].get<std::string>() : std::string();
  auto email = auth::normalize_email(text(*body, "email"));

  if (!http::is_uuid(school_id)) return refuse(400, "Școala lipsește sau nu este validă.");
  if (!email) return refuse(400, "Adresa de email nu este validă.");
  if (password.size() < auth::kMinPasswordChars) return refuse(400, auth::kPasswordTooShort);
  if (password.size() > 1024) return refuse(400, "Parola este prea lungă.");
  if (first_name.empty() || last_name.empty()) return refuse(400, "Numele și prenumele sunt obligatorii.");
  if (!http::is_uuid(role_id)) return refuse(400, "Rolul lipsește sau nu este valid.");

  // Taken only after the body has passed its checks, so a malformed request does not occupy a
  // connection.
  auto conn = pool.acquire();
  if (!conn) return server_error();

  // The caller's own live account decides: super administrator, or the school's administrator.
  auto who = (*conn)->exec(
      "select u.is_super_admin, u.school_id::text, lower(coalesce(r.name, '')) from public.users u "
      "left join public.roles r on r.id = u.role_id where u.auth_id = $1::uuid and u.deleted_at is null",
      {caller_sub});
  if (!who) return server_error();
  if (who->rows.empty()) return refuse(403, "Contul dumneavoastră nu are acces la această școală.");
  // The left join keeps a caller without a role, whose role name is then empty, so a super
  // administrator needs none. Booleans arrive as PostgreSQL's text, "t" for true.
  bool super_admin = who->rows[0][0] == "t";
  std::string role_name = who->rows[0][2].value_or("");
  // A null school_id equals no text, so a caller tied to no school passes only as super
  // administrator.
  bool school_admin = who->rows[0][1] == school_id && (role_name == "admin" || role_name == "administrator");
  if (!super_admin && !school_admin)
    return refuse(403, "Doar administratorul școlii poate crea utilizatori pentru această școală.");

  auto school = (*conn)->exec("select 1 from public.schools where id = $1::uuid and deleted_at is null", {school_id});
  if (!school) return server_error();
  if (school->rows.empty()) return refuse(404, "Școala nu a fost găsită.");
  auto role = (*conn)->exec("select 1 from public.roles where id = $1::uuid and school_id = $2::uuid",
                            {role_id, school_id});
  if (!role) return server_error();
  if (role->rows.empty()) return refuse(400, "Rolul ales nu aparține acestei școli.");
  // Answers the usual duplicate early; an account added after this query is still caught through
  // the errors of the two inserts below.
  auto taken = (*conn)->exec("select 1 from auth.users where lower(email) = lower($1)", {*email});
  if (!taken) return server_error();
  if (!taken->rows.empty()) return refuse(409, "Există deja un cont cu această adresă de email.");

  auth::Txn tx(**conn);
  // The claims set next are limited to the current transaction by set_config's third argument.
  // Without an open one they would be gone before the inserts; with it, a later user of the pooled
  // connection does not inherit them.
  if (!tx.begin()) return server_error();
  // Stamps and audit triggers see the acting administrator.
  if (auto acting = (*conn)->exec(
          "select set_config('request.jwt.claims', $1, true), set_config('request.jwt.claim.sub', $2, true)",
          {caller->claims.dump(), caller_sub});
      !acting)
    return server_error();
  json meta = {{"first_name", first_name}, {"last_name", last_name}, {"school_id", school_id}};
  auto user_id = auth_service.create_user(**conn, *email, password, meta);
  if (!user_id) {
    if (user_id.error().code == "user_already_exists")
      return refuse(409, "Există deja un cont cu această adresă de email.");
    return server_error();
  }
  auto row = (*conn)->exec(
      "insert into public.users (auth_id, school_id, email, first_name, last_name, phone, role_id) "
      "values ($1::uuid, $2::uuid, lower($3), $4, $5, $6, $7::uuid) "
      "returning json_build_object('id', id, 'auth_id', auth_id, 'school_id', school_id, 'email', email, "
      "'first_name', first_name, 'last_name', last_name, 'phone', phone, 'role_id', role_id)::text",
      {*user_id, school_id, *email, first_name, last_name, phone.empty() ? db::Value() : db::Value(phone), role_id});
  if (!row) {
    // 23505 is PostgreSQL's unique violation. Returning here skips the commit that would keep the
    // auth user.
    if (row.error().sqlstate == "23505") return refuse(409, "Există deja un cont cu această adresă de email.");
    return server_error();
  }
  if (!tx.commit()) return server_error();
  // The account is committed by now, so a result that does not parse must not throw. It becomes an
  // empty object, because value() below needs an object to fall back to the email.
  json app_user = json::parse(row->rows[0][0].value_or("{}"), nullptr, false);
  if (!app_user.is_object()) app_user = json::object();
  return http::json_response(200, {{"success", true},
                                   {"user", {{"id", *user_id}, {"email", app_user.value("email", *email)}}},
                                   {"app_user", app_user}});
}

}  // namespace tarvelin::functions
