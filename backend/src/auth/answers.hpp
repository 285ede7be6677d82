#pragma once
// How /auth/v1 refuses a request: the hosted service's error shape ({code, message} and the
// x-sb-error-code header), and the refusals several of its endpoints share.
#include <string>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "db/pg.hpp"
#include "http/types.hpp"

namespace tarvelin::auth {

struct AuthFailure {
  int status;
  std::string code;
  std::string message;
};

[[nodiscard]] http::Response failure(const AuthFailure& f, nlohmann::json extra = nlohmann::json::object());
[[nodiscard]] http::Response failure(int status, std::string code, std::string message);
[[nodiscard]] http::Response db_failure(const db::PgError& e);
// 429 over_request_rate_limit, with Retry-After in whole seconds (at least one).
[[nodiscard]] http::Response rate_limited(int retry_after);

inline const AuthFailure kInvalidCredentials{400, "invalid_credentials", "Invalid login credentials"};
inline const AuthFailure kDeactivated{400, "user_banned", "Contul a fost dezactivat. Contactați administratorul școlii."};
inline const AuthFailure kBanned{400, "user_banned", "User is banned"};

// The string at `key` of a JSON body; "" when it is missing or not a string.
std::string str_field(const nlohmann::json& body, const char* key);
// ASCII only: for scheme names, header names and host names, never for an address.
using common::lower;

}  // namespace tarvelin::auth
