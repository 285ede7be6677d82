// The accounts: sign-up, the user object, and what its owner may change of it.
#include "auth/addresses.hpp"
#include "auth/answers.hpp"
#include "auth/db_util.hpp"
#include "auth/password.hpp"
#include "auth/service.hpp"
#include "http/util.hpp"

namespace tarvelin::auth {

using nlohmann::json;

namespace {

// Works by joining string literals at compile time, so col must be a literal and not a variable.
// The time is moved to UTC before the Z is written: 14:30:00+02 comes out as 12:30:00.000000Z. A
// null time stays null in the JSON.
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

}  // namespace

// Empty means the password is acceptable. signup and put_user call this before hashing, so the
// upper limit (1024 passes, 1025 does not) also bounds what is given to the hash.
std::optional<AuthFailure> check_password(std::string_view password) {
  if (password.size() < kMinPasswordLength)
    return AuthFailure{422, "weak_password",
                       "Password should be at least " + std::to_string(kMinPasswordLength) + " characters."};
  if (password.size() > 1024) return AuthFailure{422, "validation_failed", "Password is too long"};
  return std::nullopt;
}

// Has three outcomes, and callers must test both layers: an error when the query failed, an empty
// optional when there is no such user, and otherwise the parsed object.
std::expected<std::optional<json>, db::PgError> AuthService::load_user(db::Connection& conn,
                                                                       const std::string& user_id) {
  auto res = conn.exec(kUserJsonSql, {user_id});
  if (!res) return std::unexpected(res.error());
  if (res->rows.empty() || !res->rows[0][0]) return std::optional<json>();
  return std::optional<json>(json::parse(*res->rows[0][0]));
}

std::expected<bool, db::PgError> AuthService::is_deactivated(db::Connection& conn, const std::string& user_id) {
  // Deactivating a member deletes (marks deleted_at on) every users row of the account; an auth
  // user with no users row at all (one being made, the platform's own) is not deactivated.
  auto res = conn.exec(
      "select exists(select 1 from public.users u where u.auth_id = $1::uuid) "
      "and not exists(select 1 from public.users u where u.auth_id = $1::uuid and u.deleted_at is null)",
      {user_id});
  if (!res) return std::unexpected(res.error());
  // With two users rows, one still without deleted_at, the answer is false; with both marked it is
  // true; with no rows the first exists fails and it is false.
  return !res->rows.empty() && res->rows[0][0] == "t";
}

// Empty means go on. A failed query also yields a response, so a database error refuses the
// request instead of letting it through.
std::optional<http::Response> AuthService::refuse_deactivated(db::Connection& conn, const std::string& user_id) {
  auto deactivated = is_deactivated(conn, user_id);
  if (!deactivated) return db_failure(deactivated.error());
  if (*deactivated) return failure(kDeactivated);
  return std::nullopt;
}

// Hashes the password and inserts the account on the caller's connection, so it belongs to
// whatever transaction the caller opened. It does not check the password or normalise the email
// beyond lower-casing it; signup does both before calling.
std::expected<std::string, AuthFailure> AuthService::create_user(db::Connection& conn, const std::string& email,
                                                                  const std::string& password,
                                                                  const json& user_metadata) {
  auto hashed = hash_password(password);
  if (!hashed) return std::unexpected(AuthFailure{500, "unexpected_failure", hashed.error()});
  json app_meta = {{"provider", "email"}, {"providers", json::array({"email"})}};
  // The address is marked confirmed at once, so a new account passes the confirmed check in
  // password_grant. Metadata that is not an object is stored as {}.
  auto res = conn.exec(
      "insert into auth.users (email, encrypted_password, raw_user_meta_data, raw_app_meta_data, "
      "email_confirmed_at, confirmed_at) values (lower($1), $2, $3::jsonb, $4::jsonb, now(), now()) returning id::text",
      {email, *hashed, user_metadata.is_object() ? user_metadata.dump() : "{}", app_meta.dump()});
  if (!res) {
    // 23505 is PostgreSQL's unique violation. Two sign-ups for one address can both pass the
    // lookup in signup, and the one that inserts second ends here with the same answer as the
    // lookup gives.
    if (res.error().sqlstate == "23505")
      return std::unexpected(AuthFailure{422, "user_already_exists", "User already registered"});
    return std::unexpected(AuthFailure{500, "unexpected_failure", "Database error: " + res.error().message});
  }
  return *res->rows[0][0];
}

// Tests the input before taking a connection, then creates the account and signs it in, answering
// with the same token object as password_grant.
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
  // Data of another type is ignored here, while put_user refuses it.
  if (auto d = body->find("data"); d != body->end() && d->is_object()) meta = *d;

  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  // Finds the common duplicate before the slow hashing and without a transaction; create_user
  // still has to handle an address taken after this moment.
  auto exists = (*conn)->exec("select 1 from auth.users where lower(email) = lower($1)", {*email});
  if (!exists) return db_failure(exists.error());
  if (!exists->rows.empty()) return failure(422, "user_already_exists", "User already registered");

