/*
 * Builds the application's configuration from the deployment settings and renders its
 * content-security policy as text. Each Settings query parses the back end's URL afresh, and a URL
 * that does not parse gives false or an empty string, not an error. make_config uses these queries
 * to decide whether the back end's origin needs its own entry in the policy. builtin runs
 * make_config once on the compiled-in settings and hands out that same object afterwards.
 */
#include "config/config.hpp"

#include <algorithm>

namespace tarvelin::config {

std::string SemVer::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string Csp::text() const {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

// The result points into directives, so it is valid only while that vector is unchanged. If a name
// occurs twice, the first entry is returned.
const CspDirective* Csp::find(std::string_view name) const {
  for (const auto& directive : directives)
    if (directive.name == name) return &directive;
  return nullptr;
}

namespace {

struct Origin {
  std::string scheme, host, port;
};

std::optional<Origin> parse_origin(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Origin o;
  o.scheme = std::string(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty() || rest.find('@') != std::string_view::npos) return std::nullopt;
  // A bracketed IPv6 host contains colons itself, so the port is looked for only after ']'.
  // "[::1]:8080" gives host "[::1]" and port "8080"; the brackets stay, as is_loopback_host
  // expects them.
  if (rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    o.host = std::string(rest.substr(0, close + 1));
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      o.port = std::string(rest.substr(1));
    }
  } else {
    auto colon = rest.find(':');
    o.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) o.port = std::string(rest.substr(colon + 1));
  }
  // An empty port passes too, and backend_origin then writes no colon.
  if (!std::all_of(o.port.begin(), o.port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return o;
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

// Whether an origin is matched by one of the https host sources ("https://*.supabase.co" takes
// "https://abc.supabase.co" on the default port).
bool covered_by_sources(const std::string& origin, const std::vector<std::string>& sources) {
  for (const auto& source : sources) {
    if (source == origin) return true;
    if (source.rfind("https://*.", 0) == 0 && origin.rfind("https://", 0) == 0) {
      std::string suffix = source.substr(9);  // ".supabase.co"
      std::string host = origin.substr(8);
      if (host.find(':') == std::string::npos && host.size() > suffix.size() && host.ends_with(suffix)) return true;
    }
  }
  return false;
}

}  // namespace

bool Settings::backend_is_loopback() const {
  auto origin = parse_origin(backend_url);
  return origin && origin->scheme == "http" && is_loopback_host(origin->host);
}

bool Settings::backend_origin_admitted() const {
  auto origin = parse_origin(backend_url);
  return origin && (origin->scheme == "https" || backend_is_loopback());
}

std::string Settings::backend_origin() const {
  auto origin = parse_origin(backend_url);
  if (!origin) return {};
  std::string out = origin->scheme + "://" + origin->host;
  if (!origin->port.empty()) out += ":" + origin->port;
  return out;
}

std::string Settings::backend_host() const {
  auto origin = parse_origin(backend_url);
  return origin ? origin->host : std::string();
}

Config make_config(const Settings& settings) {
  Config c;
  c.identity = {"Tarvelin", "2.4.3", "ro.ostek.tarvelin", std::nullopt};
  c.package = {"Tarvelin", SemVer{2, 4, 3}, "Tarvelin Team",
               "Tarvelin - Multi-tenant driving school management desktop application", "tarvelin"};

  WindowConfig main;
  main.label = "main";
  main.title = "Tarvelin";
  main.width = 1280;
  main.height = 800;
  main.url = "index.html";
  c.windows.push_back(main);

  // blob: for the previews of a picked logo, signature or stamp before they are uploaded; images
  // only (no other directive admits blob:).
  std::vector<std::string> img = {"'self'", "data:", "blob:", "https:"};
  std::vector<std::string> connect = {"'self'"};
  connect.insert(connect.end(), settings.csp_connect_sources.begin(), settings.csp_connect_sources.end());
  // The page must reach exactly the back end's origin, for its data and for the images kept in
  // its storage: the local one (plain http on loopback) or a school's server (https), unless a
  // host source above already covers it (a hosted project).
  if (settings.backend_origin_admitted() && !covered_by_sources(settings.backend_origin(), settings.csp_connect_sources)) {
    connect.push_back(settings.backend_origin());
    // An https origin is already admitted for images by the "https:" source; only the plain http
    // loopback one has to be added.
    if (settings.backend_is_loopback()) img.push_back(settings.backend_origin());
  }
  // img and connect are copied here, so they must be complete by now. The order of the directives
  // is the order in which Csp::text writes them.
  c.security.csp.directives = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'unsafe-inline'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", img},
      {"connect-src", connect},
      {"font-src", {"'self'", "data:"}},
  };

  c.build = {"http://localhost:5173/", "../build"};
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.bundle.external_bin = {"wkhtmltopdf"};

  c.plugins = nlohmann::ordered_json::object();
  c.plugins["deep-link"] = {{"schemes", {"tarvelin"}}};
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["active"] = true;
  updater["dialog"] = false;
  // Braces around a single string make a JSON array with one endpoint, whereas the name and value
  // pair under "windows" makes an object.
  updater["endpoints"] = {settings.update_endpoint};
  updater["pubkey"] = settings.update_public_key;
  updater["windows"] = {{"installMode", "basicUi"}};
  c.plugins["updater"] = updater;

  c.settings = settings;
  return c;
}

const Config& builtin() {
  // Initialised on the first call, even when threads race for it, and the reference stays valid
  // until the program exits.
  static const Config config = make_config(compiled_settings());
  return config;
}

}  // namespace tarvelin::config
