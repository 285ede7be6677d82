#pragma once
// The authentication service (/auth/v1): sign-up (confirmed at once), password and refresh-token
// grants, the user endpoints, logout with scopes, recovery e-mails and the verify link. Its
// routes are in service.cpp; the accounts in users.cpp, the sessions and grants in sessions.cpp,
// the recovery in recovery.cpp, addresses in addresses.cpp, its refusals in answers.cpp.
//
// Sessions live in auth.sessions; each holds a chain of single-use refresh tokens (kept as
// SHA-256 digests). A token just rotated may be presented again for a short grace period (two
// windows racing, a reload mid-refresh) and yields another fresh token; presented later, it is
// taken as stolen and ends the whole session.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/addresses.hpp"
#include "auth/answers.hpp"
#include "auth/caller.hpp"
#include "auth/mailer.hpp"
#include "db/pg.hpp"
#include "http/types.hpp"

namespace tarvelin::auth {

inline constexpr std::size_t kMinPasswordLength = 6;

// A weak-password failure (422 weak_password), or nullopt when the password is acceptable.
std::optional<AuthFailure> check_password(std::string_view password);
// Whether recovery links may lead to `url`: only the application's deep link
// tarvelin://reset-password and the reset page of the configured site (site_url's own
// http(s) origin followed by /reset-password). Anything else falls back to the site address.
bool redirect_allowed(std::string_view url, std::string_view site_url);

class AuthService {
 public:
  struct Options {
    AuthSettings auth;
    std::string public_url;  // http://127.0.0.1:<port>
    std::string site_url;    // fallback for redirect_to
    // Password grants and recover requests per e-mail address and per client address and
    // window; over it the answer is 429 over_request_rate_limit.
    int rate_limit = 10;
    int rate_window_seconds = 60;
  };
  AuthService(db::Pool& pool, Options options, Mailer mailer);

  // Answers a request whose path starts after "/auth/v1" (e.g. "/token").
  http::Response handle(const http::Request& request, std::string_view path);

  // Creates a confirmed user with an already-checked address and password, inside the caller's
  // transaction. Answers the new user's id; 422 user_already_exists when the address is taken.
  [[nodiscard]] std::expected<std::string, AuthFailure> create_user(db::Connection& conn, const std::string& email,
                                                                    const std::string& password,
                                                                    const nlohmann::json& user_metadata);

  // True when the application has deactivated this auth user (its users rows are all deleted).
  [[nodiscard]] std::expected<bool, db::PgError> is_deactivated(db::Connection& conn, const std::string& user_id);

  const Options& options() const { return options_; }

 private:
  http::Response health(const http::Request& request);
  http::Response settings(const http::Request& request);
  http::Response signup(const http::Request& request);
  http::Response token(const http::Request& request);
  http::Response password_grant(const http::Request& request, const nlohmann::json& body);
  http::Response refresh_grant(const nlohmann::json& body);
  http::Response get_user(const http::Request& request);
  http::Response put_user(const http::Request& request);
  http::Response logout(const http::Request& request);
  http::Response recover(const http::Request& request);
  http::Response verify_get(const http::Request& request);
  http::Response verify_post(const http::Request& request);

  struct TokenUser {
    nlohmann::json claims;
    std::string user_id;
  };
  [[nodiscard]] std::expected<TokenUser, http::Response> user_from_bearer(const http::Request& request,
                                                                          db::Connection& conn);
  // The bearer token's user where the account is not deactivated; the refusal otherwise.
  [[nodiscard]] std::expected<TokenUser, http::Response> active_user_from_bearer(const http::Request& request,
                                                                                 db::Connection& conn);
  // The refusal of a deactivated account (or the database's failure to tell); nothing when the
  // account may go on.
  [[nodiscard]] std::optional<http::Response> refuse_deactivated(db::Connection& conn, const std::string& user_id);
  // Inside a transaction: a new session for the user with its first refresh token; answers the
  // token response JSON.
  [[nodiscard]] std::expected<nlohmann::json, db::PgError> open_session(db::Connection& conn,
                                                                        const std::string& user_id,
                                                                        const std::string& method);
  [[nodiscard]] std::expected<nlohmann::json, db::PgError> session_response(db::Connection& conn,
                                                                            const std::string& user_id,
                                                                            const std::string& session_id,
                                                                            const std::string& refresh_token,
                                                                            const std::string& method);
  [[nodiscard]] std::expected<std::optional<nlohmann::json>, db::PgError> load_user(db::Connection& conn,
                                                                                    const std::string& user_id);
  std::string recovery_redirect(std::optional<std::string> requested) const;
  // Counts one attempt for the e-mail address and the client address (in the database, so
  // every instance counts together). Answers the seconds until the fuller window ends when
  // either is over the limit, 0 when the attempt may go on.
  [[nodiscard]] std::expected<int, db::PgError> charge_attempt(db::Connection& conn, const std::string& email,
                                                               const std::string& address);
  // Gives back what charge_attempt took (a password grant that succeeded).
  void refund_attempt(db::Connection& conn, const std::string& email, const std::string& address);

  db::Pool& pool_;
  Options options_;
  Mailer mailer_;
};

}  // namespace tarvelin::auth
