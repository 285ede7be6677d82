// Passwords, identity checks, address rules, and the refresh-token rotation against PostgreSQL.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "auth/caller.hpp"
#include "auth/jwt.hpp"
#include "auth/password.hpp"
#include "auth/secrets.hpp"
#include "auth/service.hpp"
#include "cluster/migrate.hpp"
#include "db_fixture.hpp"
#include "http/util.hpp"
#include "common/sha256.hpp"

using namespace tarvelin;
using nlohmann::json;

TEST(Password, Argon2idHashVerifiesOnlyTheSamePassword) {
  auto hash = auth::hash_password("parolă sigură");
  ASSERT_TRUE(hash) << hash.error();
  EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(auth::verify_password("parolă sigură", *hash));
  EXPECT_FALSE(auth::verify_password("parolă sigură ", *hash));
  EXPECT_FALSE(auth::verify_password("", *hash));
  auto again = auth::hash_password("parolă sigură");
  EXPECT_NE(*hash, *again);  // salted
}

TEST(Password, ForeignOrBrokenHashesNeverMatch) {
  for (std::string stored : {std::string(), std::string("plain"), std::string("$2a$10$abcdefghijklmnopqrstuv"), std::string("$argon2id$v=19$m=1,t=1,p=1$xx$yy"),
                             std::string(500, '$')})
    EXPECT_FALSE(auth::verify_password("plain", stored)) << stored;
}

