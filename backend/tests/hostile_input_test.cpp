// Requests built to hurt: JSON nested past the bound, bodies past their route's size, row windows
// whose arithmetic would overflow. Each gets an answer in its service's error shape, and the back
// end keeps answering afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "auth/jwt.hpp"
#include "auth/mailer.hpp"
#include "auth/service.hpp"
#include "db_world.hpp"
#include "http/limits.hpp"
#include "http/server.hpp"
#include "routes.hpp"
#include "http/util.hpp"
#include "storage/storage.hpp"

using namespace tarvelin;
using nlohmann::json;

namespace {

// `inner` wrapped in `levels` arrays.
std::string nested(int levels, const std::string& inner = "1") {
  return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
}

// The body from the report: 80,000 arrays under the procedure's only argument (160 KB).
std::string report_body() { return "{\"p_series_id\":" + nested(80000, "") + "}"; }

std::string code_of(const http::Response& r) {
  auto body = json::parse(r.body, nullptr, false);
  return body.is_object() && body.contains("code") && body["code"].is_string() ? body["code"].get<std::string>() : "";
}

// A row window asked for by the query (limit, offset) and the Range header, and its answer: the
// status and, where it is refused, the error code.
struct WindowCase {
  std::string query, range;
  int status;
  std::string code;
};
constexpr const char* kLargestBigint = "9223372036854775807";

}  // namespace

TEST(JsonDepth, IsMeasuredOnTheTextAndStringsDoNotCount) {
  struct Case {
    std::string text;
    int max;
    bool within;
  } cases[] = {
      {"", 0, true},
      {"12", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {nested(64), 64, true},
      {nested(65), 64, false},
      {"{\"a\":{\"b\":[1,{\"c\":2}]}}", 4, true},
      {"{\"a\":{\"b\":[1,{\"c\":2}]}}", 3, false},
      {"[\"[[[[[[\"]", 1, true},            // brackets inside a string
      {"[\"\\\"[[[[\"]", 1, true},          // an escaped quote does not end the string
      {"[\"\\\\\",[[1]]]", 2, false},       // an escaped backslash does
      {"]]]][[", 2, true},                  // stray closers never lower the count below zero
      {"[1],[2],[3]", 1, true},             // depth, not the number of arrays
  };
  for (const auto& c : cases) EXPECT_EQ(http::json_depth_within(c.text, c.max), c.within) << c.text << " / " << c.max;
}

TEST(JsonDepth, ParsersRefuseTooDeepValuesAsSuch) {
  EXPECT_EQ(http::parse_json(nested(65)).error(), http::JsonFault::TooDeep);
  EXPECT_EQ(http::parse_json("[1,").error(), http::JsonFault::Invalid);
  EXPECT_TRUE(http::parse_json(nested(64)));
  EXPECT_EQ(http::parse_json_object("{\"data\":" + nested(80000, "") + "}").error(), http::JsonFault::TooDeep);
  EXPECT_FALSE(http::parse_json_object("[]"));
  // A token whose payload is nested too deeply is malformed, before its signature is looked at.
  std::string deep_payload = auth::base64url_encode("{\"role\":" + nested(5000) + "}");
  auto token = auth::base64url_encode("{\"alg\":\"HS256\"}") + "." + deep_payload + ".c2ln";
  auto verified = auth::verify_hs256(token, "secret", http::now_seconds());
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().kind, auth::JwtFailure::Malformed);
}

