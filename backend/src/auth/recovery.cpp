// Password recovery: the e-mailed link, where it may lead, and the link's verification.
#include <cstdio>

#include "auth/addresses.hpp"
#include "auth/answers.hpp"
#include "auth/db_util.hpp"
#include "auth/password.hpp"
#include "auth/service.hpp"
#include "http/util.hpp"
#include "common/ignore.hpp"
#include "common/text.hpp"
#include "common/sha256.hpp"

namespace tarvelin::auth {

using nlohmann::json;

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
  // When no '/', '?' or '#' follows, find_first_of gives npos and the oversized count is cut at
  // the end of the url, so the authority is all that remains.
  std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  if (authority.empty()) return std::nullopt;
  // Browsers go to the host after an '@' and read a backslash as a slash, so either could make the
  // address lead somewhere other than the origin compared here.
  for (unsigned char c : authority)
    if (c <= 0x20 || c == 0x7f || c == '@' || c == '\\') return std::nullopt;
  return lower(std::string(url.substr(0, start + authority.size())));
}

std::string strip_fragment(const std::string& url) { return url.substr(0, url.find('#')); }

// Marks the recovery link of `token` used when it is still unused and unexpired. The row
// answered (none when the link is spent, expired or unknown) holds its user and the address
// the link was asked to lead to.
std::expected<db::Result, db::PgError> spend_recovery_link(db::Connection& conn, const std::string& token) {
  // Test and mark are one statement, so when two requests bring the same link at once, the second
  // waits on the row lock, finds used_at set and gets no row. The table holds only the token's
  // digest, hence the hash before the comparison.
  return conn.exec(
      "update auth.recovery_tokens set used_at = now() where token_hash = $1 and used_at is null "
      "and expires_at > now() returning user_id::text, redirect_to",
      {common::sha256_hex(token)});
}

}  // namespace

bool redirect_allowed(std::string_view url, std::string_view site_url) {
  if (url == kDeepLinkReset) return true;
  auto site = web_origin(site_url);
  auto target = web_origin(url);
  return site && target && *site == *target && url.substr(target->size()) == kResetPath;
}

// Used both when a link is made and when a failed link has no stored address to return to, so a
// redirect_to from a request passes the same check either way.
std::string AuthService::recovery_redirect(std::optional<std::string> requested) const {
  if (requested && redirect_allowed(*requested, options_.site_url)) return *requested;
  return options_.site_url;
}

