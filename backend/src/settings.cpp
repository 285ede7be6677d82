#include "settings.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#ifndef TARVELIN_SQL_DIR
#define TARVELIN_SQL_DIR "backend/sql"
#endif

namespace tarvelin {

namespace fs = std::filesystem;

std::string BackendSettings::public_url() const { return "http://127.0.0.1:" + std::to_string(port); }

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

std::expected<BackendSettings, std::string> apply_settings_json(BackendSettings s, const std::string& text) {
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
  if (auto it = j.find("authSiteUrl"); it != j.end() && it->is_string()) s.site_url = it->get<std::string>();
  if (auto it = j.find("restMaxRows"); it != j.end() && it->is_number_integer() && *it > 0)
    s.max_rows = it->get<long long>();
  return s;
}

std::expected<BackendSettings, std::string> load_settings() {
  BackendSettings s;
  s.data_dir = default_data_dir();
  s.sql_dir = TARVELIN_SQL_DIR;
  if (const char* dir = std::getenv("TARVELIN_SQL_DIR_OVERRIDE"); dir && *dir) s.sql_dir = dir;

  fs::path file;
  if (const char* f = std::getenv("TARVELIN_SETTINGS_FILE"); f && *f) {
    file = f;
  } else {
    file = fs::path(TARVELIN_SQL_DIR).parent_path().parent_path() / "config" / "settings.json";
  }
  std::error_code ec;
  if (fs::exists(file, ec)) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    auto applied = apply_settings_json(s, ss.str());
    if (!applied) return std::unexpected(file.string() + ": " + applied.error());
    s = *applied;
  }

  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  s.smtp.url = env("TARVELIN_SMTP_URL");
  s.smtp.from = env("TARVELIN_SMTP_FROM");
  s.smtp.username = env("TARVELIN_SMTP_USER");
  s.smtp.password = env("TARVELIN_SMTP_PASSWORD");
  if (auto grace = env("TARVELIN_REFRESH_REUSE_SECONDS"); !grace.empty()) {
    char* end = nullptr;
    long v = std::strtol(grace.c_str(), &end, 10);
    if (!end || *end || v < 0 || v > 3600) return std::unexpected("TARVELIN_REFRESH_REUSE_SECONDS must be 0..3600");
    s.refresh_reuse_seconds = static_cast<int>(v);
  }
  if (!s.smtp.url.empty() && s.smtp.from.empty()) s.smtp.from = "no-reply@tarvelin.local";
  return s;
}

}  // namespace tarvelin
