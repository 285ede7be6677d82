// Routing, CORS and query decoding, without a socket.
#include <gtest/gtest.h>

#include "auth/jwt.hpp"
#include "http/server.hpp"
#include "routes.hpp"
#include "http/util.hpp"

using namespace tarvelin;

// The pairs come back in the order they were sent, and a repeated key such as d is kept twice, so
// a range can be asked for with a lower and an upper bound on one column.
TEST(QueryDecoding, PlusIsSpaceInQueriesOnlyAndRepeatedKeysStay) {
  // Six pairs, one per edge: %2B must end as a plus and not be turned into a space afterwards, the
  // malformed %zz stays as written instead of failing the whole query, and flag, with no equals
  // sign, gets an empty value.
  auto q = http::parse_query("select=id%2C%22full+name%22&d=gte.2025-01-01&d=lt.2025-02-01&x=%2B1&bad=%zz&flag");
  ASSERT_EQ(q.size(), 6u);
  EXPECT_EQ(q[0].second, "id,\"full name\"");
  EXPECT_EQ(q[1].second, "gte.2025-01-01");
  EXPECT_EQ(q[2].second, "lt.2025-02-01");
  EXPECT_EQ(q[3].second, "+1");
  EXPECT_EQ(q[4].second, "%zz");
  EXPECT_EQ(q[5], (std::pair<std::string, std::string>{"flag", ""}));
  // With false the plus is left alone, and a percent sign with no hex digits after it is kept.
  EXPECT_EQ(http::percent_decode("a+b%20c%", false), "a+b c%");
  // The slash is escaped too, and ș goes out as its two UTF-8 bytes, C8 and 99.
  EXPECT_EQ(http::percent_encode("a b/ș"), "a%20b%2F%C8%99");
}

TEST(Cors, OnlyLoopbackPagesAndApplicationSchemesAreAdmitted) {
  for (const char* ok : {"http://127.0.0.1:5173", "http://localhost:4173", "https://[::1]:5173", "tarvelin://localhost",
                         "tarvelin-app://app"})
    EXPECT_TRUE(http::cors_origin_allowed(ok)) << ok;
  for (const char* bad : {"", "null", "https://evil.example", "http://127.0.0.1.evil.example", "file://", "data://x",
                          "http://localhost/x", "http://user@127.0.0.1"})
    EXPECT_FALSE(http::cors_origin_allowed(bad)) << bad;
}

namespace {
// Fills in just the public key and the token secret. accepted_hosts keeps its default, under which
// the tests below that send no Host header still get as far as routing.
routes::Services services() {
  routes::Services s;
  s.auth_settings.public_client_key = "anon-key";
  s.auth_settings.jwt_secret = "0123456789abcdef0123456789abcdef";
  return s;
}
}  // namespace

TEST(Dispatch, PreflightEchoesRequestedHeadersForAnAdmittedOrigin) {
  auto s = services();
  http::Request r;
  r.method = "OPTIONS";
  r.path = "/rest/v1/students";
  r.headers.emplace("Origin", "http://127.0.0.1:5173");
  r.headers.emplace("Access-Control-Request-Headers", "apikey,prefer,x-app");
  // The request has no apikey and still expects 204, because a browser sends its preflight without
  // the page's own headers; the key check must therefore come after the preflight answer.
  auto res = routes::dispatch(r, s);
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(res.headers.find("Access-Control-Allow-Origin")->second, "http://127.0.0.1:5173");
  EXPECT_EQ(res.headers.find("Access-Control-Allow-Headers")->second, "apikey,prefer,x-app");
  EXPECT_NE(res.headers.find("Access-Control-Expose-Headers")->second.find("Content-Range"), std::string::npos);

  // emplace does not overwrite an existing entry, so the old Origin has to be erased before the
  // new one goes in.
  r.headers.erase("Origin");
  r.headers.emplace("Origin", "https://evil.example");
  auto foreign = routes::dispatch(r, s);
  EXPECT_EQ(foreign.headers.count("Access-Control-Allow-Origin"), 0u);
}

