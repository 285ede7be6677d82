#pragma once
// The built-in configuration: identity, the window "main", the security record with the
// content-security policy, development and packaging records and the facility settings.
// Everything is compiled in; nothing is read from disk at start. The deployment settings
// (back-end origin, public client key, storage hosts, update endpoint and key, the connect-src
// host sources) come from config/settings.json at build time (override with
// -DTARVELIN_SETTINGS=<path>) and are validated when CMake configures the project.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin::config {

struct SemVer {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string text() const;  // "2.4.3"
};

struct Identity {
  std::string product_name;                     // "Tarvelin"
  std::string version;                          // "2.4.3"
  std::string identifier;                       // "ro.ostek.tarvelin"
  std::optional<std::string> main_binary_name;  // not set
};

// What the running application reports about itself.
struct PackageInfo {
  std::string name;         // "Tarvelin"
  SemVer version;           // 2.4.3
  std::string authors;      // "Tarvelin Team"
  std::string description;  // "Tarvelin - Multi-tenant driving school management desktop application"
  std::string crate_name;   // "tarvelin" (lower-case product name)
};

struct WindowConfig {
  std::string label;  // "main"
  std::string title;  // "Tarvelin"
  int width = 0;      // inner size, logical pixels
  int height = 0;
  std::string url;    // "index.html", inside the embedded interface
  bool create = true;
  bool center = false;
  std::optional<int> x, y;  // not set: the system places the window
  std::optional<int> min_width, min_height, max_width, max_height;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool allow_link_preview = true;
  bool general_autofill = true;
  bool incognito = false, zoom_hotkeys = false, browser_extensions = false;
  bool javascript_enabled = true;
  bool use_https_scheme = false;
  std::optional<bool> devtools;  // not set: debug builds only
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

// A content-security policy as ordered directives. text() writes "name src src; name src".
struct Csp {
  std::vector<CspDirective> directives;
  std::string text() const;
  const CspDirective* find(std::string_view name) const;
};

struct Security {
  Csp csp;
  std::optional<Csp> dev_csp;  // none: the same policy holds while developing
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
};

struct BuildConfig {
  std::string dev_url;        // "http://localhost:5173/"
  std::string frontend_dist;  // "../build"
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;  // {"wkhtmltopdf"}
};

// Deployment settings (compiled in from config/settings.json).
struct Settings {
  std::string backend_url;        // "http://127.0.0.1:54321" locally, an https project URL when hosted
  std::string public_client_key;
  std::vector<std::string> storage_hosts;
  std::vector<std::string> csp_connect_sources;  // the five https host sources of connect-src
  std::string update_endpoint;    // ends in "/latest.json"
  std::string update_public_key;  // base64 of a minisign public-key file
  // Test builds only (-DTARVELIN_UPDATE_TEST_CA): a CA bundle the updater and the update-check
  // report trust for loopback addresses. Empty in every release build; never read at run time
  // from the environment or the command line.
  std::string update_loopback_test_ca;
  // Test builds only (-DTARVELIN_BACKEND_TEST_CA, -DTARVELIN_BACKEND_TEST_CERT): a throw-away CA
  // and the back end's server certificate it signed. The window trusts that one certificate for
  // the back end's host when the CA verifies it (the check of a school's server over https on
  // this machine). Empty in every release build; never read from the environment.
  std::string backend_test_ca;
  std::string backend_test_certificate;
  // Test hosts only (scripts/update-test-build): the environment variable naming a file whose
  // first line answers the path chooser, for the window tests, which cannot reach the system's
  // dialog. Empty in every release build, which then never looks for such a variable.
  std::string chooser_test_answer_variable;
  // True when backend_url is plain http on a loopback host (the local back end).
  bool backend_is_loopback() const;
  // True when the page may reach exactly the back end's origin (connect-src, img-src, the
  // storage-address check): the local back end, or a school's server over https. Plain http
  // off this machine never is.
  bool backend_origin_admitted() const;
  std::string backend_origin() const;  // scheme://host[:port] of backend_url
  std::string backend_host() const;    // the host of backend_url, without port
};

struct Config {
  Identity identity;
  PackageInfo package;
  std::vector<WindowConfig> windows;  // exactly one, "main"
  Security security;
  BuildConfig build;
  BundleConfig bundle;
  nlohmann::ordered_json plugins;  // {"deep-link": {...}, "updater": {...}}
  Settings settings;

  const WindowConfig& main_window() const { return windows.front(); }
};

// The one built-in configuration, built on first use and never changed.
const Config& builtin();

// Builds a configuration from given settings (builtin() uses the compiled-in ones). Exposed so
// tests can check how settings shape the policy.
Config make_config(const Settings& settings);

// The compiled-in settings (generated from config/settings.json).
const Settings& compiled_settings();

}  // namespace tarvelin::config
