// Sessions: the token answer, the password and refresh-token grants (with the sign-in rate
// limits), the bearer of an access token, and logout.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <sodium.h>

#include "auth/addresses.hpp"
#include "auth/answers.hpp"
#include "auth/db_util.hpp"
#include "auth/jwt.hpp"
#include "auth/password.hpp"
#include "auth/service.hpp"
#include "http/util.hpp"
#include "common/ignore.hpp"
#include "common/text.hpp"
#include "common/sha256.hpp"

namespace tarvelin::auth {

using nlohmann::json;

// Reads the account on the caller's connection, so inside an open transaction the answer already
// shows what that transaction wrote, such as a new last_sign_in_at. It stores nothing itself: the
// caller must have inserted the session and the hash of refresh_token beforehand, because the
// clear token goes straight into the answer.
std::expected<json, db::PgError> AuthService::session_response(db::Connection& conn, const std::string& user_id,
                                                               const std::string& session_id,
                                                               const std::string& refresh_token,
                                                               const std::string& method) {
  auto user = load_user(conn, user_id);
  if (!user) return std::unexpected(user.error());
  // A missing row is no SQL error, so one is made by hand (P0002 is PL/pgSQL's no_data_found) and
  // callers can pass it on like any other database failure.
  if (!*user) return std::unexpected(db::PgError{"P0002", "user vanished", "", "", ""});
  const json& u = **user;
  // The clock is read once so that the times agree: with now at 1000 and access_token_seconds at
  // 3600, iat and the amr timestamp are 1000, exp and expires_at are 4600, and expires_in is 3600.
  long long now = http::now_seconds();
  long long exp = now + options_.auth.access_token_seconds;
  // user_from_bearer later depends on sub, role and session_id, so a change to these claims must
  // be made in both places. An email that is not a string becomes an empty one, and metadata that
  // is not an object becomes {}, which keeps the claim types steady.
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

// Writes up to three statements without opening a transaction. password_grant and signup both
// begin one first, so a failure halfway does not leave a session without its refresh token.
std::expected<json, db::PgError> AuthService::open_session(db::Connection& conn, const std::string& user_id,
                                                           const std::string& method) {
  auto session = conn.exec("insert into auth.sessions (user_id) values ($1::uuid) returning id::text", {user_id});
  if (!session) return std::unexpected(session.error());
  std::string session_id = *session->rows[0][0];
  // The clear token lives in this variable and in the answer; the table gets its SHA-256, which
  // refresh_grant computes again from the presented token to find the row.
  std::string refresh = random_token(32);
  auto rt = conn.exec(
      "insert into auth.refresh_tokens (token_hash, session_id, user_id) values ($1, $2::uuid, $3::uuid)",
      {common::sha256_hex(refresh), session_id, user_id});
  if (!rt) return std::unexpected(rt.error());
  // This has to come before session_response, which reads last_sign_in_at back as part of the user
  // object.
  if (method == "password") {
    auto up = conn.exec("update auth.users set last_sign_in_at = now() where id = $1::uuid", {user_id});
    if (!up) return std::unexpected(up.error());
  }
  return session_response(conn, user_id, session_id, refresh, method);
}

// The body is parsed before the grant is looked at, so broken JSON is answered with bad_json
// whatever the grant. A missing grant_type becomes an empty string and ends in the unsupported
// answer.
http::Response AuthService::token(const http::Request& request) {
  auto grant = http::query_param(request.query, "grant_type").value_or("");
  auto body = http::parse_json_object(request.body);
  if (!body) return failure(400, "bad_json", "Could not parse request body as JSON");
  if (grant == "password") return password_grant(request, *body);
  if (grant == "refresh_token") return refresh_grant(*body);
  return failure(400, "unsupported_grant_type",
                 "unsupported_grant_type: only the password and refresh_token grants are supported");
}

// Answers the seconds to wait, or 0 when the attempt may go on. Each attempt adds a hit to two
// rows, one for the lower-cased email and one for the address. With a limit of 10, the tenth hit
// passes (10 > 10 is false) and the eleventh is refused. Refused attempts still add hits but leave
// window_start alone, so the wait runs out: in a 300-second window begun 100 seconds ago it is
// 200.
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
  // Either row or both may be over the limit, and the longer wait counts: 40 seconds for the email
  // and 200 for the address give 200. Rounding up in the SQL keeps a last fraction of a second
  // from reading as 0, which would mean allowed.
  for (const auto& row : res->rows)
    if (row[0] == "t") wait = std::max(wait, std::atoi(row[1].value_or("1").c_str()));
  // Windows long over are dropped now and then, so addresses tried once do not pile up.
  if (randombytes_uniform(200) == 0)
    ignore_result(conn.exec("delete from auth.rate_limits where window_start < now() - make_interval(secs => $1::int)",
                            {std::to_string(options_.rate_window_seconds)}),
                  "housekeeping: a later attempt drops them");
  return wait;
}

// Takes one hit back from both rows that charge_attempt raised, so it needs the same email and
// address. The floor of 0 matters when the count has changed in between, and a row already dropped
// by the housekeeping simply matches nothing.
void AuthService::refund_attempt(db::Connection& conn, const std::string& email, const std::string& address) {
  auto refunded = conn.exec(
      "update auth.rate_limits set hits = greatest(hits - 1, 0) "
      "where (bucket = 'email' and key = lower($1)) or (bucket = 'address' and key = $2)",
      {email, address});
  // The password was right, so a failure here is logged and the sign-in goes on; the cost is one
  // hit that stays until the window ends.
  if (!refunded)
    std::fprintf(stderr, "tarvelin-backend: auth: a sign-in that succeeded still counts against the rate limit: %s\n",
                 refunded.error().message.c_str());
}

// Charges the attempt first, then looks up the account, checks the password, refunds the charge
// and opens the session. The charge runs before the transaction begins, so a later refusal does
// not undo it.
http::Response AuthService::password_grant(const http::Request& request, const json& body) {
  // Spaces around the email are dropped, while the password is taken exactly as typed.
  std::string typed(common::trim(str_field(body, "email")));
  std::string password = str_field(body, "password");
  if (typed.empty() || password.empty()) return failure(kInvalidCredentials);
  // Refused before a connection is taken, so this input is not counted as an attempt.
  if (never_an_address(typed)) return failure(kAddressForm);
  std::string user_id, stored_hash;
  bool confirmed = false, banned = false;
  {
    // The connection goes back to the pool while the password is checked (tens of ms).
    auto conn = pool_.acquire();
    if (!conn) return db_failure(conn.error());
    auto wait = charge_attempt(**conn, typed, request.remote_addr);
    if (!wait) return db_failure(wait.error());
    // Stops before the account lookup and the password check, so a refused attempt does not reach
    // the slow hashing.
    if (*wait > 0) return rate_limited(*wait);
    auto row = find_account(**conn, typed,
                            "id::text, encrypted_password, email_confirmed_at is not null, "
                            "coalesce(banned_until > now(), false)");
    if (!row) return db_failure(row.error());
    // The charge stays for an unknown address too, so trying many addresses from one place runs
    // into the address limit.
    if (!*row) return failure(address_form_failure(typed).value_or(kInvalidCredentials));
    user_id = *(**row)[0];
    stored_hash = (**row)[1].value_or("");
    confirmed = (**row)[2] == "t";
    banned = (**row)[3] == "t";
  }
  // Returning here skips the refund, which is what makes a wrong password count.
  if (!verify_password(password, stored_hash)) return failure(kInvalidCredentials);
  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  // Only failed guesses count against the limits.
  refund_attempt(**conn, typed, request.remote_addr);
  // These answers come after the password check, so the state of the account is told to someone
  // who knows its password. Both flags were read before that check; refuse_deactivated asks the
  // database afresh.
  if (!confirmed) return failure(400, "email_not_confirmed", "Email not confirmed");
  if (banned) return failure(kBanned);
  if (auto refused = refuse_deactivated(**conn, user_id)) return *refused;

  // The session, its first refresh token and last_sign_in_at are committed together, and the
  // tokens are handed out after the commit has succeeded.
  Txn tx(**conn);
  if (auto b = tx.begin(); !b) return db_failure(b.error());
  auto session = open_session(**conn, user_id, "password");
  if (!session) return db_failure(session.error());
  if (auto c = tx.commit(); !c) return db_failure(c.error());
  return http::json_response(200, *session);
}

// Swaps a refresh token for a new one in the same session, within one transaction. The old row is
// marked revoked rather than deleted, so that a second use can be recognised: within the grace
// time it gets another fresh token, after it the whole session is ended.
http::Response AuthService::refresh_grant(const json& body) {
  std::string token = str_field(body, "refresh_token");
  const AuthFailure not_found{400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"};
  if (token.empty() || token.size() > 512) return failure(not_found);
  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  Txn tx(**conn);
  if (auto b = tx.begin(); !b) return db_failure(b.error());
  // The row lock makes two requests with the same token take turns; under PostgreSQL's default
  // isolation the second then sees revoked_at set and takes the grace path. With a grace of 10
  // seconds, a token revoked 4 seconds ago is in grace and one revoked 30 seconds ago is not.
  auto res = (*conn)->exec(
      "select rt.id::text, rt.session_id::text, rt.user_id::text, rt.revoked_at is not null, "
      "coalesce(rt.revoked_at > now() - make_interval(secs => $2::int), false), "
      "coalesce(u.banned_until > now(), false) "
      "from auth.refresh_tokens rt join auth.sessions s on s.id = rt.session_id "
      "join auth.users u on u.id = rt.user_id where rt.token_hash = $1 for update of rt",
      {common::sha256_hex(token), std::to_string(options_.auth.refresh_reuse_grace_seconds)});
  if (!res) return db_failure(res.error());
  if (res->rows.empty()) return failure(not_found);
  auto& row = res->rows[0];
  std::string token_id = *row[0], session_id = *row[1], user_id = *row[2];
  bool revoked = row[3] == "t", in_grace = row[4] == "t";
  if (revoked && !in_grace) {
    // Presented again long after it was rotated: someone else may hold this chain. End it.
    auto del = (*conn)->exec("delete from auth.sessions where id = $1::uuid", {session_id});
    if (!del) return db_failure(del.error());
    // The deletion must be committed before the refusal is returned, or the session would live on.
    // Once it is gone, the join above matches none of its refresh tokens, and user_from_bearer
    // refuses its access tokens.
    if (auto c = tx.commit(); !c) return db_failure(c.error());
    return failure(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
  }
  // Ban and deactivation are checked before the token is revoked, so a refusal here does not use
  // it up.
  if (row[5] == "t") return failure(kBanned);
  if (auto refused = refuse_deactivated(**conn, user_id)) return *refused;
  // A token in grace keeps its first revoked_at, so using it again does not stretch the grace:
  // revoked at second 0 with a grace of 10 and used at second 8, it still runs out at 10.
  if (!revoked) {
    auto rev = (*conn)->exec("update auth.refresh_tokens set revoked_at = now() where id = $1::bigint", {token_id});
    if (!rev) return db_failure(rev.error());
  }
  std::string fresh = random_token(32);
  auto ins = (*conn)->exec(
      "insert into auth.refresh_tokens (token_hash, session_id, user_id, parent_id) "
      "values ($1, $2::uuid, $3::uuid, $4::bigint)",
      {common::sha256_hex(fresh), session_id, user_id, token_id});
  if (!ins) return db_failure(ins.error());
  auto touch = (*conn)->exec("update auth.sessions set refreshed_at = now() where id = $1::uuid", {session_id});
  if (!touch) return db_failure(touch.error());
  // A chain grows by one token an hour; drop the links rotated long ago.
  auto prune = (*conn)->exec(
      "delete from auth.refresh_tokens where session_id = $1::uuid and revoked_at < now() - interval '7 days'",
      {session_id});
  if (!prune) return db_failure(prune.error());
  // The amr claim keeps saying password after a refresh, since that is how the session began.
  // open_session is not involved, so last_sign_in_at stays as it was.
  auto session = session_response(**conn, user_id, session_id, fresh, "password");
  if (!session) return db_failure(session.error());
  if (auto c = tx.commit(); !c) return db_failure(c.error());
  return http::json_response(200, *session);
}

// Checks the header, then signature and expiry, then the claims, then that the user and the
// session still exist. The session lookup is what lets logout end an access token before its exp.
// The error is a finished response that callers return as it is.
std::expected<AuthService::TokenUser, http::Response> AuthService::user_from_bearer(const http::Request& request,
                                                                                   db::Connection& conn) {
  std::string authorization = request.header("Authorization");
  // "Bearer " has seven characters, so a size of at least eight means one or more characters of
  // token follow. The scheme is compared in lower case, so any capitalisation passes.
  if (authorization.size() < 8 || lower(authorization.substr(0, 7)) != "bearer ")
    return std::unexpected(failure(401, "no_authorization", "This endpoint requires a valid Bearer token"));
  std::string token = authorization.substr(7);
  auto claims = verify_hs256(token, options_.auth.jwt_secret, http::now_seconds());
  if (!claims) {
    std::string why = claims.error().kind == JwtFailure::Expired ? "token has invalid claims: token is expired"
                                                                 : claims.error().message;
    return std::unexpected(failure(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, " + why));
  }
  // A claim that is absent or not a string reads as empty, so the checks below need no type tests
  // of their own.
  auto claim = [&](const char* key) {
    auto it = claims->find(key);
    return it != claims->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string sub = claim("sub");
  if (sub.empty() || claim("role") != "authenticated")
    return std::unexpected(failure(403, "bad_jwt", "invalid claim: missing sub claim"));
  // The id is compared as text because casting the claim to uuid would raise a database error for
  // a malformed value; this way it just finds no row.
  auto user = conn.exec("select 1 from auth.users where id::text = $1", {sub});
  if (!user) return std::unexpected(db_failure(user.error()));
  if (user->rows.empty())
    return std::unexpected(failure(403, "user_not_found", "User from sub claim in JWT does not exist"));
  std::string session_id = claim("session_id");
  // Matching user_id as well means a session that belongs to another account does not pass.
  auto session = conn.exec("select 1 from auth.sessions where id::text = $1 and user_id::text = $2", {session_id, sub});
  if (!session) return std::unexpected(db_failure(session.error()));
  if (session->rows.empty())
    return std::unexpected(failure(403, "session_not_found", "Session from session_id claim in JWT does not exist"));
  return TokenUser{std::move(*claims), sub};
}

// Adds the deactivation check for get_user and put_user. logout uses user_from_bearer directly, so
// the owner of a deactivated account can still end their sessions.
std::expected<AuthService::TokenUser, http::Response> AuthService::active_user_from_bearer(
    const http::Request& request, db::Connection& conn) {
  auto who = user_from_bearer(request, conn);
  if (!who) return who;
  if (auto refused = refuse_deactivated(conn, who->user_id)) return std::unexpected(std::move(*refused));
  return who;
}

// With sessions A, B and C and a token from B, global deletes all three, local deletes B, and
// others deletes A and C. Without a scope it is global. Refresh tokens of a deleted session stop
// working, because refresh_grant joins on the session row.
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
  // Deleting no rows is a success too, for instance when scope is others and there is no other
  // session.
  if (!res) return db_failure(res.error());
  return http::empty_response(204);
}

}  // namespace tarvelin::auth
