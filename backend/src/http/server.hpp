#pragma once
// The back end's HTTP front: routes /auth/v1, /rest/v1, /storage/v1, /functions/v1, /calendar/v1,
// /efactura/v1 and /backup/v1, adds CORS for the interface's origin, refuses requests naming another host (a page elsewhere
// reaching the back end through a rebound DNS name), and serves plain HTTP on a loopback address
// or HTTPS on any (cpp-httplib with OpenSSL).
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/caller.hpp"
#include "http/limits.hpp"
#include "http/types.hpp"
#include "rest/rest.hpp"

namespace tarvelin::db {
class Pool;
}
namespace tarvelin::auth {
class AuthService;
}
namespace tarvelin::storage {
class StorageService;
}
namespace tarvelin::backup {
class BackupService;
}

namespace tarvelin::efactura {
struct RouteContext;
}

namespace tarvelin::http {

struct Services {
  db::Pool* pool = nullptr;
  auth::AuthService* auth = nullptr;
  storage::StorageService* storage = nullptr;
  backup::BackupService* backup = nullptr;  // /backup/v1; none: 404
  efactura::RouteContext* efactura = nullptr;  // /efactura/v1; none: 404
  auth::AuthSettings auth_settings;
  rest::RestSettings rest_settings;
  // Host names (lower case, without port) a request's Host header may name; empty: any.
  std::vector<std::string> accepted_hosts;
  RequestLimits limits;
  // The public address as configured (backendPublicUrl); "" where none is (the embedded back end).
  std::string public_address;
};

// Whether a Host header value ("name", "name:port", "[v6]:port") names one of `accepted`.
bool host_accepted(std::string_view host_header, const std::vector<std::string>& accepted);

// Origins whose pages may call the back end from a browser: loopback http(s) pages (the
// interface's development server) and the desktop application's own scheme origins.
bool cors_origin_allowed(std::string_view origin);

// The routes whose bodies are JSON, each answering a refused body in its own error shape.
enum class JsonRoute { Auth, Rest, Functions };

// The answer for a body past its route's size or nesting bound, measured before any module reads
// it; nothing when the body may be read.
std::optional<Response> refuse_json_body(JsonRoute route, const Request& request, const RequestLimits& limits);

// Answers one request (routing, CORS); never throws. Usable without a socket. An answer holding a
// header name or value with CR, LF or NUL is never sent: it becomes a 500 without that header.
Response dispatch(const Request& request, Services& services);

class Server {
 public:
  struct Tls {
    std::string cert_file;  // PEM certificate (chain); empty: plain HTTP
    std::string key_file;   // PEM private key
  };
  // `services` is read at each request; it may be filled in after bind(). Fails when the
  // certificate or key cannot be loaded.
  [[nodiscard]] static std::expected<std::unique_ptr<Server>, std::string> make(Services& services,
                                                                                const Tls& tls = {});
  explicit Server(Services& services);
  ~Server();
  // Binds <address>:<port>; fails with a readable message when the port is taken.
  [[nodiscard]] std::expected<void, std::string> bind(const std::string& address, int port);
  [[nodiscard]] std::expected<void, std::string> bind(int port) { return bind("127.0.0.1", port); }
  // Serves until stop(); returns false when the server could not run.
  bool run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvelin::http
