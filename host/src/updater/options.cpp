/*
 * Turns the built-in configuration into the option values used by the update check and the report,
 * and works out which files an installation would replace. Settings left empty stay empty here,
 * and the code that receives them refuses to run on them.
 */
#include "updater/options.hpp"

#include "platform/platform.hpp"
#include "updater/http.hpp"

#include <cstdlib>

namespace tarvelin::updater {

std::expected<InstallLayout, std::string> detect_install_layout() {
  // An empty or relative APPIMAGE is passed over, and the installation then counts as a tar bundle
  // in the executable's folder.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
    std::filesystem::path path(appimage);
    if (path.is_absolute()) return InstallLayout{"appimage", path, {}};
  }
  auto exe = platform::executable_path();
  if (!exe) return std::unexpected("cannot find the installed application: " + exe.error());
  return InstallLayout{"tar", *exe, exe->parent_path()};
}

UpdaterOptions updater_options(const config::Config& config) {
  UpdaterOptions options;
  if (!config.settings.update_endpoint.empty()) options.endpoints.push_back(config.settings.update_endpoint);
  options.public_key = config.settings.update_public_key;
  options.current_version = config.package.version.text();
  if (!config.settings.update_loopback_test_ca.empty())
    options.loopback_test_ca = config.settings.update_loopback_test_ca;
#if defined(__aarch64__)
  options.arch = "aarch64";
#endif
  return options;
}

ReportOptions report_options(const config::Config& config) {
  ReportOptions options;
  auto parts = parse_url(config.settings.backend_url);
  // An address that does not parse leaves the origin empty, which makes
  // record_update_check_request refuse every send.
  options.allowed_origin = parts ? parts->origin : std::string();
  if (!config.settings.update_loopback_test_ca.empty())
    options.loopback_test_ca = config.settings.update_loopback_test_ca;
  return options;
}

}  // namespace tarvelin::updater
