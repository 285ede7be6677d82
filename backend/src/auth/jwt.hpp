#pragma once
// HS256 JSON Web Tokens: signing and verification (signature, algorithm, expiry).
#include <cstddef>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"

namespace tarvelin::auth {

using common::base64url_encode;
[[nodiscard]] std::expected<std::string, std::string> base64url_decode(std::string_view text);

// header {"alg":"HS256","typ":"JWT"} . payload . HMAC-SHA256(secret)
std::string sign_hs256(const nlohmann::json& payload, std::string_view secret);

enum class JwtFailure { Malformed, BadSignature, Expired };

struct JwtError {
  JwtFailure kind;
  std::string message;
};

// Verifies the structure, that alg is exactly HS256, the signature (constant time) and, when the
// payload has `exp`, that it lies after `now` (seconds). Answers the payload.
[[nodiscard]] std::expected<nlohmann::json, JwtError> verify_hs256(std::string_view token, std::string_view secret,
                                                                   long long now);

// Tokens that verified, with their claims, so that a request carrying one seen before skips
// decoding, checking and parsing it again. Keyed by the whole token, compared in constant time:
// a token differing in any byte is another key and goes through verify_hs256. An entry holds for
// the secret it verified under and only while its `exp` lies after `now`. Bounded: when full,
// expired entries are dropped, and all of them if none had expired. Safe to share between threads.
struct VerifiedToken {
  nlohmann::json claims;
  std::string claims_text;  // the claims as compact JSON text
};

class VerifiedTokens {
 public:
  explicit VerifiedTokens(std::size_t capacity = 1024) : capacity_(capacity == 0 ? 1 : capacity) {}
  [[nodiscard]] std::expected<VerifiedToken, JwtError> verify(std::string_view token, std::string_view secret,
                                                              long long now);
  std::size_t size() const;

 private:
  struct Entry {
    VerifiedToken token;
    std::optional<double> exp;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Same {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::size_t capacity_;
  mutable std::shared_mutex mu_;
  std::string secret_;  // the secret every entry verified under
  std::unordered_map<std::string, Entry, Hash, Same> entries_;
};

}  // namespace tarvelin::auth