TEST(Dispatch, KeysAreCheckedBeforeAnyServiceIsReached) {
  auto s = services();  // no pool or services: a request that got past the checks would crash
  struct Case {
    std::string method, path, apikey;
    int status;
  } cases[] = {
      {"GET", "/rest/v1/students", "", 401},
      {"GET", "/rest/v1/students", "wrong", 401},
      {"POST", "/auth/v1/token", "", 401},
      {"POST", "/auth/v1/signup", "wrong", 401},
      {"GET", "/nowhere", "anon-key", 404},
      {"GET", "/rest/v1x", "anon-key", 404},
      {"POST", "/functions/v1/other", "anon-key", 404},
  };
  // The 401 rows differ from a good request in the key alone. The 404 rows carry the right key, so
  // routing is what refuses them; /rest/v1x shows that a route prefix must end at a segment
  // boundary.
  for (const auto& c : cases) {
    http::Request r;
    r.method = c.method;
    r.path = c.path;
    // An empty apikey in the table means the header is left out, not sent with an empty value.
    if (!c.apikey.empty()) r.headers.emplace("apikey", c.apikey);
    EXPECT_EQ(routes::dispatch(r, s).status, c.status) << c.method << " " << c.path;
  }
}

TEST(Dispatch, RequestsNamingAnotherHostAreRefusedBeforeRouting) {
  auto s = services();
  // A name matches whatever its case and port, so TARVELIN.scoala.ro:54321 passes. Loopback has no
  // special standing: [::1] is not listed and gets 421.
  s.accepted_hosts = {"tarvelin.scoala.ro", "127.0.0.1"};
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"tarvelin.scoala.ro", 404},
      {"TARVELIN.scoala.ro:54321", 404},
      {"127.0.0.1:54321", 404},
      {"", 421},
      {"evil.example", 421},
      {"tarvelin.scoala.ro.evil.example", 421},
      {"[::1]:54321", 421},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.method = "GET";
    // No route has this path, so 404 tells that the host was accepted and 421 that it was not.
    r.path = "/nowhere";
    r.headers.emplace("apikey", "anon-key");
    r.headers.emplace("Origin", "http://127.0.0.1:5173");
    if (!c.host.empty()) r.headers.emplace("Host", c.host);
    auto res = routes::dispatch(r, s);
    EXPECT_EQ(res.status, c.status) << c.host;
    // The Origin sent is one that CORS admits, so the missing header shows that a refusal for the
    // host carries no CORS permission.
    if (c.status == 421) EXPECT_EQ(res.headers.count("Access-Control-Allow-Origin"), 0u) << c.host;
  }
}

TEST(Dispatch, AnAnswerHeaderHoldingALineBreakOrNulIsNeverSent) {
  auto s = services();
  struct Case {
    std::string what, method, header, value;
  } cases[] = {
      {"preflight echoing CR LF", "OPTIONS", "Access-Control-Request-Headers", "apikey\r\nX-Injected: yes"},
      {"preflight echoing a bare LF", "OPTIONS", "Access-Control-Request-Headers", "apikey\nX-Injected: yes"},
      {"origin echoed with LF", "GET", "Origin", "tarvelin://app\nX-Injected: yes"},
      {"origin echoed with NUL", "GET", "Origin", std::string("tarvelin://app\0X-Injected: yes", 30)},
  };
  // The NUL row gives its length, 30 (14 + 1 + 15), since a plain literal would end at the NUL and
  // test nothing.
  for (const auto& c : cases) {
    http::Request r;
    r.method = c.method;
    r.path = "/nowhere";
    r.headers.emplace("apikey", "anon-key");
    // The rows that test Origin bring their own; adding the good one first would leave it in place
    // beside or instead of the tested value.
    if (c.header != "Origin") r.headers.emplace("Origin", "http://127.0.0.1:5173");
    r.headers.emplace(c.header, c.value);
    auto res = routes::dispatch(r, s);
    // 500 replaces the answer that was being built, which for GET /nowhere with a good key would
    // be 404.
    EXPECT_EQ(res.status, 500) << c.what;
    EXPECT_TRUE(http::headers_sendable(res.headers)) << c.what;
    for (const auto& [name, value] : res.headers) EXPECT_EQ(value.find("X-Injected"), std::string::npos) << c.what;
  }
  // The same requests without the break are answered as usual.
  http::Request ok;
  ok.method = "OPTIONS";
  ok.path = "/nowhere";
  ok.headers.emplace("Origin", "tarvelin://app");
  ok.headers.emplace("Access-Control-Request-Headers", "apikey");
  EXPECT_EQ(routes::dispatch(ok, s).status, 204);
}
