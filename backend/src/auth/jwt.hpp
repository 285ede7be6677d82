#pragma once
// HS256 JSON Web Tokens: signing and verification (signature, algorithm, expiry).
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvelin::auth {

std::string base64url_encode(std::string_view bytes);
std::expected<std::string, std::string> base64url_decode(std::string_view text);

// header {"alg":"HS256","typ":"JWT"} . payload . HMAC-SHA256(secret)
std::string sign_hs256(const nlohmann::json& payload, std::string_view secret);

enum class JwtFailure { Malformed, BadSignature, Expired };

struct JwtError {
  JwtFailure kind;
  std::string message;
};

// Verifies the structure, that alg is exactly HS256, the signature (constant time) and, when the
// payload has `exp`, that it lies after `now` (seconds). Answers the payload.
std::expected<nlohmann::json, JwtError> verify_hs256(std::string_view token, std::string_view secret, long long now);

}  // namespace tarvelin::auth
