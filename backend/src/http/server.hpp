#pragma once
// The back end's HTTP transport: serves plain HTTP on a loopback address or HTTPS on any
// (cpp-httplib with OpenSSL), refuses requests naming another host (a page elsewhere reaching
// the back end through a rebound DNS name), answers CORS preflights and adds CORS for the
// interface's origin, and never sends a header that would break its line. What a request asks
// for is the application's: the routing table beside main.cpp (routes.hpp).
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/types.hpp"

namespace tarvelin::http {

using Handler = std::function<Response(const Request&)>;

// What a server serves.
struct Application {
  Handler answer;  // every request the transport read
  // The answer for a request with a body whose Range header is not in bytes: the library refuses
  // such a request before it reads the body, so the body is never read.
  std::function<Response()> range_with_body;
  // Paths under which a Range header asks for bytes of a file, which the library then cuts the
  // answer to; elsewhere the application reads the Range header itself.
  std::vector<std::string> byte_range_prefixes;
};

// Whether a Host header value ("name", "name:port", "[v6]:port") names one of `accepted`.
bool host_accepted(std::string_view host_header, const std::vector<std::string>& accepted);

// Origins whose pages may call the back end from a browser: loopback http(s) pages (the
// interface's development server) and the desktop application's own scheme origins.
bool cors_origin_allowed(std::string_view origin);

// Answers one request through `route` (which must not throw) behind the transport's checks: a
// Host header naming none of `accepted_hosts` (when there are any) is refused, a preflight is
// answered here, CORS headers are added for an admitted origin. An answer holding a header name
// or value with CR, LF or NUL is never sent: it becomes a 500 without that header.
Response front_door(const Request& request, const std::vector<std::string>& accepted_hosts, const Handler& route);

class Server {
 public:
  struct Tls {
    std::string cert_file;  // PEM certificate (chain); empty: plain HTTP
    std::string key_file;   // PEM private key
  };
  // Fails when the certificate or key cannot be loaded.
  [[nodiscard]] static std::expected<std::unique_ptr<Server>, std::string> make(Application application,
                                                                                const Tls& tls = {});
  explicit Server(Application application);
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