TEST(Secrets, CreatedOnceWithOwnerOnlyModeAndReadBack) {
  auto dir = std::filesystem::temp_directory_path() / ("tarvelin-secrets-" + auth::random_token(6));
  auto first = auth::load_or_create_secrets(dir / "secrets");
  ASSERT_TRUE(first) << first.error();
  struct stat st {};
  ASSERT_EQ(::stat((dir / "secrets/jwt_secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "secrets/service_role_key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto second = auth::load_or_create_secrets(dir / "secrets");
  ASSERT_TRUE(second);
  EXPECT_EQ(first->jwt_secret, second->jwt_secret);
  EXPECT_EQ(first->service_role_key, second->service_role_key);
  auto claims = auth::verify_hs256(first->service_role_key, first->jwt_secret, http::now_seconds());
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["role"], "service_role");
  std::filesystem::remove_all(dir);
}

TEST(Secrets, InstancesStartingAtOnceAllReadTheOneSecretCreated) {
  for (int round = 0; round < 5; ++round) {
    auto dir = std::filesystem::temp_directory_path() / ("tarvelin-secrets-" + auth::random_token(6));
    std::vector<std::expected<auth::Secrets, std::string>> got(8);
    std::vector<std::thread> threads;
    for (auto& g : got) threads.emplace_back([&g, &dir] { g = auth::load_or_create_secrets(dir); });
    for (auto& t : threads) t.join();
    for (auto& g : got) {
      ASSERT_TRUE(g) << g.error();
      EXPECT_EQ(g->jwt_secret, got[0]->jwt_secret);
      EXPECT_EQ(g->service_role_key, got[0]->service_role_key);
    }
    // Nothing half-made is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
    std::filesystem::remove_all(dir);
  }
}

namespace {
auth::AuthSettings settings() {
  auth::AuthSettings s;
  s.public_client_key = "anon-key";
  s.jwt_secret = "0123456789abcdef0123456789abcdef";
  s.service_role_key = auth::sign_hs256({{"role", "service_role"}}, s.jwt_secret);
  return s;
}
http::Request with(std::string apikey, std::string authorization) {
  http::Request r;
  if (!apikey.empty()) r.headers.emplace("apikey", apikey);
  if (!authorization.empty()) r.headers.emplace("Authorization", authorization);
  return r;
}
}  // namespace

TEST(Identify, RolesComeFromTheKeysAndVerifiedTokensOnly) {
  auto s = settings();
  auto user = auth::sign_hs256({{"sub", "u"}, {"role", "authenticated"}, {"exp", http::now_seconds() + 60}}, s.jwt_secret);
  auto expired = auth::sign_hs256({{"sub", "u"}, {"role", "authenticated"}, {"exp", 10}}, s.jwt_secret);
  auto odd_role = auth::sign_hs256({{"sub", "u"}, {"role", "postgres"}}, s.jwt_secret);
  auto foreign = auth::sign_hs256({{"sub", "u"}, {"role", "authenticated"}}, "another-secret-another-secret-xx");
  struct Case {
    std::string name, apikey, authorization, role;
    int status;  // 0: accepted
    std::string code;
  } cases[] = {
      {"anon key alone", "anon-key", "", "anon", 0, ""},
      {"anon bearer", "anon-key", "Bearer anon-key", "anon", 0, ""},
      {"user token", "anon-key", "Bearer " + user, "authenticated", 0, ""},
      {"lower-case bearer", "anon-key", "bearer " + user, "authenticated", 0, ""},
      {"service key", s.service_role_key, "Bearer " + s.service_role_key, "service_role", 0, ""},
      {"no apikey", "", "Bearer " + user, "", 401, ""},
      {"wrong apikey", "guess", "Bearer anon-key", "", 401, ""},
      {"expired token", "anon-key", "Bearer " + expired, "", 401, "PGRST303"},
      {"foreign token", "anon-key", "Bearer " + foreign, "", 401, "PGRST301"},
      {"role outside the three", "anon-key", "Bearer " + odd_role, "", 401, "PGRST301"},
      {"basic auth", "anon-key", "Basic abc", "", 401, "PGRST301"},
  };
  for (const auto& c : cases) {
    auto out = auth::identify(with(c.apikey, c.authorization), s);
    if (c.status == 0) {
      ASSERT_TRUE(out) << c.name << ": " << out.error().body;
      EXPECT_EQ(out->role, c.role) << c.name;
    } else {
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(out.error().status, c.status) << c.name;
      if (!c.code.empty()) {
        EXPECT_EQ(json::parse(out.error().body)["code"].get<std::string>(), c.code) << c.name;
      }
    }
  }
}

TEST(AuthRules, EmailNormalisationAndRedirectAllowList) {
  // Trimmed, case kept: the database folds every letter when it stores and looks up.
  EXPECT_EQ(auth::normalize_email("  Ana.Pop@Scoala.RO "), "Ana.Pop@Scoala.RO");
  EXPECT_EQ(auth::normalize_email("\xC8\x98TEFAN@\xC8\x99" "coal\xC4\x83.ro"), "\xC8\x98TEFAN@\xC8\x99" "coal\xC4\x83.ro");
  for (const char* bad : {"", "a", "a@b", "@b.ro", "a@.ro", "a@b.", "a@@b.ro", "a b@c.ro", "a@b..ro", "a\r\n@b.ro",
                          "<a@b.ro>"})
    EXPECT_FALSE(auth::normalize_email(bad)) << bad;
}

TEST(AuthRules, AddressWithAnInvisibleCharacterIsRefused) {
  // Each would pass for ana@scoala.ro on the screen.
  const struct {
    const char* what;
    const char* address;
  } cases[] = {
      {"no-break space", "ana\xC2\xA0@scoala.ro"},
      {"zero-width space", "ana\xE2\x80\x8B@scoala.ro"},
      {"zero-width joiner", "an\xE2\x80\x8D" "a@scoala.ro"},
      {"word joiner in the domain", "ana@scoala\xE2\x81\xA0.ro"},
      {"byte-order mark in front", "\xEF\xBB\xBF" "ana@scoala.ro"},
      {"soft hyphen", "ana@sco\xC2\xAD" "ala.ro"},
      {"right-to-left mark", "ana\xE2\x80\x8F@scoala.ro"},
      {"narrow no-break space at the end", "ana@scoala.ro\xE2\x80\xAF"},
      {"ideographic space", "ana\xE3\x80\x80@scoala.ro"},
      {"C1 control", "ana\xC2\x85@scoala.ro"},
      {"variation selector", "ana\xEF\xB8\x8F@scoala.ro"},
      {"Hangul filler", "ana\xE3\x85\xA4@scoala.ro"},
      {"tag character", "ana\xF3\xA0\x80\x81@scoala.ro"},
      {"malformed UTF-8", "ana\xC3@scoala.ro"},
      {"overlong slash", "ana\xC0\xAF@scoala.ro"},
      {"encoded surrogate", "ana\xED\xA0\x80@scoala.ro"},
  };
  for (const auto& c : cases) EXPECT_FALSE(auth::normalize_email(c.address)) << c.what;

  // Only the deep link and the configured site's own reset page; with the deep link as the
  // configured site, no web address at all.
  const struct {
    const char* site;
    std::vector<const char*> allowed, refused;
  } sites[] = {
      {"tarvelin://reset-password",
       {"tarvelin://reset-password"},
       {"http://127.0.0.1:5173/reset-password", "http://localhost/reset-password", "tarvelin://reset-password/x",
        "tarvelin://students", "tarvelin-app://localhost/reset-password", "javascript:alert(1)", ""}},
      {"http://127.0.0.1:5173",
       {"tarvelin://reset-password", "http://127.0.0.1:5173/reset-password", "HTTP://127.0.0.1:5173/reset-password"},
       {"http://127.0.0.1:5174/reset-password", "https://127.0.0.1:5173/reset-password",
        "http://127.0.0.1:5173/reset-password/", "http://127.0.0.1:5173/reset-password?next=x",
        "http://127.0.0.1:5173/reset-password#x", "http://127.0.0.1:5173/login", "http://127.0.0.1:5173",
        "http://127.0.0.1:5173.evil.example/reset-password", "http://127.0.0.1:5173@evil.example/reset-password",
        "https://evil.example/reset-password", "//127.0.0.1:5173/reset-password"}},
      {"https://app.tarvelin.ro/welcome",
       {"https://app.tarvelin.ro/reset-password"},
       {"https://app.tarvelin.ro/welcome", "http://app.tarvelin.ro/reset-password",
        "https://app.tarvelin.ro.evil.example/reset-password"}},
  };
  for (const auto& s : sites) {
    for (const char* ok : s.allowed) EXPECT_TRUE(auth::redirect_allowed(ok, s.site)) << s.site << ": " << ok;
    for (const char* bad : s.refused) EXPECT_FALSE(auth::redirect_allowed(bad, s.site)) << s.site << ": " << bad;
  }
}

// The refresh-token chain, driven through the service's own request handler.
class RefreshRotation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<db::Connection> conn;
    TARVELIN_MIGRATED_SCRATCH(db_, conn);
    pool_ = std::make_unique<db::Pool>(db_->conninfo(), 4);
    auto s = settings();
    s.refresh_reuse_grace_seconds = 1;
    outbox_ = std::filesystem::temp_directory_path() / ("tarvelin-outbox-" + auth::random_token(6));
    service_ = std::make_unique<auth::AuthService>(
        *pool_, auth::AuthService::Options{s, "http://127.0.0.1:1", "tarvelin://reset-password"},
        auth::Mailer(outbox_, {}));
  }
  void TearDown() override {
    service_.reset();
    pool_.reset();
    std::filesystem::remove_all(outbox_);
  }

  http::Response post(const std::string& path, const std::string& query, const json& body) {
    http::Request r;
    r.method = "POST";
    r.path = path;
    r.query = query;
    r.body = body.dump();
    return service_->handle(r, path);
  }
  json refresh(const std::string& token, int expect_status) {
    auto r = post("/token", "grant_type=refresh_token", {{"refresh_token", token}});
    EXPECT_EQ(r.status, expect_status) << r.body;
    return json::parse(r.body);
  }

  std::unique_ptr<testdb::ScratchDatabase> db_;
  std::unique_ptr<db::Pool> pool_;
  std::unique_ptr<auth::AuthService> service_;
  std::filesystem::path outbox_;
};

