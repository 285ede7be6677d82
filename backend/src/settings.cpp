/*
 * Builds the back end's settings and derives from them the addresses, folders and host names the
 * rest of the program uses. load_settings() starts from defaults, lets apply_settings_json() lay
 * the file over them, then applies the environment last, so the environment wins where both can
 * set a value. A bad value stops loading with a message instead of being replaced. Loading checks
 * single values; whether they fit together, such as TLS with the listen address, is answered by
 * problem(), which load_settings() does not call.
 */
#include "settings.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/text.hpp"

#ifndef TARVELIN_SQL_DIR
// Used when the build defines no folder. It is a relative path, so it is then resolved against the
// working directory.
#define TARVELIN_SQL_DIR "backend/sql"
#endif

namespace tarvelin {

namespace fs = std::filesystem;

namespace {
using common::lower;

std::string bracketed(const std::string& address) {
  return address.find(':') != std::string::npos && address.front() != '[' ? "[" + address + "]" : address;
}
}  // namespace

std::string url_host(std::string_view url) {
  std::string u = lower(std::string(url));
  std::string rest;
  if (u.rfind("http://", 0) == 0) rest = u.substr(7);
  else if (u.rfind("https://", 0) == 0) rest = u.substr(8);
  else return "";
  // Cuts path, query and fragment, leaving host and port: "scoala.ro:8443/x" gives
  // "scoala.ro:8443". With none of the three, find_first_of returns npos and the whole text stays.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // An address with user information is refused, since cutting "user:pw@host" at its first colon
  // would return "user" as the host.
  if (rest.empty() || rest.find('@') != std::string::npos) return "";
  // Must come before the cut at the colon, because an IPv6 host contains colons itself: "[::1]:80"
  // gives "[::1]".
  if (rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) return "";
    return rest.substr(0, close + 1);
  }
  return rest.substr(0, rest.find(':'));
}

// Accepts the host with or without IPv6 brackets, so it works on both a listen address and the
// result of url_host().
bool is_loopback_host(std::string_view host) {
  std::string h = lower(std::string(host));
  if (h == "localhost" || h == "[::1]" || h == "::1") return true;
  // 127.0.0.0/8
  if (h.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : h) {
    if (c == '.') ++dots;
    else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return dots == 3;
}

bool BackendSettings::loopback_listen() const { return is_loopback_host(listen_address); }

std::string BackendSettings::public_url() const {
  if (!public_url_override.empty()) {
    std::string u = public_url_override;
    while (!u.empty() && u.back() == '/') u.pop_back();
    return u;
  }
  return std::string(tls() ? "https://" : "http://") + bracketed(listen_address) + ":" + std::to_string(port);
}

std::vector<std::string> BackendSettings::accepted_hosts() const {
  std::vector<std::string> out;
  // Drops empty names and duplicates after lowering the case, so the list can be compared with a
  // lower-case host.
  auto add = [&](std::string h) {
    h = lower(std::move(h));
    if (!h.empty() && std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
  };
  add(url_host(public_url()));
  for (const auto& h : public_hosts) add(bracketed(h));
  if (loopback_listen()) {
    add("127.0.0.1");
    add("localhost");
    add("[::1]");
    add(bracketed(listen_address));
  }
  return out;
}

// Worked out at each call and not stored, so a data_dir changed after loading still moves the
// default folder. The storage folder below follows the same rule.
fs::path BackendSettings::effective_secrets_dir() const {
  return secrets_dir.empty() ? data_dir / "secrets" : secrets_dir;
}

fs::path BackendSettings::effective_storage_dir() const {
  return storage_dir.empty() ? data_dir / "storage" / "objects" : storage_dir;
}

// Returns the first problem found. The certificate and key pair is checked first because tls()
// looks at the certificate alone; past that check, tls() also implies a key.
std::optional<std::string> BackendSettings::problem() const {
  if (tls_cert.empty() != tls_key.empty())
    return "a TLS certificate needs its key and a key its certificate (--tls-cert and --tls-key)";
  if (!tls() && !loopback_listen())
    return "plain HTTP is served on a loopback address only; give --tls-cert and --tls-key to listen on " +
           listen_address;
  if (!public_url_override.empty() && url_host(public_url_override).empty())
    return "the public address must be an http:// or https:// address: " + public_url_override;
  if (rate_limit.limit < 1 || rate_limit.window_seconds < 1) return "the sign-in rate limit and window must be positive";
  return std::nullopt;
}

// An empty variable counts as unset. The order is XDG_DATA_HOME, then .local/share under HOME,
// then .local/share under /tmp.
fs::path default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : "/tmp") / ".local/share";
  }
  return base / "ro.ostek.tarvelin" / "backend";
}

