#include "auth/service.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <sodium.h>

#include "auth/characters.hpp"
#include "auth/db_util.hpp"
#include "auth/jwt.hpp"
#include "auth/password.hpp"
#include "http/util.hpp"
#include "ignore.hpp"

namespace tarvelin::auth {

using nlohmann::json;

namespace {

constexpr const char* kApiVersion = "2024-01-01";

#define TS(col) "to_char(" col " at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')"

// The user object as the hosted service shapes it; never includes the password hash.
constexpr const char* kUserJsonSql =
    "select json_build_object("
    "'id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', u.email, "
    "'email_confirmed_at', " TS("u.email_confirmed_at") ", 'phone', '', "
    "'confirmed_at', " TS("coalesce(u.confirmed_at, u.email_confirmed_at)") ", "
    "'last_sign_in_at', " TS("u.last_sign_in_at") ", 'recovery_sent_at', " TS("u.recovery_sent_at") ", "
    "'app_metadata', coalesce(u.raw_app_meta_data, '{}'::jsonb), "
    "'user_metadata', coalesce(u.raw_user_meta_data, '{}'::jsonb), "
    "'identities', json_build_array(json_build_object("
    "  'identity_id', u.id, 'id', u.id, 'user_id', u.id, 'provider', 'email', 'email', u.email, "
    "  'identity_data', json_build_object('email', u.email, 'email_verified', true, 'phone_verified', false, 'sub', u.id), "
    "  'last_sign_in_at', " TS("u.last_sign_in_at") ", 'created_at', " TS("u.created_at") ", "
    "  'updated_at', " TS("u.updated_at") ")), "
    "'created_at', " TS("u.created_at") ", 'updated_at', " TS("u.updated_at") ", 'is_anonymous', false)::text "
    "from auth.users u where u.id = $1::uuid";

http::Response failure(const AuthFailure& f, json extra = json::object()) {
  json body = {{"code", f.code}, {"message", f.message}};
  if (f.code == "weak_password" && !extra.contains("weak_password"))
    body["weak_password"] = {{"reasons", json::array({"length"})}};
  for (auto& [k, v] : extra.items()) body[k] = v;
  auto r = http::json_response(f.status, body);
  r.headers.emplace("x-sb-error-code", f.code);
  return r;
}

http::Response failure(int status, std::string code, std::string message) {
  return failure(AuthFailure{status, std::move(code), std::move(message)});
}

http::Response db_failure(const db::PgError& e) {
  return failure(500, "unexpected_failure", "Database error: " + e.message);
}

std::string str_field(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const AuthFailure kInvalidCredentials{400, "invalid_credentials", "Invalid login credentials"};
const AuthFailure kDeactivated{400, "user_banned",
                               "Contul a fost dezactivat. Contactați administratorul școlii."};
const AuthFailure kBanned{400, "user_banned", "User is banned"};
// A sign-in whose address matches no account and could not be one: its form is refused, not the
// password.
const AuthFailure kHiddenCharacter{400, "validation_failed",
                                   "Adresa de email conține un caracter care nu se vede (de exemplu un spațiu de "
                                   "lățime zero). Scrieți adresa din nou, fără el."};
const AuthFailure kAddressForm{400, "validation_failed", "Adresa de email nu este validă."};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The account stored with the address typed at sign-in or reset. An address taken before today's
// rule keeps signing in as it is stored; one the upgrade repaired signs in as it now shows.
[[nodiscard]] std::expected<std::optional<std::vector<db::Value>>, db::PgError> find_account(
    db::Connection& conn, std::string_view typed, const std::string& columns) {
  auto res = conn.exec("select " + columns + " from auth.users where lower(email) = lower($1)",
                       {std::string(trimmed(typed))});
  if (!res) return std::unexpected(res.error());
  if (res->rows.empty()) return std::nullopt;
  return std::move(res->rows[0]);
}

// Text that cannot be any stored address: not UTF-8, a NUL byte, longer than an address may be.
bool never_an_address(std::string_view typed) {
  return typed.size() > 254 || typed.find('\0') != std::string_view::npos || !decode_utf8(typed);
}

// Why an address that matches no account is refused for its form, or nullopt when it has one.
std::optional<AuthFailure> address_form_failure(std::string_view typed) {
  if (normalize_email(typed)) return std::nullopt;
  auto decoded = decode_utf8(trimmed(typed));
  if (decoded)
    for (char32_t c : *decoded)
      if (invisible(c)) return kHiddenCharacter;
  return kAddressForm;
}

// ASCII only: for scheme names, header names and host names, never for an address.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

namespace {

// False for text that is not well-formed UTF-8 or that carries a character that does not show,
// or shows as a plain blank (the one list of characters.hpp): an address carrying one looks the
// same as the address without it, so it could pass for another account's.
bool visible_utf8(std::string_view s) {
  auto decoded = decode_utf8(s);
  if (!decoded) return false;
  for (char32_t c : *decoded)
    if (invisible(c)) return false;
  return true;
}

}  // namespace

std::optional<std::string> normalize_email(std::string_view email) {
  while (!email.empty() && std::isspace(static_cast<unsigned char>(email.front()))) email.remove_prefix(1);
  while (!email.empty() && std::isspace(static_cast<unsigned char>(email.back()))) email.remove_suffix(1);
  if (email.empty() || email.size() > 254) return std::nullopt;
  auto at = email.find('@');
  if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return std::nullopt;
  std::string_view domain = email.substr(at + 1);
  auto dot = domain.rfind('.');
  if (domain.empty() || dot == std::string_view::npos || dot == 0 || dot + 1 >= domain.size()) return std::nullopt;
  if (domain.find("..") != std::string_view::npos) return std::nullopt;
  for (unsigned char c : email)
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' || c == ';' ||
        c == ':' || c == '\\' || c == '"' || c == '[' || c == ']')
      return std::nullopt;
  if (!visible_utf8(email)) return std::nullopt;
  return std::string(email);
}

std::optional<AuthFailure> check_password(std::string_view password) {
  if (password.size() < kMinPasswordLength)
    return AuthFailure{422, "weak_password",
                       "Password should be at least " + std::to_string(kMinPasswordLength) + " characters."};
  if (password.size() > 1024) return AuthFailure{422, "validation_failed", "Password is too long"};
  return std::nullopt;
}

namespace {

constexpr std::string_view kDeepLinkReset = "tarvelin://reset-password";
constexpr std::string_view kResetPath = "/reset-password";

// "scheme://authority" of an http(s) address, lower-cased; nullopt for anything else.
std::optional<std::string> web_origin(std::string_view url) {
  std::string head = lower(std::string(url.substr(0, std::min<std::size_t>(url.size(), 8))));
  std::size_t start;
  if (head.starts_with("https://")) start = 8;
  else if (head.starts_with("http://")) start = 7;
  else return std::nullopt;
  std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  if (authority.empty()) return std::nullopt;
  for (unsigned char c : authority)
    if (c <= 0x20 || c == 0x7f || c == '@' || c == '\\') return std::nullopt;
  return lower(std::string(url.substr(0, start + authority.size())));
}

}  // namespace

bool redirect_allowed(std::string_view url, std::string_view site_url) {
  if (url == kDeepLinkReset) return true;
  auto site = web_origin(site_url);
  auto target = web_origin(url);
  return site && target && *site == *target && url.substr(target->size()) == kResetPath;
}

AuthService::AuthService(db::Pool& pool, Options options, Mailer mailer)
    : pool_(pool), options_(std::move(options)), mailer_(std::move(mailer)) {}

http::Response AuthService::handle(const http::Request& request, std::string_view path) {
  http::Response r;
  const std::string& m = request.method;
  if (path == "/health" && (m == "GET" || m == "HEAD")) {
    r = http::json_response(200, {{"name", "tarvelin-auth"}, {"version", "2.4.3"},
                                  {"description", "Tarvelin local authentication"}});
  } else if (path == "/settings" && m == "GET") {
    r = http::json_response(200, {{"external", {{"email", true}, {"phone", false}}},
                                  {"disable_signup", false}, {"mailer_autoconfirm", true},
                                  {"phone_autoconfirm", false}});
  } else if (path == "/signup" && m == "POST") {
    r = signup(request);
  } else if (path == "/token" && m == "POST") {
    r = token(request);
  } else if (path == "/user" && m == "GET") {
    r = get_user(request);
  } else if (path == "/user" && m == "PUT") {
    r = put_user(request);
  } else if (path == "/logout" && m == "POST") {
    r = logout(request);
  } else if (path == "/recover" && m == "POST") {
    r = recover(request);
  } else if (path == "/verify" && m == "GET") {
    r = verify_get(request);
  } else if (path == "/verify" && m == "POST") {
    r = verify_post(request);
  } else {
    r = failure(404, "not_found", "Not found");
  }
  r.headers.erase("X-Supabase-Api-Version");
  r.headers.emplace("X-Supabase-Api-Version", kApiVersion);
  return r;
}

std::expected<std::optional<json>, db::PgError> AuthService::load_user(db::Connection& conn,
                                                                       const std::string& user_id) {
  auto res = conn.exec(kUserJsonSql, {user_id});
  if (!res) return std::unexpected(res.error());
  if (res->rows.empty() || !res->rows[0][0]) return std::optional<json>();
  return std::optional<json>(json::parse(*res->rows[0][0]));
}

std::expected<bool, db::PgError> AuthService::is_deactivated(db::Connection& conn, const std::string& user_id) {
  std::call_once(app_users_probe_, [&] {
    auto cols = conn.exec(
        "select column_name from information_schema.columns where table_schema = 'public' and table_name = 'users' "
        "and column_name in ('auth_id', 'deleted_at', 'is_active')");
    if (!cols) return;
    bool auth_id = false, deleted_at = false, is_active = false;
    for (auto& row : cols->rows) {
      if (row[0] == "auth_id") auth_id = true;
      if (row[0] == "deleted_at") deleted_at = true;
      if (row[0] == "is_active") is_active = true;
    }
    if (!auth_id || (!deleted_at && !is_active)) return;
    std::string live = deleted_at ? "u.deleted_at is null" : "true";
    if (is_active) live += " and u.is_active is not false";
    deactivated_sql_ =
        "select exists(select 1 from public.users u where u.auth_id = $1::uuid) "
        "and not exists(select 1 from public.users u where u.auth_id = $1::uuid and " + live + ")";
  });
  if (deactivated_sql_.empty()) return false;
  auto res = conn.exec(deactivated_sql_, {user_id});
  if (!res) return std::unexpected(res.error());
  return !res->rows.empty() && res->rows[0][0] == "t";
}

std::expected<json, db::PgError> AuthService::session_response(db::Connection& conn, const std::string& user_id,
                                                               const std::string& session_id,
                                                               const std::string& refresh_token,
                                                               const std::string& method) {
  auto user = load_user(conn, user_id);
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected(db::PgError{"P0002", "user vanished", "", "", ""});
  const json& u = **user;
  long long now = http::now_seconds();
  long long exp = now + options_.auth.access_token_seconds;
  json claims = {
      {"iss", options_.auth.issuer},
      {"sub", user_id},
      {"aud", "authenticated"},
      {"exp", exp},
      {"iat", now},
      {"email", u.contains("email") && u["email"].is_string() ? u["email"] : json("")},
      {"phone", ""},
      {"app_metadata", u.contains("app_metadata") && u["app_metadata"].is_object() ? u["app_metadata"] : json::object()},
      {"user_metadata", u.contains("user_metadata") && u["user_metadata"].is_object() ? u["user_metadata"] : json::object()},
      {"role", "authenticated"},
      {"aal", "aal1"},
      {"amr", json::array({{{"method", method}, {"timestamp", now}}})},
      {"session_id", session_id},
      {"is_anonymous", false},
  };
  return json{{"access_token", sign_hs256(claims, options_.auth.jwt_secret)},
              {"token_type", "bearer"},
              {"expires_in", options_.auth.access_token_seconds},
              {"expires_at", exp},
              {"refresh_token", refresh_token},
              {"user", u}};
}

std::expected<json, db::PgError> AuthService::open_session(db::Connection& conn, const std::string& user_id,
                                                           const std::string& method) {
  auto session = conn.exec("insert into auth.sessions (user_id) values ($1::uuid) returning id::text", {user_id});
  if (!session) return std::unexpected(session.error());
  std::string session_id = *session->rows[0][0];
  std::string refresh = random_token(32);
  auto rt = conn.exec(
      "insert into auth.refresh_tokens (token_hash, session_id, user_id) values ($1, $2::uuid, $3::uuid)",
      {sha256_hex(refresh), session_id, user_id});
  if (!rt) return std::unexpected(rt.error());
  if (method == "password") {
    auto up = conn.exec("update auth.users set last_sign_in_at = now() where id = $1::uuid", {user_id});
    if (!up) return std::unexpected(up.error());
  }
  return session_response(conn, user_id, session_id, refresh, method);
}

std::expected<std::string, AuthFailure> AuthService::create_user(db::Connection& conn, const std::string& email,
                                                                  const std::string& password,
                                                                  const json& user_metadata) {
  auto hashed = hash_password(password);
  if (!hashed) return std::unexpected(AuthFailure{500, "unexpected_failure", hashed.error()});
  json app_meta = {{"provider", "email"}, {"providers", json::array({"email"})}};
  auto res = conn.exec(
      "insert into auth.users (email, encrypted_password, raw_user_meta_data, raw_app_meta_data, "
      "email_confirmed_at, confirmed_at) values (lower($1), $2, $3::jsonb, $4::jsonb, now(), now()) returning id::text",
      {email, *hashed, user_metadata.is_object() ? user_metadata.dump() : "{}", app_meta.dump()});
  if (!res) {
    if (res.error().sqlstate == "23505")
      return std::unexpected(AuthFailure{422, "user_already_exists", "User already registered"});
    return std::unexpected(AuthFailure{500, "unexpected_failure", "Database error: " + res.error().message});
  }
  return *res->rows[0][0];
}

http::Response AuthService::signup(const http::Request& request) {
  auto body = http::parse_json_object(request.body);
  if (!body) return failure(400, "bad_json", "Could not parse request body as JSON");
  std::string raw_email = str_field(*body, "email");
  if (raw_email.empty()) return failure(400, "validation_failed", "To signup, please provide your email");
  auto email = normalize_email(raw_email);
  if (!email) return failure(400, "validation_failed", "Unable to validate email address: invalid format");
  auto pw = body->find("password");
  if (pw == body->end() || !pw->is_string() || pw->get<std::string>().empty())
    return failure(400, "validation_failed", "Signup requires a valid password");
  std::string password = pw->get<std::string>();
  if (auto weak = check_password(password)) return failure(*weak);
  json meta = json::object();
  if (auto d = body->find("data"); d != body->end() && d->is_object()) meta = *d;

  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  auto exists = (*conn)->exec("select 1 from auth.users where lower(email) = lower($1)", {*email});
  if (!exists) return db_failure(exists.error());
  if (!exists->rows.empty()) return failure(422, "user_already_exists", "User already registered");

  Txn tx(**conn);
  if (auto b = tx.begin(); !b) return db_failure(b.error());
  auto id = create_user(**conn, *email, password, meta);
  if (!id) return failure(id.error());
  auto session = open_session(**conn, *id, "password");
  if (!session) return db_failure(session.error());
  if (auto c = tx.commit(); !c) {
    if (c.error().sqlstate == "23505") return failure(422, "user_already_exists", "User already registered");
    return db_failure(c.error());
  }
  return http::json_response(200, *session);
}

http::Response AuthService::token(const http::Request& request) {
  auto grant = http::query_param(request.query, "grant_type").value_or("");
  auto body = http::parse_json_object(request.body);
  if (!body) return failure(400, "bad_json", "Could not parse request body as JSON");
  if (grant == "password") return password_grant(request, *body);
  if (grant == "refresh_token") return refresh_grant(*body);
  return failure(400, "unsupported_grant_type",
                 "unsupported_grant_type: only the password and refresh_token grants are supported");
}

namespace {
http::Response rate_limited(int retry_after) {
  auto r = failure(429, "over_request_rate_limit", "Request rate limit reached");
  r.headers.emplace("Retry-After", std::to_string(std::max(retry_after, 1)));
  return r;
}
}  // namespace

std::expected<int, db::PgError> AuthService::charge_attempt(db::Connection& conn, const std::string& email,
                                                            const std::string& address) {
  // One statement per attempt: counting and deciding together, so that concurrent attempts on
  // any instance can never all slip under the limit.
  auto res = conn.exec(
      "insert into auth.rate_limits as r (bucket, key, window_start, hits) "
      "values ('email', lower($1), now(), 1), ('address', $2, now(), 1) "
      "on conflict (bucket, key) do update set "
      "  hits = case when r.window_start <= now() - make_interval(secs => $3::int) then 1 else r.hits + 1 end, "
      "  window_start = case when r.window_start <= now() - make_interval(secs => $3::int) then now() "
      "                 else r.window_start end "
      "returning hits > $4::int, "
      "  ceil(extract(epoch from r.window_start + make_interval(secs => $3::int) - now()))::int",
      {email, address, std::to_string(options_.rate_window_seconds), std::to_string(options_.rate_limit)});
  if (!res) return std::unexpected(res.error());
  int wait = 0;
  for (const auto& row : res->rows)
    if (row[0] == "t") wait = std::max(wait, std::atoi(row[1].value_or("1").c_str()));
  // Windows long over are dropped now and then, so addresses tried once do not pile up.
  if (randombytes_uniform(200) == 0)
    ignore_result(conn.exec("delete from auth.rate_limits where window_start < now() - make_interval(secs => $1::int)",
                            {std::to_string(options_.rate_window_seconds)}),
                  "housekeeping: a later attempt drops them");
  return wait;
}

void AuthService::refund_attempt(db::Connection& conn, const std::string& email, const std::string& address) {
  auto refunded = conn.exec(
      "update auth.rate_limits set hits = greatest(hits - 1, 0) "
      "where (bucket = 'email' and key = lower($1)) or (bucket = 'address' and key = $2)",
      {email, address});
  if (!refunded)
    std::fprintf(stderr, "tarvelin-backend: auth: a sign-in that succeeded still counts against the rate limit: %s\n",
                 refunded.error().message.c_str());
}

http::Response AuthService::password_grant(const http::Request& request, const json& body) {
  std::string typed(trimmed(str_field(body, "email")));
  std::string password = str_field(body, "password");
  if (typed.empty() || password.empty()) return failure(kInvalidCredentials);
  if (never_an_address(typed)) return failure(kAddressForm);
  std::string user_id, stored_hash;
  bool confirmed = false, banned = false;
  {
    // The connection goes back to the pool while the password is checked (tens of ms).
    auto conn = pool_.acquire();
    if (!conn) return db_failure(conn.error());
    auto wait = charge_attempt(**conn, typed, request.remote_addr);
    if (!wait) return db_failure(wait.error());
    if (*wait > 0) return rate_limited(*wait);
    auto row = find_account(**conn, typed,
                            "id::text, encrypted_password, email_confirmed_at is not null, "
                            "coalesce(banned_until > now(), false)");
    if (!row) return db_failure(row.error());
    if (!*row) return failure(address_form_failure(typed).value_or(kInvalidCredentials));
    user_id = *(**row)[0];
    stored_hash = (**row)[1].value_or("");
    confirmed = (**row)[2] == "t";
    banned = (**row)[3] == "t";
  }
  if (!verify_password(password, stored_hash)) return failure(kInvalidCredentials);
  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  // Only failed guesses count against the limits.
  refund_attempt(**conn, typed, request.remote_addr);
  if (!confirmed) return failure(400, "email_not_confirmed", "Email not confirmed");
  if (banned) return failure(kBanned);
  auto deactivated = is_deactivated(**conn, user_id);
  if (!deactivated) return db_failure(deactivated.error());
  if (*deactivated) return failure(kDeactivated);

  Txn tx(**conn);
  if (auto b = tx.begin(); !b) return db_failure(b.error());
  auto session = open_session(**conn, user_id, "password");
  if (!session) return db_failure(session.error());
  if (auto c = tx.commit(); !c) return db_failure(c.error());
  return http::json_response(200, *session);
}

http::Response AuthService::refresh_grant(const json& body) {
  std::string token = str_field(body, "refresh_token");
  const AuthFailure not_found{400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"};
  if (token.empty() || token.size() > 512) return failure(not_found);
  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  Txn tx(**conn);
  if (auto b = tx.begin(); !b) return db_failure(b.error());
  auto res = (*conn)->exec(
      "select rt.id::text, rt.session_id::text, rt.user_id::text, rt.revoked_at is not null, "
      "coalesce(rt.revoked_at > now() - make_interval(secs => $2::int), false), "
      "coalesce(u.banned_until > now(), false) "
      "from auth.refresh_tokens rt join auth.sessions s on s.id = rt.session_id "
      "join auth.users u on u.id = rt.user_id where rt.token_hash = $1 for update of rt",
      {sha256_hex(token), std::to_string(options_.auth.refresh_reuse_grace_seconds)});
  if (!res) return db_failure(res.error());
  if (res->rows.empty()) return failure(not_found);
  auto& row = res->rows[0];
  std::string token_id = *row[0], session_id = *row[1], user_id = *row[2];
  bool revoked = row[3] == "t", in_grace = row[4] == "t";
  if (revoked && !in_grace) {
    // Presented again long after it was rotated: someone else may hold this chain. End it.
    auto del = (*conn)->exec("delete from auth.sessions where id = $1::uuid", {session_id});
    if (!del) return db_failure(del.error());
    if (auto c = tx.commit(); !c) return db_failure(c.error());
    return failure(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
  }
  if (row[5] == "t") return failure(kBanned);
  auto deactivated = is_deactivated(**conn, user_id);
  if (!deactivated) return db_failure(deactivated.error());
  if (*deactivated) return failure(kDeactivated);
  if (!revoked) {
    auto rev = (*conn)->exec("update auth.refresh_tokens set revoked_at = now() where id = $1::bigint", {token_id});
    if (!rev) return db_failure(rev.error());
  }
  std::string fresh = random_token(32);
  auto ins = (*conn)->exec(
      "insert into auth.refresh_tokens (token_hash, session_id, user_id, parent_id) "
      "values ($1, $2::uuid, $3::uuid, $4::bigint)",
      {sha256_hex(fresh), session_id, user_id, token_id});
  if (!ins) return db_failure(ins.error());
  auto touch = (*conn)->exec("update auth.sessions set refreshed_at = now() where id = $1::uuid", {session_id});
  if (!touch) return db_failure(touch.error());
  // A chain grows by one token an hour; drop the links rotated long ago.
  auto prune = (*conn)->exec(
      "delete from auth.refresh_tokens where session_id = $1::uuid and revoked_at < now() - interval '7 days'",
      {session_id});
  if (!prune) return db_failure(prune.error());
  auto session = session_response(**conn, user_id, session_id, fresh, "password");
  if (!session) return db_failure(session.error());
  if (auto c = tx.commit(); !c) return db_failure(c.error());
  return http::json_response(200, *session);
}

std::expected<AuthService::TokenUser, http::Response> AuthService::user_from_bearer(const http::Request& request,
                                                                                   db::Connection& conn) {
  std::string authorization = request.header("Authorization");
  if (authorization.size() < 8 || lower(authorization.substr(0, 7)) != "bearer ")
    return std::unexpected(failure(401, "no_authorization", "This endpoint requires a valid Bearer token"));
  std::string token = authorization.substr(7);
  auto claims = verify_hs256(token, options_.auth.jwt_secret, http::now_seconds());
  if (!claims) {
    std::string why = claims.error().kind == JwtFailure::Expired ? "token has invalid claims: token is expired"
                                                                 : claims.error().message;
    return std::unexpected(failure(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, " + why));
  }
  auto claim = [&](const char* key) {
    auto it = claims->find(key);
    return it != claims->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string sub = claim("sub");
  if (sub.empty() || claim("role") != "authenticated")
    return std::unexpected(failure(403, "bad_jwt", "invalid claim: missing sub claim"));
  auto user = conn.exec("select 1 from auth.users where id::text = $1", {sub});
  if (!user) return std::unexpected(db_failure(user.error()));
  if (user->rows.empty())
    return std::unexpected(failure(403, "user_not_found", "User from sub claim in JWT does not exist"));
  std::string session_id = claim("session_id");
  auto session = conn.exec("select 1 from auth.sessions where id::text = $1 and user_id::text = $2", {session_id, sub});
  if (!session) return std::unexpected(db_failure(session.error()));
  if (session->rows.empty())
    return std::unexpected(failure(403, "session_not_found", "Session from session_id claim in JWT does not exist"));
  return TokenUser{std::move(*claims), sub};
}

http::Response AuthService::get_user(const http::Request& request) {
  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  auto who = user_from_bearer(request, **conn);
  if (!who) return who.error();
  // A token given before the school deactivated the account is worth no more than its sign-in.
  auto deactivated = is_deactivated(**conn, who->user_id);
  if (!deactivated) return db_failure(deactivated.error());
  if (*deactivated) return failure(kDeactivated);
  auto user = load_user(**conn, who->user_id);
  if (!user) return db_failure(user.error());
  if (!*user) return failure(403, "user_not_found", "User from sub claim in JWT does not exist");
  return http::json_response(200, **user);
}

http::Response AuthService::put_user(const http::Request& request) {
  auto body = http::parse_json_object(request.body);
  if (!body) return failure(400, "bad_json", "Could not parse request body as JSON");
  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  auto who = user_from_bearer(request, **conn);
  if (!who) return who.error();
  auto deactivated = is_deactivated(**conn, who->user_id);
  if (!deactivated) return db_failure(deactivated.error());
  if (*deactivated) return failure(kDeactivated);

  std::optional<std::string> new_hash;
  if (auto pw = body->find("password"); pw != body->end() && !pw->is_null()) {
    if (!pw->is_string()) return failure(400, "validation_failed", "password must be a string");
    std::string password = pw->get<std::string>();
    if (auto weak = check_password(password)) return failure(*weak);
    auto current = (*conn)->exec("select encrypted_password from auth.users where id = $1::uuid", {who->user_id});
    if (!current) return db_failure(current.error());
    if (!current->rows.empty() && verify_password(password, current->rows[0][0].value_or("")))
      return failure(422, "same_password", "New password should be different from the old password.");
    auto hashed = hash_password(password);
    if (!hashed) return failure(500, "unexpected_failure", hashed.error());
    new_hash = *hashed;
  }
  std::optional<std::string> new_email;
  if (auto e = body->find("email"); e != body->end() && e->is_string() && !e->get<std::string>().empty()) {
    auto email = normalize_email(e->get<std::string>());
    if (!email) return failure(400, "validation_failed", "Unable to validate email address: invalid format");
    new_email = *email;
  }
  json set_meta = json::object();
  std::vector<std::string> drop_keys;
  if (auto d = body->find("data"); d != body->end() && !d->is_null()) {
    if (!d->is_object()) return failure(400, "validation_failed", "data must be an object");
    for (auto& [k, v] : d->items()) {
      if (v.is_null()) drop_keys.push_back(k);
      else set_meta[k] = v;
    }
  }

  Txn tx(**conn);
  if (auto b = tx.begin(); !b) return db_failure(b.error());
  if (new_hash) {
    auto up = (*conn)->exec("update auth.users set encrypted_password = $2, updated_at = now() where id = $1::uuid",
                            {who->user_id, *new_hash});
    if (!up) return db_failure(up.error());
  }
  if (new_email) {
    auto up = (*conn)->exec("update auth.users set email = lower($2), updated_at = now() where id = $1::uuid",
                            {who->user_id, *new_email});
    if (!up) {
      if (up.error().sqlstate == "23505")
        return failure(422, "email_exists", "A user with this email address has already been registered");
      return db_failure(up.error());
    }
  }
  if (!set_meta.empty() || !drop_keys.empty()) {
    auto up = (*conn)->exec(
        "update auth.users set raw_user_meta_data = (coalesce(raw_user_meta_data, '{}'::jsonb) || $2::jsonb) - "
        "array(select jsonb_array_elements_text($3::jsonb)), updated_at = now() where id = $1::uuid",
        {who->user_id, set_meta.dump(), json(drop_keys).dump()});
    if (!up) return db_failure(up.error());
  }
  auto user = load_user(**conn, who->user_id);
  if (!user) return db_failure(user.error());
  if (auto c = tx.commit(); !c) return db_failure(c.error());
  if (!*user) return failure(403, "user_not_found", "User from sub claim in JWT does not exist");
  return http::json_response(200, **user);
}

http::Response AuthService::logout(const http::Request& request) {
  std::string scope = http::query_param(request.query, "scope").value_or("global");
  if (scope != "global" && scope != "local" && scope != "others")
    return failure(400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  auto who = user_from_bearer(request, **conn);
  if (!who) return who.error();
  std::string session_id =
      who->claims.contains("session_id") && who->claims["session_id"].is_string() ? who->claims["session_id"].get<std::string>() : "";
  std::expected<db::Result, db::PgError> res;
  if (scope == "global")
    res = (*conn)->exec("delete from auth.sessions where user_id = $1::uuid", {who->user_id});
  else if (scope == "local")
    res = (*conn)->exec("delete from auth.sessions where id::text = $1", {session_id});
  else
    res = (*conn)->exec("delete from auth.sessions where user_id = $1::uuid and id::text <> $2",
                        {who->user_id, session_id});
  if (!res) return db_failure(res.error());
  return http::empty_response(204);
}

std::string AuthService::recovery_redirect(std::optional<std::string> requested) const {
  if (requested && redirect_allowed(*requested, options_.site_url)) return *requested;
  return options_.site_url;
}

http::Response AuthService::recover(const http::Request& request) {
  auto body = http::parse_json_object(request.body);
  if (!body) return failure(400, "bad_json", "Could not parse request body as JSON");
  std::string raw = str_field(*body, "email");
  if (raw.empty()) return failure(400, "validation_failed", "Password recovery requires an email");
  std::string typed(trimmed(raw));
  if (never_an_address(typed))
    return failure(400, "validation_failed", "Unable to validate email address: invalid format");
  std::string redirect = recovery_redirect(http::query_param(request.query, "redirect_to"));

  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  auto wait = charge_attempt(**conn, typed, request.remote_addr);
  if (!wait) return db_failure(wait.error());
  if (*wait > 0) return rate_limited(*wait);
  // An account stored with an address today's rule refuses still gets its reset.
  auto user = find_account(**conn, typed, "id::text, email");
  if (!user) return db_failure(user.error());
  if (!*user) {
    if (!normalize_email(typed))
      return failure(400, "validation_failed", "Unable to validate email address: invalid format");
    // Unknown addresses get the same answer, so the form tells nobody who has an account.
    return http::json_response(200, json::object());
  }
  std::string user_id = *(**user)[0];
  std::string email = (**user)[1].value_or(typed);
  ignore_result((*conn)->exec("delete from auth.recovery_tokens where expires_at < now() - interval '1 day'"),
                "housekeeping: the next request drops them");
  std::string token = random_token(32);
  auto ins = (*conn)->exec(
      "insert into auth.recovery_tokens (token_hash, user_id, redirect_to, expires_at) "
      "values ($1, $2::uuid, $3, now() + interval '1 hour')",
      {sha256_hex(token), user_id, redirect});
  if (!ins) return db_failure(ins.error());
  if (auto noted = (*conn)->exec("update auth.users set recovery_sent_at = now() where id = $1::uuid", {user_id});
      !noted)
    std::fprintf(stderr, "tarvelin-backend: auth: the time of a recovery e-mail was not noted: %s\n",
                 noted.error().message.c_str());

  std::string link = options_.public_url + "/auth/v1/verify?token=" + http::percent_encode(token) +
                     "&type=recovery&redirect_to=" + http::percent_encode(redirect);
  Mail mail;
  mail.to = email;
  mail.subject = "Resetare parolă Tarvelin";
  mail.link = link;
  mail.text =
      "Bună ziua,\n\n"
      "Am primit o cerere de resetare a parolei pentru contul dumneavoastră Tarvelin.\n"
      "Deschideți linkul de mai jos pentru a alege o parolă nouă:\n\n" +
      link +
      "\n\nLinkul este valabil o oră și poate fi folosit o singură dată.\n"
      "Dacă nu ați cerut resetarea parolei, ignorați acest mesaj.\n";
  if (auto sent = mailer_.deliver(mail); !sent)
    return failure(500, "unexpected_failure", "Error sending recovery email: " + sent.error());
  return http::json_response(200, json::object());
}

namespace {
std::string strip_fragment(const std::string& url) { return url.substr(0, url.find('#')); }
}  // namespace

http::Response AuthService::verify_get(const http::Request& request) {
  std::string token = http::query_param(request.query, "token").value_or("");
  std::string type = http::query_param(request.query, "type").value_or("");
  auto requested = http::query_param(request.query, "redirect_to");

  auto fail_redirect = [&](const std::string& base) {
    std::string url = strip_fragment(base);
    std::string params =
        "error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired";
    url += (url.find('?') == std::string::npos ? "?" : "&") + params + "#" + params + "&sb=";
    http::Response r = http::empty_response(303);
    r.headers.emplace("Location", url);
    return r;
  };

  if (token.empty() || token.size() > 512 || type != "recovery") return fail_redirect(recovery_redirect(requested));
  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  Txn tx(**conn);
  if (auto b = tx.begin(); !b) return db_failure(b.error());
  auto res = (*conn)->exec(
      "update auth.recovery_tokens set used_at = now() where token_hash = $1 and used_at is null "
      "and expires_at > now() returning user_id::text, redirect_to",
      {sha256_hex(token)});
  if (!res) return db_failure(res.error());
  if (res->rows.empty()) {
    ignore_result(tx.commit(), "the update changed nothing");
    return fail_redirect(recovery_redirect(requested));
  }
  std::string user_id = *res->rows[0][0];
  std::string redirect = strip_fragment(res->rows[0][1].value_or(options_.site_url));
  auto deactivated = is_deactivated(**conn, user_id);
  if (!deactivated) return db_failure(deactivated.error());
  if (*deactivated) {
    // The link is spent even so; should that not be kept, it still opens nothing.
    if (auto spent = tx.commit(); !spent)
      std::fprintf(stderr, "tarvelin-backend: auth: a deactivated account's recovery link stays unused: %s\n",
                   spent.error().message.c_str());
    return fail_redirect(redirect);
  }
  auto session = open_session(**conn, user_id, "otp");
  if (!session) return db_failure(session.error());
  if (auto c = tx.commit(); !c) return db_failure(c.error());
  std::string fragment = "access_token=" + http::percent_encode((*session)["access_token"].get<std::string>()) +
                         "&expires_at=" + std::to_string((*session)["expires_at"].get<long long>()) +
                         "&expires_in=" + std::to_string((*session)["expires_in"].get<int>()) +
                         "&refresh_token=" + http::percent_encode((*session)["refresh_token"].get<std::string>()) +
                         "&sb=&token_type=bearer&type=recovery";
  http::Response r = http::empty_response(303);
  r.headers.emplace("Location", redirect + "#" + fragment);
  return r;
}

http::Response AuthService::verify_post(const http::Request& request) {
  auto body = http::parse_json_object(request.body);
  if (!body) return failure(400, "bad_json", "Could not parse request body as JSON");
  std::string type = str_field(*body, "type");
  std::string token = str_field(*body, "token_hash");
  const AuthFailure expired{403, "otp_expired", "Email link is invalid or has expired"};
  if (type != "recovery" || token.empty() || token.size() > 512) return failure(expired);
  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  Txn tx(**conn);
  if (auto b = tx.begin(); !b) return db_failure(b.error());
  auto res = (*conn)->exec(
      "update auth.recovery_tokens set used_at = now() where token_hash = $1 and used_at is null "
      "and expires_at > now() returning user_id::text",
      {sha256_hex(token)});
  if (!res) return db_failure(res.error());
  if (res->rows.empty()) return failure(expired);
  std::string user_id = *res->rows[0][0];
  auto deactivated = is_deactivated(**conn, user_id);
  if (!deactivated) return db_failure(deactivated.error());
  if (*deactivated) return failure(kDeactivated);
  auto session = open_session(**conn, user_id, "otp");
  if (!session) return db_failure(session.error());
  if (auto c = tx.commit(); !c) return db_failure(c.error());
  return http::json_response(200, *session);
}

}  // namespace tarvelin::auth
