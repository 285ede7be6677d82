/*
 * Pins down what make_config derives from a set of settings and what builtin() holds for the
 * compiled ones. The content security policy is checked both as one text, where order and
 * separators count, and through its parsed directives, where the back end's origin is looked for.
 * hosted_settings() is the base case in which no origin is added, and the table of addresses
 * changes only its backend_url. The tests of builtin() compare with literal values, so a new
 * version or a changed facility setting has to be changed here too.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

using namespace tarvelin;

namespace {
config::Settings hosted_settings() {
  config::Settings s;
  s.backend_url = "https://abc.supabase.co";
  s.csp_connect_sources = {"https://*.supabase.co", "https://tarvelin.ro", "https://*.ingest.sentry.io",
                           "https://github.com", "https://*.githubusercontent.com"};
  s.update_endpoint = "https://updates.example/latest.json";
  s.update_public_key = "key";
  return s;
}
}  // namespace

TEST(BuiltinConfig, HostedPolicyIsTheSixDirectivesJoinedWithoutTrailingSemicolon) {
  auto c = config::make_config(hosted_settings());
  EXPECT_EQ(c.security.csp.text(),
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https:; connect-src 'self' https://*.supabase.co https://tarvelin.ro "
            "https://*.ingest.sentry.io https://github.com https://*.githubusercontent.com; font-src 'self' data:");
}

TEST(BuiltinConfig, BackEndOriginIsAdmittedWhenLoopbackOrHttps) {
  struct Case {
    const char* backend;
    bool connect;  // connect-src gains exactly the origin
    bool img;      // img-src gains it too (https images are admitted by "https:" already)
    const char* origin;
  } cases[] = {
      {"http://127.0.0.1:54321", true, true, "http://127.0.0.1:54321"},
      {"http://127.0.0.1:54321/", true, true, "http://127.0.0.1:54321"},
      {"http://localhost:8000/rest", true, true, "http://localhost:8000"},
      {"https://10.200.0.1:54330", true, false, "https://10.200.0.1:54330"},     // a school's server
      {"https://tarvelin.scoala.ro/", true, false, "https://tarvelin.scoala.ro"},
      {"http://192.168.1.5:54321", false, false, ""},     // plain http off the machine stays out
      {"https://abc.supabase.co", false, false, ""},       // hosted: covered by its host source
      {"http://127.0.0.1.evil.example:80", false, false, ""},
      {"http://user@127.0.0.1:54321", false, false, ""},
  };
  for (const auto& c : cases) {
    auto s = hosted_settings();
    s.backend_url = c.backend;
    auto cfg = config::make_config(s);
    const auto* connect = cfg.security.csp.find("connect-src");
    const auto* img = cfg.security.csp.find("img-src");
    // The directives are pointers that are followed below, so a missing one has to end the test
    // here.
    ASSERT_TRUE(connect && img);
    // connect-src holds 'self' and the five hosted sources, so 6, or 7 with the origin. img-src
    // holds 'self', data:, blob: and https:, so 4, or 5 with the origin.
    EXPECT_EQ(connect->sources.size(), c.connect ? 7u : 6u) << c.backend;
    EXPECT_EQ(img->sources.size(), c.img ? 5u : 4u) << c.backend;
    if (c.connect) EXPECT_EQ(connect->sources.back(), c.origin) << c.backend;
    if (c.img) EXPECT_EQ(img->sources.back(), c.origin) << c.backend;
  }
}

TEST(BuiltinConfig, CompiledSettingsGiveTheLocalPolicyWithTheBackEndOrigin) {
  const auto& c = config::builtin();
  EXPECT_EQ(c.settings.csp_connect_sources.size(), 5u);
  for (const auto& source : c.settings.csp_connect_sources) EXPECT_TRUE(source.starts_with("https://")) << source;
  EXPECT_TRUE(c.settings.update_endpoint.starts_with("https://"));
  EXPECT_TRUE(c.settings.update_endpoint.ends_with("/latest.json"));
  EXPECT_EQ(c.settings.update_public_key.size(), 152u);
  // The throw-away CAs of the test builds (update check, back end over https) never reach this build,
  // nor the path chooser's answer of the window tests.
  EXPECT_TRUE(c.settings.update_loopback_test_ca.empty());
  EXPECT_TRUE(c.settings.backend_test_ca.empty());
  EXPECT_TRUE(c.settings.backend_test_certificate.empty());
  EXPECT_TRUE(c.settings.chooser_test_answer_variable.empty());
  // The compiled back end address may differ between builds, so the origin is looked for only when
  // it is loopback. It must come last in connect-src, after the hosted sources, which puts it
  // right before the closing font-src directive.
  if (c.settings.backend_is_loopback()) {
    EXPECT_NE(c.security.csp.text().find("connect-src 'self' " + c.settings.csp_connect_sources[0]),
              std::string::npos);
    EXPECT_TRUE(c.security.csp.text().ends_with(c.settings.backend_origin() + "; font-src 'self' data:"));
  }
}

TEST(BuiltinConfig, IdentityWindowAndFacilitySettings) {
  const auto& c = config::builtin();
  EXPECT_EQ(c.identity.product_name, "Tarvelin");
  EXPECT_EQ(c.identity.version, "2.4.3");
  EXPECT_EQ(c.identity.identifier, "ro.ostek.tarvelin");
  EXPECT_EQ(c.package.version.text(), "2.4.3");
  EXPECT_EQ(c.package.crate_name, "tarvelin");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Tarvelin");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(c.security.dev_csp.has_value());

  // Facility settings in order: deep-link, then updater with its five keys.
  std::vector<std::string> keys;
  // Comparing the whole list of keys makes an added, dropped or moved facility fail, which looking
  // up single keys would not.
  for (auto it = c.plugins.begin(); it != c.plugins.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"deep-link", "updater"}));
  // dump() without an indent gives compact JSON, so the comparison covers the nested keys and
  // values in one go.
  EXPECT_EQ(c.plugins["deep-link"].dump(), R"({"schemes":["tarvelin"]})");
  const auto& u = c.plugins["updater"];
  std::vector<std::string> ukeys;
  for (auto it = u.begin(); it != u.end(); ++it) ukeys.push_back(it.key());
  EXPECT_EQ(ukeys, (std::vector<std::string>{"active", "dialog", "endpoints", "pubkey", "windows"}));
  EXPECT_EQ(u["endpoints"][0], c.settings.update_endpoint);
  EXPECT_EQ(u["windows"].dump(), R"({"installMode":"basicUi"})");
  EXPECT_EQ(c.bundle.external_bin, (std::vector<std::string>{"wkhtmltopdf"}));
  EXPECT_EQ(c.bundle.icons.front(), "icons/32x32.png");
}
