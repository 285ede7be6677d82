#pragma once
// The back end's settings: config/settings.json (shared with the host and the interface), the
// command line, and a few environment variables for what an installation adds (SMTP).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin {

struct SmtpSettings {
  std::string url;       // smtp://host:port or smtps://host:port; empty: no SMTP, outbox only
  std::string from;      // sender address
  std::string username;  // optional
  std::string password;  // optional; from the environment only, never from a file we write
};

struct BackendSettings {
  int port = 54321;
  std::string public_client_key = "tarvelin-local-public-key";
  std::filesystem::path data_dir;  // default: $XDG_DATA_HOME/ro.ostek.tarvelin/backend
  std::optional<std::string> db_conninfo;  // none: the embedded cluster under data_dir
  std::filesystem::path sql_dir;
  // Where recovery links go when redirect_to is absent or not allowed.
  std::string site_url = "tarvelin://reset-password";
  std::optional<long long> max_rows;
  // How long a just-rotated refresh token is still honoured (two windows refreshing at once).
  int refresh_reuse_seconds = 10;
  SmtpSettings smtp;

  // http://127.0.0.1:<port>: the address e-mail links and public object URLs use.
  std::string public_url() const;
};

// Reads a settings.json text over `base` (unknown keys ignored; a malformed file is an error).
std::expected<BackendSettings, std::string> apply_settings_json(BackendSettings base, const std::string& json_text);

// Defaults, then the settings file (TARVELIN_SETTINGS_FILE, or config/settings.json of the
// source tree), then the environment (TARVELIN_SMTP_URL, _FROM, _USER, _PASSWORD;
// TARVELIN_REFRESH_REUSE_SECONDS).
std::expected<BackendSettings, std::string> load_settings();

std::filesystem::path default_data_dir();

}  // namespace tarvelin
