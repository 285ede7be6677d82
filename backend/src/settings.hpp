#pragma once
// The back end's settings: config/settings.json (shared with the host and the interface), the
// command line, and a few environment variables for what an installation adds (SMTP).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/limits.hpp"

namespace tarvelin {

struct SmtpSettings {
  std::string url;       // smtp://host:port or smtps://host:port; empty: no SMTP, outbox only
  std::string from;      // sender address
  std::string username;  // optional
  std::string password;  // optional; from the environment only, never from a file we write
};

// How many failed password grants and recover requests one e-mail address, and one client
// address, may make per window before the back end answers 429.
struct RateLimitSettings {
  int limit = 10;
  int window_seconds = 60;
};

// The national e-Invoice system (RO e-Factura): the program's OAuth registration and the
// addresses it speaks to. Without a client id the school cannot connect and nothing is sent.
struct EfacturaSettings {
  std::string client_id;      // efacturaClientId
  std::string client_secret;  // efacturaClientSecret: of the deployment, never in the code
  // efacturaOauthUrl: <base>/authorize and <base>/token
  std::string oauth_url = "https://logincert.anaf.ro/anaf-oauth2/v1";
  // efacturaApiUrl: the production service; the test environment is
  // https://api.anaf.ro/test/FCTEL/rest
  std::string api_url = "https://api.anaf.ro/prod/FCTEL/rest";
  // efacturaRedirectUrl: the address registered with the program's registration; empty:
  // <public address>/efactura/v1/callback
  std::string redirect_url;
};

struct BackendSettings {
  // Plain HTTP is served on a loopback address only; any other address needs the certificate
  // and key (PEM files) and is served over HTTPS.
  std::string listen_address = "127.0.0.1";
  int port = 54321;
  std::filesystem::path tls_cert;
  std::filesystem::path tls_key;
  // The address clients reach the back end by (several instances behind one name share it).
  // Empty: http(s)://<listen address>:<port>.
  std::string public_url_override;
  // Host names (without port) requests may name in their Host header besides the public
  // address's own. With a loopback listen address: 127.0.0.1, localhost and [::1].
  std::vector<std::string> public_hosts;
  // Shared between instances: the folder with the token secret and the service key (default
  // <data-dir>/secrets) and the storage objects folder (default <data-dir>/storage/objects).
  std::filesystem::path secrets_dir;
  std::filesystem::path storage_dir;
  RateLimitSettings rate_limit;
  std::string public_client_key = "tarvelin-local-public-key";
  std::filesystem::path data_dir;  // default: $XDG_DATA_HOME/ro.ostek.tarvelin/backend
  std::optional<std::string> db_conninfo;  // none: the embedded cluster under data_dir
  std::filesystem::path sql_dir;
  // Where recovery links go when redirect_to is absent or not allowed.
  std::string site_url = "tarvelin://reset-password";
  std::optional<long long> max_rows;
  // How long a just-rotated refresh token is still honoured (two windows refreshing at once).
  int refresh_reuse_seconds = 10;
  // JSON nesting and body sizes one request may send (jsonMaxDepth, authMaxBodyBytes,
  // restMaxBodyBytes, functionsMaxBodyBytes, storageMaxJsonBytes).
  http::RequestLimits limits;
  SmtpSettings smtp;
  EfacturaSettings efactura;

  // The address e-mail links, token issuers and public object URLs use.
  std::string public_url() const;
  bool loopback_listen() const;
  bool tls() const { return !tls_cert.empty(); }
  // The host names accepted in the Host header (lower case, without port).
  std::vector<std::string> accepted_hosts() const;
  std::filesystem::path effective_secrets_dir() const;
  std::filesystem::path effective_storage_dir() const;
  // Why these settings cannot serve (plain HTTP off loopback, a certificate without its key,
  // a malformed public address), or nullopt.
  std::optional<std::string> problem() const;
};

// Reads a settings.json text over `base` (unknown keys ignored; a malformed file is an error).
[[nodiscard]] std::expected<BackendSettings, std::string> apply_settings_json(BackendSettings base,
                                                                              const std::string& json_text);

// Defaults, then the settings file (TARVELIN_SETTINGS_FILE, or config/settings.json of the
// source tree), then the environment (TARVELIN_SMTP_URL, _FROM, _USER, _PASSWORD;
// TARVELIN_REFRESH_REUSE_SECONDS; TARVELIN_AUTH_RATE_LIMIT, TARVELIN_AUTH_RATE_WINDOW_SECONDS).
[[nodiscard]] std::expected<BackendSettings, std::string> load_settings();

std::filesystem::path default_data_dir();

// The host part of an http(s) address ("https://Scoala.ro:8443/x" -> "scoala.ro"; IPv6 keeps its
// brackets), or "" when `url` is not one.
std::string url_host(std::string_view url);
bool is_loopback_host(std::string_view host);

}  // namespace tarvelin
