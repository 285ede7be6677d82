/*
 * Decides which role a request runs under. The apikey must be one of the two configured keys, but
 * the role comes from the bearer token: the public apikey with a user's token runs as that user.
 * The apikey stands in when no Authorization header is sent, and any token other than the public
 * key must verify as a JWT and name a known role.
 */
#include "auth/caller.hpp"

#include "auth/jwt.hpp"
#include "http/util.hpp"

namespace tarvelin::auth {

namespace {
http::Response key_error(std::string message) {
  return http::json_response(401, {{"message", std::move(message)}});
}

http::Response jwt_error(std::string code, std::string message) {
  auto r = http::json_response(401, {{"code", std::move(code)}, {"details", nullptr}, {"hint", nullptr},
                                     {"message", std::move(message)}});
  r.headers.emplace("WWW-Authenticate", "Bearer error=\"invalid_token\"");
  return r;
}

bool valid_role(const std::string& role) {
  return role == "anon" || role == "authenticated" || role == "service_role";
}
}  // namespace

std::expected<Caller, http::Response> identify(const http::Request& request, const AuthSettings& settings) {
  std::string apikey = request.header("apikey");
  if (apikey.empty()) return std::unexpected(key_error("No API key found in request"));
  bool anon_key = apikey == settings.public_client_key;
  bool service_key = !settings.service_role_key.empty() && apikey == settings.service_role_key;
  if (!anon_key && !service_key) return std::unexpected(key_error("Invalid API key"));

  std::string authorization = request.header("Authorization");
  std::string token;
  if (authorization.empty()) {
    // The service-role key gets no shortcut: it goes on to verification below, so it must itself
    // be a JWT signed with jwt_secret and carry its role.
    token = apikey;
  } else {
    constexpr std::string_view prefix = "bearer ";
    // The scheme matches in any case, as only the header's side is lowered. `<=` also refuses a
    // bare "Bearer " with nothing after it.
    if (authorization.size() <= prefix.size() ||
        !std::equal(prefix.begin(), prefix.end(), authorization.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
      return std::unexpected(jwt_error("PGRST301", "Authorization header is not a Bearer token"));
    token = authorization.substr(prefix.size());
    while (!token.empty() && token.front() == ' ') token.erase(token.begin());
  }

  // Compared before verification, so the public key need not be a JWT.
  if (token == settings.public_client_key) return Caller{"anon", nlohmann::json{{"role", "anon"}}};

  // Every request of a signed-in user carries the same token until it is refreshed.
  static VerifiedTokens verified;
  // One cache serves all calls for the life of the process; `now` is passed each time so that a
  // remembered token still expires.
  auto claims = verified.verify(token, settings.jwt_secret, http::now_seconds());
  if (!claims) {
    if (claims.error().kind == JwtFailure::Expired) return std::unexpected(jwt_error("PGRST303", "JWT expired"));
    return std::unexpected(jwt_error("PGRST301", "JWT could not be verified: " + claims.error().message));
  }
  auto role_it = claims->claims.find("role");
  // A missing or non-string role becomes "", which valid_role refuses.
  std::string role = role_it != claims->claims.end() && role_it->is_string() ? role_it->get<std::string>() : "";
  if (!valid_role(role)) return std::unexpected(jwt_error("PGRST301", "JWT carries no valid role"));
  return Caller{role, std::move(claims->claims), std::move(claims->claims_text)};
}

}  // namespace tarvelin::auth