  // Account and first session are committed together, so a failure in open_session does not leave
  // a registered address behind an error answer.
  Txn tx(**conn);
  if (auto b = tx.begin(); !b) return db_failure(b.error());
  auto id = create_user(**conn, *email, password, meta);
  if (!id) return failure(id.error());
  auto session = open_session(**conn, *id, "password");
  if (!session) return db_failure(session.error());
  if (auto c = tx.commit(); !c) {
    // PostgreSQL checks deferred constraints at commit, so a duplicate can be reported this late
    // as well.
    if (c.error().sqlstate == "23505") return failure(422, "user_already_exists", "User already registered");
    return db_failure(c.error());
  }
  return http::json_response(200, *session);
}

http::Response AuthService::get_user(const http::Request& request) {
  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  // A token given before the school deactivated the account is worth no more than its sign-in.
  auto who = active_user_from_bearer(request, **conn);
  if (!who) return who.error();
  auto user = load_user(**conn, who->user_id);
  if (!user) return db_failure(user.error());
  // The bearer check found the user in an earlier statement, but the row can be deleted between
  // the two.
  if (!*user) return failure(403, "user_not_found", "User from sub claim in JWT does not exist");
  return http::json_response(200, **user);
}

// Tests and prepares all three optional fields first and writes afterwards in one transaction, so
// a bad data field cannot leave the password already changed. A body with none of them changes
// nothing and answers the current user.
http::Response AuthService::put_user(const http::Request& request) {
  auto body = http::parse_json_object(request.body);
  if (!body) return failure(400, "bad_json", "Could not parse request body as JSON");
  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  auto who = active_user_from_bearer(request, **conn);
  if (!who) return who.error();

  // Stays empty when the password is absent or null, and the update below is then skipped.
  std::optional<std::string> new_hash;
  if (auto pw = body->find("password"); pw != body->end() && !pw->is_null()) {
    if (!pw->is_string()) return failure(400, "validation_failed", "password must be a string");
    std::string password = pw->get<std::string>();
    if (auto weak = check_password(password)) return failure(*weak);
    auto current = (*conn)->exec("select encrypted_password from auth.users where id = $1::uuid", {who->user_id});
    if (!current) return db_failure(current.error());
    // Checks the new password against the stored hash, so this must happen before the update
    // replaces that hash.
    if (!current->rows.empty() && verify_password(password, current->rows[0][0].value_or("")))
      return failure(422, "same_password", "New password should be different from the old password.");
    auto hashed = hash_password(password);
    if (!hashed) return failure(500, "unexpected_failure", hashed.error());
    new_hash = *hashed;
  }
  std::optional<std::string> new_email;
  // An email that is empty or not a string counts as not given, whereas a password or data of the
  // wrong type is refused.
  if (auto e = body->find("email"); e != body->end() && e->is_string() && !e->get<std::string>().empty()) {
    auto email = normalize_email(e->get<std::string>());
    if (!email) return failure(400, "validation_failed", "Unable to validate email address: invalid format");
    new_email = *email;
  }
  json set_meta = json::object();
  std::vector<std::string> drop_keys;
  if (auto d = body->find("data"); d != body->end() && !d->is_null()) {
    if (!d->is_object()) return failure(400, "validation_failed", "data must be an object");
    // A null value asks for the key to be removed, so the keys are sorted into those to set and
    // those to drop.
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
      // There is no lookup beforehand as in signup; the unique violation from the update itself
      // tells that another account has the address.
      if (up.error().sqlstate == "23505")
        return failure(422, "email_exists", "A user with this email address has already been registered");
      return db_failure(up.error());
    }
  }
  if (!set_meta.empty() || !drop_keys.empty()) {
    // Merges at the top level, then removes the dropped keys. Stored {"a":1,"b":2} with data
    // {"a":5,"b":null,"c":3} becomes {"a":5,"c":3}. A nested object is replaced whole, not merged.
    // The keys travel as a JSON array that the SQL unpacks into the text array the minus operator
    // needs.
    auto up = (*conn)->exec(
        "update auth.users set raw_user_meta_data = (coalesce(raw_user_meta_data, '{}'::jsonb) || $2::jsonb) - "
        "array(select jsonb_array_elements_text($3::jsonb)), updated_at = now() where id = $1::uuid",
        {who->user_id, set_meta.dump(), json(drop_keys).dump()});
    if (!up) return db_failure(up.error());
  }
  // Read inside the transaction, so the answer shows the new values, and a failed read returns
  // before the commit.
  auto user = load_user(**conn, who->user_id);
  if (!user) return db_failure(user.error());
  if (auto c = tx.commit(); !c) return db_failure(c.error());
  if (!*user) return failure(403, "user_not_found", "User from sub claim in JWT does not exist");
  return http::json_response(200, **user);
}

}  // namespace tarvelin::auth
