/*
 * Checks HS256 tokens from signing to refusal, with the clock passed in as plain seconds so that
 * expiry is exact. Tokens made by signing are verified directly, then through a bounded cache that
 * must give the same answers while remembering earlier ones. Forged variants are cut and joined
 * from a good token's parts, which ties each refusal to one change. The base64url coding beneath
 * the tokens is checked last.
 */
#include "auth/jwt.hpp"

#include <gtest/gtest.h>

using namespace tarvelin::auth;

namespace {
const std::string kSecret = "0123456789abcdef0123456789abcdef-secret";
}

TEST(Jwt, SignedTokenVerifiesAndKeepsClaims) {
  nlohmann::json claims = {{"sub", "u1"}, {"role", "authenticated"}, {"exp", 2000}};
  auto token = sign_hs256(claims, kSecret);
  auto out = verify_hs256(token, kSecret, 1000);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ((*out)["sub"], "u1");
  EXPECT_EQ((*out)["role"], "authenticated");
}

TEST(Jwt, ExpiredTokenIsRefusedAsExpired) {
  // Expiry is exclusive: with exp 1000 the token is already refused at second 1000.
  auto token = sign_hs256({{"sub", "u1"}, {"exp", 1000}}, kSecret);
  auto out = verify_hs256(token, kSecret, 1000);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, JwtFailure::Expired);
}

TEST(Jwt, TamperedOrForeignTokensAreRefused) {
  auto token = sign_hs256({{"sub", "u1"}, {"role", "authenticated"}}, kSecret);
  auto dot1 = token.find('.'), dot2 = token.rfind('.');
  std::string header = token.substr(0, dot1), signature = token.substr(dot2 + 1);
  // The signature is genuine but was made over the old payload, so raising the role must break it.
  std::string elevated = header + "." + base64url_encode(R"({"sub":"u1","role":"service_role"})") + "." + signature;
  std::string none_alg = base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." +
                         base64url_encode(R"({"sub":"u1","role":"service_role"})") + ".";
  // The tail from the first dot on keeps the original payload and signature; the header alone
  // differs.
  std::string hs512 = base64url_encode(R"({"alg":"HS512"})") + token.substr(dot1);
  struct Case {
    std::string name, token, secret;
  } cases[] = {
      {"payload changed", elevated, kSecret},
      {"alg none", none_alg, kSecret},
      {"other alg in header", hs512, kSecret},
      {"other secret", token, kSecret + "x"},
      {"two parts", header + "." + signature, kSecret},
      {"four parts", token + ".x", kSecret},
      {"not base64url", "a*b.c.d", kSecret},
      {"not json", base64url_encode("x") + "." + base64url_encode("y") + "." + signature, kSecret},
      {"empty", "", kSecret},
      {"huge", std::string(100000, 'a'), kSecret},
  };
  // The good token carries no exp and the clock stands at 0, so expiry cannot be what refuses
  // these.
  for (const auto& c : cases) EXPECT_FALSE(verify_hs256(c.token, c.secret, 0)) << c.name;
}

TEST(VerifiedTokens, AKnownTokenHoldsUntilItsExpiryAndEveryOtherIsVerifiedAfresh) {
  VerifiedTokens tokens;
  auto token = sign_hs256({{"sub", "u1"}, {"role", "authenticated"}, {"exp", 2000}}, kSecret);
  for (long long now : {1000, 1500, 1999}) {
    auto out = tokens.verify(token, kSecret, now);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->claims["sub"], "u1");
    EXPECT_EQ(nlohmann::json::parse(out->claims_text), out->claims);
  }
  // Three verifications of one token leave a single entry.
  EXPECT_EQ(tokens.size(), 1u);
  // Being known does not extend a token's life: 1999 passed above, 2000 is refused.
  for (long long now : {2000, 5000}) {
    auto late = tokens.verify(token, kSecret, now);
    ASSERT_FALSE(late) << now;
    EXPECT_EQ(late.error().kind, JwtFailure::Expired);
  }

  // With the token known, nothing near it passes: not one byte changed, not another secret.
  auto dot1 = token.find('.'), dot2 = token.rfind('.');
  std::string elevated = token.substr(0, dot1) + "." +
                         base64url_encode(R"({"sub":"u1","role":"service_role","exp":2000})") + token.substr(dot2);
  std::string last_flipped = token;
  // Picks whichever of the two letters is not there already, so the token surely changes.
  last_flipped.back() = last_flipped.back() == 'A' ? 'B' : 'A';
  struct Case {
    std::string name, token, secret;
    JwtFailure kind;
  } cases[] = {
      {"payload changed", elevated, kSecret, JwtFailure::BadSignature},
      {"signature changed", last_flipped, kSecret, JwtFailure::BadSignature},
      {"cut short", token.substr(0, token.size() - 1), kSecret, JwtFailure::BadSignature},
      {"other secret", token, kSecret + "x", JwtFailure::BadSignature},
  };
  for (const auto& c : cases) {
    // Verifying the good token first makes sure it is known when its near copy arrives.
    ASSERT_TRUE(tokens.verify(token, kSecret, 1000)) << c.name;
    auto out = tokens.verify(c.token, c.secret, 1000);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().kind, c.kind) << c.name;
  }

  // Bounded: a full cache drops expired tokens first, and everything if none has expired.
  VerifiedTokens small(2);
  auto a = sign_hs256({{"sub", "a"}, {"exp", 1100}}, kSecret);
  auto b = sign_hs256({{"sub", "b"}, {"exp", 3000}}, kSecret);
  auto c = sign_hs256({{"sub", "c"}}, kSecret);
  ASSERT_TRUE(small.verify(a, kSecret, 1000));
  ASSERT_TRUE(small.verify(b, kSecret, 1000));
  // At 1200 a (exp 1100) is dropped, which leaves b and c.
  ASSERT_TRUE(small.verify(c, kSecret, 1200));  // a has expired: it makes room
  EXPECT_EQ(small.size(), 2u);
  auto d = sign_hs256({{"sub", "d"}}, kSecret);
  // b lasts until 3000 and c has no expiry, so both go and d stands alone.
  ASSERT_TRUE(small.verify(d, kSecret, 1200));  // none has: all make room
  EXPECT_EQ(small.size(), 1u);
  // Being dropped from the cache costs a token only a fresh verification, not its validity.
  auto again = small.verify(b, kSecret, 1200);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->claims["sub"], "b");
}

TEST(Jwt, Base64UrlRoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 70; ++i) {
    auto decoded = base64url_decode(base64url_encode(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
    // Growing after the check covers lengths 0 to 69, so every remainder by three occurs, and the
    // factor varies the bytes.
    bytes.push_back(static_cast<char>(i * 37));
  }
  // Five characters are one group of four plus one, whose six bits cannot fill a byte.
  EXPECT_FALSE(base64url_decode("abcde"));  // a length no encoder produces
}