TEST_F(RefreshRotation, EachTokenRotatesOnceAndLateReuseEndsTheSession) {
  auto signup = post("/signup", "", {{"email", "rot@scoala.ro"}, {"password", "parola-buna"}});
  ASSERT_EQ(signup.status, 200) << signup.body;
  std::string t0 = json::parse(signup.body)["refresh_token"];

  std::string t1 = refresh(t0, 200)["refresh_token"];
  EXPECT_NE(t1, t0);
  // Inside the grace period the previous token gives another fresh one.
  std::string t1b = refresh(t0, 200)["refresh_token"];
  EXPECT_NE(t1b, t1);
  std::string t2 = refresh(t1, 200)["refresh_token"];

  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(refresh(t0, 400)["code"], "refresh_token_already_used");
  // The whole session is gone: even the newest token no longer works.
  EXPECT_EQ(refresh(t2, 400)["code"], "refresh_token_not_found");
  EXPECT_EQ(refresh("never-issued", 400)["code"], "refresh_token_not_found");
}

TEST_F(RefreshRotation, ConcurrentRefreshesOfOneTokenAllSucceedWithDistinctTokens) {
  auto signup = post("/signup", "", {{"email", "race@scoala.ro"}, {"password", "parola-buna"}});
  ASSERT_EQ(signup.status, 200);
  std::string t0 = json::parse(signup.body)["refresh_token"];
  std::vector<std::string> got(4);
  std::vector<int> statuses(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      auto r = post("/token", "grant_type=refresh_token", {{"refresh_token", t0}});
      statuses[i] = r.status;
      if (r.status == 200) got[i] = json::parse(r.body)["refresh_token"];
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(statuses[i], 200) << i;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
}

TEST_F(RefreshRotation, TokensAreStoredOnlyAsDigests) {
  auto signup = post("/signup", "", {{"email", "digest@scoala.ro"}, {"password", "parola-buna"}});
  ASSERT_EQ(signup.status, 200);
  std::string token = json::parse(signup.body)["refresh_token"];
  auto conn = db_->connect();
  auto found = conn->exec("select count(*) from auth.refresh_tokens where token_hash = $1", {token});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->rows[0][0], "0");
  auto hashed = conn->exec("select count(*) from auth.refresh_tokens where token_hash = $1", {common::sha256_hex(token)});
  EXPECT_EQ(hashed->rows[0][0], "1");
  auto pw = conn->exec("select encrypted_password from auth.users where email = 'digest@scoala.ro'");
  EXPECT_NE(pw->rows[0][0]->find("$argon2id$"), std::string::npos);
}