// No pool and no services: a body that got past the bounds would crash the test.
TEST(Dispatch, TooDeepOrTooLargeBodiesAreRefusedBeforeAnyService) {
  routes::Services s;
  s.auth_settings.public_client_key = "anon-key";
  s.auth_settings.jwt_secret = "0123456789abcdef0123456789abcdef";
  s.limits.auth_body_bytes = s.limits.rest_body_bytes = s.limits.functions_body_bytes = 200 * 1024;
  const std::string big(250 * 1024, ' ');
  struct Case {
    std::string path, body;
    int status;
    std::string code;  // "" for the function's {"error"} shape
  } cases[] = {
      {"/rest/v1/rpc/get_next_group_number", report_body(), 400, "PGRST102"},
      {"/rest/v1/rpc/get_next_group_number", "{\"p_series_id\":" + nested(64) + "}", 400, "PGRST102"},
      {"/rest/v1/students", "[" + nested(100, "{}") + "]", 400, "PGRST102"},
      {"/rest/v1/students", "{\"a\":\"" + big + "\"}", 413, "PGRST413"},
      {"/auth/v1/signup", "{\"email\":\"a@b.ro\",\"password\":\"secret1\",\"data\":" + nested(80000, "") + "}", 400,
       "bad_json"},
      {"/auth/v1/user", "{\"data\":" + nested(65) + "}", 400, "bad_json"},
      {"/auth/v1/token", "{\"x\":\"" + big + "\"}", 413, "request_too_large"},
      {"/functions/v1/create-school-user", "{\"school_id\":" + nested(1000) + "}", 400, ""},
      {"/functions/v1/create-school-user", "{\"x\":\"" + big + "\"}", 413, ""},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.method = "POST";
    r.path = c.path;
    r.body = c.body;
    r.headers.emplace("apikey", "anon-key");
    auto res = routes::dispatch(r, s);
    EXPECT_EQ(res.status, c.status) << c.path;
    if (!c.code.empty()) {
      EXPECT_EQ(code_of(res), c.code) << c.path << ": " << res.body;
    } else {
      EXPECT_TRUE(json::parse(res.body)["error"].is_string()) << res.body;
    }
  }
}

TEST(StorageMetadata, TooDeepOrTooLargeIsRefusedInTheStorageShape) {
  auth::AuthSettings auth;
  auth.public_client_key = "anon-key";
  auth.jwt_secret = "0123456789abcdef0123456789abcdef";
  db::Pool pool("host=/nonexistent", 1);  // never reached: the metadata is read first
  storage::StorageService storage(pool, "/nonexistent", auth, 4096);
  struct Case {
    std::string what;
    http::Request request;
    std::string status_code;
  };
  std::vector<Case> cases;
  auto upload = [&](std::string what, std::string header, std::string part, std::string expected) {
    http::Request r;
    r.method = "POST";
    r.headers.emplace("apikey", "anon-key");
    r.body = "x";
    if (!header.empty()) r.headers.emplace("x-metadata", auth::base64url_encode(header));
    if (!part.empty()) {
      r.form_parts.push_back({"metadata", "", "", part});
      r.form_parts.push_back({"", "a.png", "image/png", "x"});
    }
    cases.push_back({std::move(what), std::move(r), std::move(expected)});
  };
  upload("deep header", "{\"a\":" + nested(2000) + "}", "", "400");
  upload("deep form part", "", "{\"a\":" + nested(65) + "}", "400");
  upload("large form part", "", "{\"a\":\"" + std::string(5000, 'x') + "\"}", "413");
  http::Request list;
  list.method = "POST";
  list.headers.emplace("apikey", "anon-key");
  list.body = "{\"prefix\":" + nested(100, "\"\"") + "}";
  cases.push_back({"deep list body", list, "400"});
  for (const auto& c : cases) {
    auto path = c.what == "deep list body" ? "/object/list/school-assets" : "/object/school-assets/a.png";
    auto res = storage.handle(c.request, path);
    EXPECT_EQ(res.status, 400) << c.what;
    auto body = json::parse(res.body, nullptr, false);
    EXPECT_EQ(body.value("statusCode", ""), c.status_code) << c.what << ": " << res.body;
  }
}