// Works on its own copy, so a failure half way leaves the caller's settings as they were. A key
// that is absent keeps the base value.
std::expected<BackendSettings, std::string> apply_settings_json(BackendSettings s, const std::string& text) {
  // Exceptions are switched off: malformed text yields a discarded value, which the next line
  // turns into an error.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected("the settings file is not a JSON object");
  if (auto it = j.find("backendPort"); it != j.end()) {
    if (!it->is_number_integer() || *it < 1 || *it > 65535) return std::unexpected("backendPort must be a port number");
    s.port = it->get<int>();
  }
  if (auto it = j.find("publicClientKey"); it != j.end()) {
    if (!it->is_string() || it->get<std::string>().empty())
      return std::unexpected("publicClientKey must be a non-empty text");
    s.public_client_key = it->get<std::string>();
  }
  // Returns the error message, or nothing when the key is absent or was applied. An empty text is
  // a valid value and overwrites the base.
  auto text_key = [&](const char* key, auto apply) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    if (!it->is_string()) return std::string(key) + " must be a text";
    apply(it->get<std::string>());
    return std::nullopt;
  };
  // Once one key has failed, the remaining calls are skipped, so the first bad key is the one
  // reported.
  std::optional<std::string> bad;
  if (!bad) bad = text_key("backendListenAddress", [&](std::string v) { s.listen_address = v; });
  if (!bad) bad = text_key("backendTlsCert", [&](std::string v) { s.tls_cert = v; });
  if (!bad) bad = text_key("backendTlsKey", [&](std::string v) { s.tls_key = v; });
  if (!bad) bad = text_key("backendPublicUrl", [&](std::string v) { s.public_url_override = v; });
  if (!bad) bad = text_key("backendSecretsDir", [&](std::string v) { s.secrets_dir = v; });
  if (!bad) bad = text_key("backendStorageDir", [&](std::string v) { s.storage_dir = v; });
  if (!bad) bad = text_key("backendDataDir", [&](std::string v) { s.data_dir = v; });
  if (!bad) bad = text_key("backendDatabase", [&](std::string v) { s.db_conninfo = v; });
  if (!bad) bad = text_key("efacturaClientId", [&](std::string v) { s.efactura.client_id = v; });
  if (!bad) bad = text_key("efacturaClientSecret", [&](std::string v) { s.efactura.client_secret = v; });
  if (!bad) bad = text_key("efacturaOauthUrl", [&](std::string v) { s.efactura.oauth_url = v; });
  if (!bad) bad = text_key("efacturaApiUrl", [&](std::string v) { s.efactura.api_url = v; });
  if (!bad) bad = text_key("efacturaRedirectUrl", [&](std::string v) { s.efactura.redirect_url = v; });
  if (bad) return std::unexpected(*bad);
  for (std::string* url : {&s.efactura.oauth_url, &s.efactura.api_url})
    while (!url->empty() && url->back() == '/') url->pop_back();
  // Runs on the final values even when the file names neither key. An empty text is refused here
  // too, because url_host("") is empty.
  if (url_host(s.efactura.oauth_url).empty() || url_host(s.efactura.api_url).empty())
    return std::unexpected("efacturaOauthUrl and efacturaApiUrl must be http:// or https:// addresses");
  // The tokens travel to these addresses: plain HTTP only to this computer (the tests' stand-in).
  for (const std::string* url : {&s.efactura.oauth_url, &s.efactura.api_url})
    if (url->rfind("https://", 0) != 0 && !is_loopback_host(url_host(*url)))
      return std::unexpected("efacturaOauthUrl and efacturaApiUrl must be https:// addresses: " + *url);
  if (auto it = j.find("backendPublicHosts"); it != j.end()) {
    if (!it->is_array()) return std::unexpected("backendPublicHosts must be a list of host names");
    // The file's list replaces the base list and is not added to it; an empty array therefore
    // clears it.
    s.public_hosts.clear();
    for (const auto& h : *it) {
      if (!h.is_string()) return std::unexpected("backendPublicHosts must be a list of host names");
      s.public_hosts.push_back(h.get<std::string>());
    }
  }
  // Pairs a key with a pointer to its field, so both limits share one range check of 1 to 1000000.
  for (auto [key, target] : {std::pair{"authRateLimit", &s.rate_limit.limit},
                             std::pair{"authRateWindowSeconds", &s.rate_limit.window_seconds}}) {
    if (auto it = j.find(key); it != j.end()) {
      if (!it->is_number_integer() || *it < 1 || *it > 1000000)
        return std::unexpected(std::string(key) + " must be a positive whole number");
      *target = it->get<int>();
    }
  }
  // Unlike the keys above, authSiteUrl and restMaxRows are passed over when they have the wrong
  // type, and the base value stays. A restMaxRows of 0 or less is also passed over, leaving the
  // base cap.
  if (auto it = j.find("authSiteUrl"); it != j.end() && it->is_string()) s.site_url = it->get<std::string>();
  if (auto it = j.find("restMaxRows"); it != j.end() && it->is_number_integer() && *it > 0)
    s.max_rows = it->get<long long>();
  if (auto it = j.find("jsonMaxDepth"); it != j.end()) {
    if (!it->is_number_integer() || *it < 1 || *it > 1000) return std::unexpected("jsonMaxDepth must be 1..1000");
    s.limits.json_max_depth = it->get<int>();
  }
  // The pointers refer to fields of the local `s`, so the loop must finish before `s` is returned.
  const std::pair<const char*, std::size_t*> sizes[] = {
      {"authMaxBodyBytes", &s.limits.auth_body_bytes},
      {"restMaxBodyBytes", &s.limits.rest_body_bytes},
      {"functionsMaxBodyBytes", &s.limits.functions_body_bytes},
      {"storageMaxJsonBytes", &s.limits.storage_json_bytes},
  };
  for (auto [key, field] : sizes) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    // Up to the HTTP server's own bound on a request (64 MiB).
    if (!it->is_number_integer() || *it < 1024 || *it > 64 * 1024 * 1024)
      return std::unexpected(std::string(key) + " must be a number of bytes, 1024..67108864");
    *field = it->get<std::size_t>();
  }
  return s;
}

