// The back end's listen, TLS and public-name settings.
#include <gtest/gtest.h>

#include "settings.hpp"

using namespace tarvelin;

TEST(ServerSettings, PlainHttpOnlyOnLoopbackAndTlsNeedsBothFiles) {
  struct Case {
    std::string listen, cert, key;
    bool ok;
  } cases[] = {
      {"127.0.0.1", "", "", true},
      {"127.0.0.2", "", "", true},
      {"::1", "", "", true},
      {"0.0.0.0", "", "", false},
      {"10.200.0.1", "", "", false},
      {"127.0.0.1.example", "", "", false},
      {"10.200.0.1", "c.pem", "k.pem", true},
      {"10.200.0.1", "c.pem", "", false},
      {"127.0.0.1", "", "k.pem", false},
  };
  for (const auto& c : cases) {
    BackendSettings s;
    s.listen_address = c.listen;
    s.tls_cert = c.cert;
    s.tls_key = c.key;
    EXPECT_EQ(!s.problem().has_value(), c.ok) << c.listen << " " << c.cert << " " << c.key;
  }
}

TEST(ServerSettings, AcceptedHostsAreThePublicNamesOffLoopback) {
  // Untouched defaults: plain http on loopback, port 54321, reachable under the three usual
  // loopback names.
  BackendSettings local;
  EXPECT_EQ(local.public_url(), "http://127.0.0.1:54321");
  EXPECT_EQ(local.accepted_hosts(), (std::vector<std::string>{"127.0.0.1", "localhost", "[::1]"}));

  BackendSettings server;
  server.listen_address = "0.0.0.0";
  server.port = 8443;
  server.tls_cert = "c.pem";
  server.tls_key = "k.pem";
  server.public_url_override = "https://Tarvelin.Scoala.ro:8443/";
  server.public_hosts = {"tarvelin", "10.0.0.5"};
  EXPECT_EQ(server.public_url(), "https://Tarvelin.Scoala.ro:8443");
  EXPECT_EQ(server.accepted_hosts(), (std::vector<std::string>{"tarvelin.scoala.ro", "tarvelin", "10.0.0.5"}));

  BackendSettings bare;  // no public address given: the listen address is the name
  bare.listen_address = "10.200.0.1";
  bare.tls_cert = "c.pem";
  bare.tls_key = "k.pem";
  // The scheme turns to https because the certificate and key are set.
  EXPECT_EQ(bare.public_url(), "https://10.200.0.1:54321");
  EXPECT_EQ(bare.accepted_hosts(), (std::vector<std::string>{"10.200.0.1"}));

  // The certificate and key are still in place, so the URL's scheme is the one thing changed here.
  server.public_url_override = "ftp://x";
  EXPECT_TRUE(server.problem().has_value());
}

TEST(ServerSettings, SettingsFileKeysAndTheirErrors) {
  // The keys are laid over the settings passed in, here the defaults, and the result holds either
  // the settings or an error text.
  auto s = apply_settings_json(BackendSettings{}, R"({"backendListenAddress":"10.0.0.5","backendPort":8443,
      "backendTlsCert":"/etc/tarvelin/cert.pem","backendTlsKey":"/etc/tarvelin/key.pem",
      "backendPublicHosts":["tarvelin"],"backendSecretsDir":"/srv/tarvelin/secrets",
      "backendStorageDir":"/srv/tarvelin/objects","authRateLimit":5,"authRateWindowSeconds":30})");
  // ASSERT, not EXPECT, because the lines below dereference the result.
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->listen_address, "10.0.0.5");
  EXPECT_EQ(s->effective_secrets_dir(), "/srv/tarvelin/secrets");
  EXPECT_EQ(s->effective_storage_dir(), "/srv/tarvelin/objects");
  EXPECT_EQ(s->rate_limit.limit, 5);
  EXPECT_EQ(s->rate_limit.window_seconds, 30);
  EXPECT_FALSE(s->problem());
  // A value of the wrong type or a limit of zero fails the call as a whole; the default is not
  // quietly used in its place.
  for (const char* bad : {R"({"backendPublicHosts":"tarvelin"})", R"({"authRateLimit":0})",
                          R"({"backendTlsCert":1})", R"({"authRateWindowSeconds":"60"})"})
    EXPECT_FALSE(apply_settings_json(BackendSettings{}, bad)) << bad;
}