// The whole back end on a socket, against the migrated schema.
class HostileRequests : public ::testing::Test {
 protected:
  // Each test of the suite runs in a process of its own, side by side with the others: each
  // takes a port that is free at the time.
  static int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
  }
  static inline int kPort = 0;

  static void SetUpTestSuite() {
    if (!testdb::test_server()) return;
    world_ = new testdb::World();
    if (!world_->build()) return;
    pool_ = new db::Pool(world_->scratch.conninfo(), 4);
    services_ = new routes::Services();
    services_->pool = pool_;
    services_->auth_settings.public_client_key = "anon-key";
    services_->auth_settings.jwt_secret = "0123456789abcdef0123456789abcdef";
    kPort = free_port();
    const std::string origin = "http://127.0.0.1:" + std::to_string(kPort);
    services_->auth_settings.issuer = origin + "/auth/v1";
    outbox_ = std::filesystem::temp_directory_path() / ("tarvelin-hostile-" + std::to_string(::getpid()));
    auth_ = new auth::AuthService(*pool_, {services_->auth_settings, origin, "tarvelin://x"},
                                  auth::Mailer(outbox_ / "outbox", {}));
    storage_ = new storage::StorageService(*pool_, outbox_ / "objects", services_->auth_settings);
    services_->auth = auth_;
    services_->storage = storage_;
    server_ = new http::Server(routes::application(*services_));
    if (!server_->bind(kPort)) return;
    thread_ = new std::thread([] { server_->run(); });
  }
  static void TearDownTestSuite() {
    if (thread_) {
      server_->stop();
      thread_->join();
    }
    delete thread_;
    delete server_;
    delete storage_;
    delete auth_;
    delete services_;
    delete pool_;
    delete world_;
    std::error_code ec;
    std::filesystem::remove_all(outbox_, ec);
  }
  void SetUp() override {
    if (!testdb::test_server()) TARVELIN_SKIP_WITHOUT_SERVER();
    ASSERT_TRUE(thread_) << (world_ ? world_->error : "");
  }

  static httplib::Headers as_admin() {
    auto token = auth::sign_hs256({{"sub", world_->auth["a_admin"]}, {"role", "authenticated"},
                                   {"exp", http::now_seconds() + 600}},
                                  services_->auth_settings.jwt_secret);
    return {{"apikey", "anon-key"}, {"Authorization", "Bearer " + token}};
  }
  static httplib::Result post(const std::string& path, const std::string& body, httplib::Headers headers) {
    httplib::Client client("127.0.0.1", kPort);
    client.set_read_timeout(30);
    return client.Post(path, headers, body, "application/json");
  }
  static httplib::Result get(const std::string& target, httplib::Headers headers) {
    httplib::Client client("127.0.0.1", kPort);
    return client.Get(target, headers);
  }
  static std::string series_id() {
    auto r = world_->conn->exec("select id::text from public.series where school_id = $1 limit 1",
                                {world_->schools["A"]});
    return r && !r->rows.empty() ? r->rows[0][0].value_or("") : "";
  }

  static testdb::World* world_;
  static db::Pool* pool_;
  static routes::Services* services_;
  static auth::AuthService* auth_;
  static storage::StorageService* storage_;
  static http::Server* server_;
  static std::thread* thread_;
  static std::filesystem::path outbox_;
};
testdb::World* HostileRequests::world_ = nullptr;
db::Pool* HostileRequests::pool_ = nullptr;
routes::Services* HostileRequests::services_ = nullptr;
auth::AuthService* HostileRequests::auth_ = nullptr;
storage::StorageService* HostileRequests::storage_ = nullptr;
http::Server* HostileRequests::server_ = nullptr;
std::thread* HostileRequests::thread_ = nullptr;
std::filesystem::path HostileRequests::outbox_;

TEST_F(HostileRequests, NestedProcedureArgumentsUpToTheBoundAreAnsweredAndTheServerLivesOn) {
  const std::string path = "/rest/v1/rpc/get_next_group_number";
  const httplib::Headers anon{{"apikey", "anon-key"}};
  // At the bound (the body object is level 1): planned, sent to PostgreSQL, refused there as no uuid.
  auto at = post(path, "{\"p_series_id\":" + nested(63) + "}", anon);
  ASSERT_TRUE(at);
  EXPECT_NE(code_of(http::Response{at->status, {}, at->body}), "PGRST102") << at->body;
  EXPECT_EQ(at->status, 400) << at->body;

  auto above = post(path, "{\"p_series_id\":" + nested(64) + "}", anon);
  ASSERT_TRUE(above);
  EXPECT_EQ(above->status, 400);
  EXPECT_EQ(json::parse(above->body)["code"], "PGRST102");

  auto report = post(path, report_body(), anon);
  ASSERT_TRUE(report) << "no answer";
  EXPECT_EQ(report->status, 400);
  auto body = json::parse(report->body);
  EXPECT_EQ(body["code"], "PGRST102");
  EXPECT_EQ(body["details"], "The JSON value is nested deeper than 64 levels");

  // The same server still does real work.
  auto next = post(path, json{{"p_series_id", series_id()}}.dump(), as_admin());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200) << next->body;
  EXPECT_TRUE(json::parse(next->body).is_number_integer());
}