std::expected<BackendSettings, std::string> load_settings() {
  BackendSettings s;
  // Set before the file is read, so that backendDataDir can override it.
  s.data_dir = default_data_dir();
  s.sql_dir = TARVELIN_SQL_DIR;
  if (const char* dir = std::getenv("TARVELIN_SQL_DIR_OVERRIDE"); dir && *dir) s.sql_dir = dir;

  fs::path file;
  if (const char* f = std::getenv("TARVELIN_SETTINGS_FILE"); f && *f) {
    file = f;
  } else {
    // Two steps up from the SQL folder: "/src/backend/sql" leads to "/src/config/settings.json".
    // The macro is used and not s.sql_dir, so overriding the SQL folder does not move the settings
    // file.
    file = fs::path(TARVELIN_SQL_DIR).parent_path().parent_path() / "config" / "settings.json";
  }
  std::error_code ec;
  // A file that does not exist is no error: the defaults stand and the environment is still
  // applied.
  if (fs::exists(file, ec)) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    auto applied = apply_settings_json(s, ss.str());
    if (!applied) return std::unexpected(file.string() + ": " + applied.error());
    s = *applied;
  }

  // Makes an unset variable and an empty one look the same.
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  // The mail settings are assigned unconditionally and have no key in the settings file, so an
  // unset variable leaves the field empty.
  s.smtp.url = env("TARVELIN_SMTP_URL");
  s.smtp.from = env("TARVELIN_SMTP_FROM");
  s.smtp.username = env("TARVELIN_SMTP_USER");
  s.smtp.password = env("TARVELIN_SMTP_PASSWORD");
  if (auto grace = env("TARVELIN_REFRESH_REUSE_SECONDS"); !grace.empty()) {
    char* end = nullptr;
    long v = std::strtol(grace.c_str(), &end, 10);
    // A character left at `end` means the text was not wholly a number: "10s" is refused. Zero is
    // allowed here, unlike in the rate limits below.
    if (!end || *end || v < 0 || v > 3600) return std::unexpected("TARVELIN_REFRESH_REUSE_SECONDS must be 0..3600");
    s.refresh_reuse_seconds = static_cast<int>(v);
  }
  // Overrides the file's values under the same range; an unset or empty variable leaves them
  // alone.
  for (auto [name, target] : {std::pair{"TARVELIN_AUTH_RATE_LIMIT", &s.rate_limit.limit},
                              std::pair{"TARVELIN_AUTH_RATE_WINDOW_SECONDS", &s.rate_limit.window_seconds}}) {
    if (auto v = env(name); !v.empty()) {
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (!end || *end || n < 1 || n > 1000000) return std::unexpected(std::string(name) + " must be a positive whole number");
      *target = static_cast<int>(n);
    }
  }
  // The fallback sender is filled in only when a mail server is configured, so without one the
  // sender stays empty.
  if (!s.smtp.url.empty() && s.smtp.from.empty()) s.smtp.from = "no-reply@tarvelin.local";
  return s;
}

}  // namespace tarvelin
