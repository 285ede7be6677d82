/*
 * Turns a refusal into an HTTP response, with its code in both the JSON body and the
 * x-sb-error-code header. The other refusal builders end in the first failure(), so the shape is
 * set in one place.
 */
#include "auth/answers.hpp"

#include <algorithm>
#include <cctype>

#include "http/util.hpp"

namespace tarvelin::auth {

using nlohmann::json;

http::Response failure(const AuthFailure& f, json extra) {
  json body = {{"code", f.code}, {"message", f.message}};
  if (f.code == "weak_password" && !extra.contains("weak_password"))
    body["weak_password"] = {{"reasons", json::array({"length"})}};
  // Runs last, so a key in `extra` replaces one set above, even `code` or `message`; the header
  // still carries f.code.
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

http::Response rate_limited(int retry_after) {
  auto r = failure(429, "over_request_rate_limit", "Request rate limit reached");
  // A wait of 0 or less is sent as 1.
  r.headers.emplace("Retry-After", std::to_string(std::max(retry_after, 1)));
  return r;
}

std::string str_field(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace tarvelin::auth
