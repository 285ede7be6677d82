#pragma once
// Who is calling: the role a request runs under and the claims of its access token.
//
// Every request carries the public client key (or the service-role key) in `apikey` and a bearer
// token in `Authorization`: the public key itself (role anon), the service-role key, or a user's
// access token (HS256, signed with the installation's secret). identify() checks both and answers
// the hosted service's 401 shapes when they do not hold.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "http/types.hpp"

namespace tarvelin::auth {

struct AuthSettings {
  std::string public_client_key;  // accepted verbatim as the anon apikey / bearer
  std::string service_role_key;   // generated per installation; role service_role
  std::string jwt_secret;         // HS256 signing secret, generated per installation
  std::string issuer;             // "iss" of issued tokens, e.g. "http://127.0.0.1:54321/auth/v1"
  int access_token_seconds = 3600;
  int refresh_reuse_grace_seconds = 10;
};

struct Caller {
  std::string role;       // anon | authenticated | service_role
  nlohmann::json claims;  // the token's payload; {"role":"anon"} for the public key
  std::string claims_text = {};  // `claims` as compact JSON when known (a verified token's), else empty
};

// Checks `apikey` and `Authorization: Bearer <token>`.
//  - no apikey, or one that is neither key        -> 401 {"message": "..."}
//  - a bearer that does not verify / has expired  -> 401 {"code":"PGRST301"|"PGRST303", ...}
//  - no Authorization header                      -> the apikey's role
[[nodiscard]] std::expected<Caller, http::Response> identify(const http::Request& request,
                                                             const AuthSettings& settings);

}  // namespace tarvelin::auth