TEST_F(HostileRequests, SignUpDataIsBoundedToo) {
  const httplib::Headers anon{{"apikey", "anon-key"}};
  auto deep = post("/auth/v1/signup",
                   "{\"email\":\"adanc@scoala.test\",\"password\":\"parola-buna\",\"data\":" + nested(80000, "") + "}",
                   anon);
  ASSERT_TRUE(deep) << "no answer";
  EXPECT_EQ(deep->status, 400);
  EXPECT_EQ(json::parse(deep->body)["code"], "bad_json");
  EXPECT_EQ(deep->get_header_value("x-sb-error-code"), "bad_json");

  auto ok = post("/auth/v1/signup",
                 "{\"email\":\"adanc@scoala.test\",\"password\":\"parola-buna\",\"data\":{\"a\":" + nested(62) + "}}", anon);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
}

TEST_F(HostileRequests, RowWindowsThatOverflowAreRefused) {
  const WindowCase cases[] = {
      {std::string("limit=") + kLargestBigint + "&offset=1", "0-", 416, "PGRST103"},
      {"", std::string("0-") + kLargestBigint, 416, "PGRST103"},
      {std::string("limit=") + kLargestBigint + "&offset=" + kLargestBigint, "5-", 416, "PGRST103"},
      {"limit=9223372036854775808", "", 400, "PGRST100"},
      {"offset=-1", "", 400, "PGRST100"},
      {"", "9223372036854775808-", 416, "PGRST103"},
      {"", "5-2", 416, "PGRST103"},
      // Large but representable windows are fine.
      {std::string("limit=") + kLargestBigint + "&offset=1", "", 200, ""},
      {std::string("limit=") + kLargestBigint, "0-9223372036854775806", 200, ""},
      {"offset=3", std::string("0-") + "9223372036854775806", 200, ""},
  };
  // Through the router in-process: on the socket the HTTP library reads Range as bytes itself.
  for (const auto& c : cases) {
    http::Request r;
    r.method = "GET";
    r.path = "/rest/v1/schools";
    r.query = "select=id" + (c.query.empty() ? "" : "&" + c.query);
    for (auto& [k, v] : as_admin()) r.headers.emplace(k, v);
    if (!c.range.empty()) r.headers.emplace("Range", c.range);
    auto res = routes::dispatch(r, *services_);
    EXPECT_EQ(res.status == 206 ? 200 : res.status, c.status) << c.query << " " << c.range << ": " << res.body;
    if (!c.code.empty()) EXPECT_EQ(code_of(res), c.code) << c.query << " " << c.range;
  }
}

// On the socket the HTTP library reads a Range header before any handler; the row window it
// names must still reach the data interface and be answered in its shape.
TEST_F(HostileRequests, RangeHeadersOnTheSocketAreReadAsRowWindows) {
  auto headers = as_admin();
  const WindowCase cases[] = {
      {std::string("limit=") + kLargestBigint + "&offset=1", "0-", 416, "PGRST103"},
      {"", "5-2", 416, "PGRST103"},
      {"", "bytes=0-3", 416, "PGRST103"},
      {"", "0-", 200, ""},
      {"", "0-0", 200, ""},
  };
  for (const auto& c : cases) {
    auto h = headers;
    h.emplace("Range", c.range);
    auto res = get("/rest/v1/schools?select=id" + (c.query.empty() ? "" : "&" + c.query), h);
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status == 206 ? 200 : res->status, c.status) << c.query << " " << c.range << ": " << res->body;
    if (!c.code.empty()) {
      EXPECT_EQ(code_of(http::Response{res->status, {}, res->body}), c.code) << c.range;
    } else {
      EXPECT_TRUE(json::parse(res->body, nullptr, false).is_array()) << c.range << ": " << res->body;
    }
  }
  // A write with a Range header: its body is never read, the refusal still has the hosted shape.
  auto h = headers;
  h.emplace("Range", "0-");
  auto write = post("/rest/v1/rpc/get_next_group_number", json{{"p_series_id", series_id()}}.dump(), h);
  ASSERT_TRUE(write);
  EXPECT_EQ(write->status, 416);
  EXPECT_EQ(code_of(http::Response{write->status, {}, write->body}), "PGRST103") << write->body;

  auto after = get("/rest/v1/schools?select=id", headers);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}
