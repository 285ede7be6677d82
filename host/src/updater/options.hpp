#pragma once
// Settings of the updater and of the update-check report, taken from the built-in configuration.
// Tests build their own (a loopback server, a throw-away CA, a temporary installation); the
// commands use them when an `UpdaterOptions` value is registered as managed state, which only
// code can do: nothing here is read from the environment except where the running installation
// lives (the AppImage runtime's $APPIMAGE and the executable's own path).
#include "config/config.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin::updater {

// How the running application is installed, which decides the platform key looked up in the
// manifest ("linux-<arch>-<kind>" first, then "linux-<arch>") and what an installation replaces.
struct InstallLayout {
  std::string kind;                   // "appimage" or "tar"
  std::filesystem::path executable;   // the file an AppImage/ELF package replaces
  std::filesystem::path bundle_dir;   // the folder a tar bundle replaces ("tar" only)
};

// $APPIMAGE set by the AppImage runtime: kind "appimage"; otherwise the folder of the running
// executable, kind "tar".
[[nodiscard]] std::expected<InstallLayout, std::string> detect_install_layout();

struct UpdaterOptions {
  std::vector<std::string> endpoints;  // the manifest addresses, https only
  std::string public_key;              // base64 of a minisign public-key file
  std::string current_version;         // the running version, "2.4.3"
  std::string os = "linux";
  std::string arch = "x86_64";
  std::optional<InstallLayout> layout;  // none: detect_install_layout() when needed

  // Name lookup and connection together: short, so that a check without network says so at
  // once instead of after the resolver's own wait.
  std::chrono::milliseconds connect_timeout{2'500};
  std::chrono::milliseconds check_timeout{30'000};
  std::chrono::milliseconds download_timeout{15 * 60'000};
  std::chrono::milliseconds installer_timeout{15 * 60'000};
  std::size_t max_manifest_bytes = 1024 * 1024;
  std::size_t max_package_bytes = 512 * 1024 * 1024;
  int max_redirects = 5;  // followed only within the same https origin

  // Tests only: a CA bundle trusted for loopback hosts (127.0.0.1, ::1, localhost).
  std::optional<std::filesystem::path> loopback_test_ca;
};

struct ReportOptions {
  std::string allowed_origin;  // the configured back end's scheme://host[:port]
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds timeout{30'000};
  std::size_t max_response_bytes = 4 * 1024 * 1024;
  std::optional<std::filesystem::path> loopback_test_ca;  // tests only, as above
};

UpdaterOptions updater_options(const config::Config& config);
ReportOptions report_options(const config::Config& config);

}  // namespace tarvelin::updater
