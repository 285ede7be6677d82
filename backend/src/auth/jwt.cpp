/*
 * Signs and verifies HS256 tokens and remembers those that verified. verify_hs256 checks size,
 * structure, algorithm, signature and expiry in that order and returns the payload only if all
 * hold. VerifiedTokens::verify looks in its map under a shared lock, runs verify_hs256 with no
 * lock held, then stores a success under an exclusive lock; failures are not stored.
 */
#include "auth/jwt.hpp"

#include "http/limits.hpp"

#include <algorithm>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tarvelin::auth {

namespace {
std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  // The digest is raw bytes and may hold zeros, so its length is passed explicitly.
  return std::string(reinterpret_cast<char*>(out), len);
}
}  // namespace

std::expected<std::string, std::string> base64url_decode(std::string_view text) {
  auto value = [](char c) { return common::base64_digit_value(c, '-', '_'); };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One character left over carries 6 bits, too few for a byte: 5 characters are 30 bits, 3 bytes
  // and a useless remainder.
  if (text.size() % 4 == 1) return std::unexpected("bad base64url length");
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::unexpected("bad base64url character");
    // `bits` counts the low bits of `acc` not yet written; older ones may shift out harmlessly.
    // "TWE" is 19, 22, 4: after two characters 1238 >> 4 gives 77 ('M'), after the third 79236 >>
    // 2, masked, gives 97 ('a'), and the last two bits are dropped.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string sign_hs256(const nlohmann::json& payload, std::string_view secret) {
  static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  std::string signing_input = header + "." + base64url_encode(payload.dump());
  // The signature covers the encoded text, not the JSON, so verification can hash the token's own
  // first two parts without serializing again.
  return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

std::expected<nlohmann::json, JwtError> verify_hs256(std::string_view token, std::string_view secret, long long now) {
  auto malformed = [](std::string m) { return std::unexpected(JwtError{JwtFailure::Malformed, std::move(m)}); };
  if (token.size() > 16 * 1024) return malformed("token too long");
  auto dot1 = token.find('.');
  auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  // Exactly two dots are needed: both "a.b" and "a.b.c.d" are refused.
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
    return malformed("token is not made of three parts");
  auto header_text = base64url_decode(token.substr(0, dot1));
  auto payload_text = base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  auto signature = base64url_decode(token.substr(dot2 + 1));
  if (!header_text || !payload_text || !signature) return malformed("token parts are not base64url");
  auto header_json = http::parse_json(*header_text);
  auto payload_json = http::parse_json(*payload_text);
  if (!header_json || !payload_json || !header_json->is_object() || !payload_json->is_object())
    return malformed("token parts are not JSON objects");
  const nlohmann::json& header = *header_json;
  nlohmann::json& payload = *payload_json;
  auto alg = header.find("alg");
  // The token's own header may not choose the algorithm: anything but HS256, "none" included, is
  // refused before a signature is computed.
  if (alg == header.end() || !alg->is_string() || *alg != "HS256")
    return std::unexpected(JwtError{JwtFailure::BadSignature, "unsupported signing algorithm"});
  std::string expected = hmac_sha256(secret, token.substr(0, dot2));
  // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both sides.
  if (signature->size() != expected.size() || CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0)
    return std::unexpected(JwtError{JwtFailure::BadSignature, "signature is invalid"});
  // Checked after the signature, so Expired is reported only for a token that was really signed
  // with this secret. A token without `exp` does not expire; with `exp` equal to `now` it already
  // has.
  if (auto exp = payload.find("exp"); exp != payload.end()) {
    if (!exp->is_number()) return malformed("exp is not a number");
    if (exp->get<double>() <= static_cast<double>(now))
      return std::unexpected(JwtError{JwtFailure::Expired, "token is expired"});
  }
  return std::move(payload);
}

bool VerifiedTokens::Same::operator()(std::string_view a, std::string_view b) const {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::size_t VerifiedTokens::size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

std::expected<VerifiedToken, JwtError> VerifiedTokens::verify(std::string_view token, std::string_view secret,
                                                                long long now) {
  {
    std::shared_lock lock(mu_);
    // Under another secret the stored entries are passed over here and dropped further down, once
    // a token verifies under the new one.
    if (Same{}(secret_, secret)) {
      if (auto it = entries_.find(token); it != entries_.end()) {
        // It verified before; the clock alone can have turned it down since.
        if (it->second.exp && *it->second.exp <= static_cast<double>(now))
          return std::unexpected(JwtError{JwtFailure::Expired, "token is expired"});
        // Copied while the lock is held, since another thread may erase the entry right after.
        return it->second.token;
      }
    }
  }
  auto claims = verify_hs256(token, secret, now);
  if (!claims) return std::unexpected(claims.error());
  // Invalid UTF-8 in a claim is replaced in the text, where a plain dump() would throw.
  Entry entry{{*claims, claims->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}, std::nullopt};
  // get<double>() cannot throw here, because verify_hs256 has refused an `exp` that is not a
  // number.
  if (auto exp = claims->find("exp"); exp != claims->end()) entry.exp = exp->get<double>();
  std::unique_lock lock(mu_);
  // Tested again because the lock was released in between. The first token stored also passes
  // here, replacing the initial empty secret.
  if (!Same{}(secret_, secret)) {
    entries_.clear();
    secret_ = std::string(secret);
  }
  if (entries_.size() >= capacity_) {
    std::erase_if(entries_, [&](const auto& e) { return e.second.exp && *e.second.exp <= static_cast<double>(now); });
    if (entries_.size() >= capacity_) entries_.clear();
  }
  VerifiedToken out = entry.token;
  // Two threads may have verified the same token at once; the later one simply overwrites the
  // entry.
  entries_.insert_or_assign(std::string(token), std::move(entry));
  return out;
}

}  // namespace tarvelin::auth