http::Response AuthService::recover(const http::Request& request) {
  auto body = http::parse_json_object(request.body);
  if (!body) return failure(400, "bad_json", "Could not parse request body as JSON");
  std::string raw = str_field(*body, "email");
  if (raw.empty()) return failure(400, "validation_failed", "Password recovery requires an email");
  std::string typed(common::trim(raw));
  if (never_an_address(typed))
    return failure(400, "validation_failed", "Unable to validate email address: invalid format");
  // The address is settled here and stored with the token, which lets verify_get follow the stored
  // one without checking it again.
  std::string redirect = recovery_redirect(http::query_param(request.query, "redirect_to"));

  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  // The attempt is charged before the account is looked up, so addresses without an account count
  // against the limit too.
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
  // The message goes to the address stored with the account, not to the spelling typed in the
  // form.
  std::string email = (**user)[1].value_or(typed);
  // Expired rows are already refused by spend_recovery_link, so this delete only keeps the table
  // small and its failure changes no answer.
  ignore_result((*conn)->exec("delete from auth.recovery_tokens where expires_at < now() - interval '1 day'"),
                "housekeeping: the next request drops them");
  std::string token = random_token(32);
  // Only the digest is stored; the token itself leaves in the link. The one-hour limit is also
  // stated in the message text below, so the two must change together.
  auto ins = (*conn)->exec(
      "insert into auth.recovery_tokens (token_hash, user_id, redirect_to, expires_at) "
      "values ($1, $2::uuid, $3, now() + interval '1 hour')",
      {common::sha256_hex(token), user_id, redirect});
  if (!ins) return db_failure(ins.error());
  // The link is already stored and works without this timestamp, so a failure is logged and the
  // message still goes out.
  if (auto noted = (*conn)->exec("update auth.users set recovery_sent_at = now() where id = $1::uuid", {user_id});
      !noted)
    std::fprintf(stderr, "tarvelin-backend: auth: the time of a recovery e-mail was not noted: %s\n",
                 noted.error().message.c_str());

  // Percent-encoding keeps any '&', '?' or '#' inside the redirect address from being read as part
  // of this link's own query. The type must stay "recovery", the one value verify_get accepts.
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

http::Response AuthService::verify_get(const http::Request& request) {
  std::string token = http::query_param(request.query, "token").value_or("");
  std::string type = http::query_param(request.query, "type").value_or("");
  auto requested = http::query_param(request.query, "redirect_to");

  // The error goes into both the query and the fragment. The old fragment is cut first, as a query
  // added behind a '#' would be part of the fragment; a base that already has a '?' is continued
  // with '&'.
  auto fail_redirect = [&](const std::string& base) {
    std::string url = strip_fragment(base);
    std::string params =
        "error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired";
    url += (url.find('?') == std::string::npos ? "?" : "&") + params + "#" + params + "&sb=";
    http::Response r = http::empty_response(303);
    r.headers.emplace("Location", url);
    return r;
  };

  // Tokens made by recover are 32 random bytes as base64url, under 50 characters, so 512 leaves
  // ample room while oversized input is turned away before a connection is taken.
  if (token.empty() || token.size() > 512 || type != "recovery") return fail_redirect(recovery_redirect(requested));
  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  // Spending the link and opening the session share one commit, so a link is not used up without
  // the session it was meant to give.
  Txn tx(**conn);
  if (auto b = tx.begin(); !b) return db_failure(b.error());
  auto res = spend_recovery_link(**conn, token);
  if (!res) return db_failure(res.error());
  if (res->rows.empty()) {
    ignore_result(tx.commit(), "the update changed nothing");
    return fail_redirect(recovery_redirect(requested));
  }
  std::string user_id = *res->rows[0][0];
  // The address stored with the token wins over the one in the query. Its fragment is dropped
  // because the session's own fragment is appended to it below.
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
  // The commit comes before the answer is built, so the browser is never handed tokens whose
  // session was not kept.
  if (auto c = tx.commit(); !c) return db_failure(c.error());
  // Tokens travel in the fragment because browsers do not send that part to the server; the page
  // at the redirect address reads them from there.
  std::string fragment = "access_token=" + http::percent_encode((*session)["access_token"].get<std::string>()) +
                         "&expires_at=" + std::to_string((*session)["expires_at"].get<long long>()) +
                         "&expires_in=" + std::to_string((*session)["expires_in"].get<int>()) +
                         "&refresh_token=" + http::percent_encode((*session)["refresh_token"].get<std::string>()) +
                         "&sb=&token_type=bearer&type=recovery";
  http::Response r = http::empty_response(303);
  r.headers.emplace("Location", redirect + "#" + fragment);
  return r;
}

// Does the same work as verify_get for a client that calls it directly: the session comes back as
// JSON instead of in a redirect, and a bad link is a 403 instead of an error address.
http::Response AuthService::verify_post(const http::Request& request) {
  auto body = http::parse_json_object(request.body);
  if (!body) return failure(400, "bad_json", "Could not parse request body as JSON");
  std::string type = str_field(*body, "type");
  // Despite its name, this field carries the plain token from the link, since spend_recovery_link
  // hashes it before comparing; sending a digest would match nothing.
  std::string token = str_field(*body, "token_hash");
  const AuthFailure expired{403, "otp_expired", "Email link is invalid or has expired"};
  if (type != "recovery" || token.empty() || token.size() > 512) return failure(expired);
  auto conn = pool_.acquire();
  if (!conn) return db_failure(conn.error());
  Txn tx(**conn);
  if (auto b = tx.begin(); !b) return db_failure(b.error());
  auto res = spend_recovery_link(**conn, token);
  if (!res) return db_failure(res.error());
  if (res->rows.empty()) return failure(expired);
  std::string user_id = *res->rows[0][0];
  if (auto refused = refuse_deactivated(**conn, user_id)) return *refused;
  auto session = open_session(**conn, user_id, "otp");
  if (!session) return db_failure(session.error());
  if (auto c = tx.commit(); !c) return db_failure(c.error());
  return http::json_response(200, *session);
}

}  // namespace tarvelin::auth
