#include "http/server.hpp"

#include <httplib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "http/util.hpp"

namespace tarvelin::http {

namespace {

using common::lower;

constexpr const char* kAllowHeaders =
    "apikey, authorization, x-client-info, content-type, accept, accept-profile, content-profile, prefer, "
    "x-supabase-api-version, x-upsert, cache-control, x-metadata, x-region, x-retry-count, range";
constexpr const char* kExposeHeaders =
    "Content-Range, X-Supabase-Api-Version, X-Relay-Error, Retry-After, Content-Location, Location, Range-Unit, "
    "X-Total-Count, Link, x-sb-error-code, ETag, Content-Disposition";

}  // namespace

bool cors_origin_allowed(std::string_view origin) {
  if (origin.empty() || origin == "null") return false;
  std::string o = lower(std::string(origin));
  auto sep = o.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  std::string scheme = o.substr(0, sep);
  std::string host = o.substr(sep + 3);
  if (host.find('/') != std::string::npos || host.find('@') != std::string::npos) return false;
  if (scheme == "http" || scheme == "https") {
    std::string name = host;
    if (!name.empty() && name.front() == '[') name = name.substr(0, name.find(']') + 1);
    else name = name.substr(0, name.find(':'));
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
  }
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  static const char* refused[] = {"file", "data", "blob", "javascript", "about", "ftp", "ws", "wss"};
  for (const char* r : refused)
    if (scheme == r) return false;
  return true;
}

bool host_accepted(std::string_view host_header, const std::vector<std::string>& accepted) {
  std::string h = lower(std::string(host_header));
  if (h.empty()) return false;
  if (h.front() == '[') {
    auto close = h.find(']');
    if (close == std::string::npos) return false;
    h = h.substr(0, close + 1);
  } else {
    h = h.substr(0, h.find(':'));
  }
  for (const auto& a : accepted)
    if (a == h) return true;
  return false;
}

Response front_door(const Request& request, const std::vector<std::string>& accepted_hosts, const Handler& route) {
  Response response;
  std::string origin = request.header("Origin");
  bool allowed = cors_origin_allowed(origin);
  if (!accepted_hosts.empty() && !host_accepted(request.header("Host"), accepted_hosts)) {
    // No CORS headers either: a page that reached us under another name learns nothing.
    return json_response(421, {{"message", "This back end does not serve the requested host name"}});
  }
  if (request.method == "OPTIONS") {
    response.status = 204;
    if (allowed) {
      std::string requested = request.header("Access-Control-Request-Headers");
      response.headers.emplace("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS");
      response.headers.emplace("Access-Control-Allow-Headers", requested.empty() ? kAllowHeaders : requested);
      response.headers.emplace("Access-Control-Max-Age", "600");
    }
  } else {
    response = route(request);
  }
  if (allowed) {
    response.headers.erase("Access-Control-Allow-Origin");
    response.headers.emplace("Access-Control-Allow-Origin", origin);
    response.headers.emplace("Access-Control-Expose-Headers", kExposeHeaders);
    response.headers.emplace("Vary", "Origin");
  }
  // The one place every answer passes before it is written: a header that would break its line
  // is never sent, whichever route made it (stored values, echoed request headers, redirect
  // targets).
  if (headers_sendable(response.headers)) return response;
  std::fprintf(stderr, "tarvelin-backend: %s %s: an answer header held CR, LF or NUL; answered 500 instead\n",
               request.method.c_str(), request.path.c_str());
  return json_response(500, {{"message", "Internal error: the answer could not be sent"}});
}

struct Server::Impl {
  Application application;
  std::unique_ptr<httplib::Server> owned;
  httplib::Server* server = nullptr;
  void configure();
};

Server::Server(Application application) : impl_(std::make_unique<Impl>()) {
  impl_->application = std::move(application);
  impl_->owned = std::make_unique<httplib::Server>();
  impl_->server = impl_->owned.get();
  impl_->configure();
}

std::expected<std::unique_ptr<Server>, std::string> Server::make(Application application, const Tls& tls) {
  if (tls.cert_file.empty()) return std::make_unique<Server>(std::move(application));
  auto ssl = std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str());
  if (!ssl->is_valid())
    return std::unexpected("cannot load the TLS certificate " + tls.cert_file + " with the key " + tls.key_file +
                           " (PEM files, readable by this user, the key matching the certificate)");
  auto out = std::make_unique<Server>(std::move(application));
  out->impl_->owned = std::move(ssl);
  out->impl_->server = out->impl_->owned.get();
  out->impl_->configure();
  return out;
}

void Server::Impl::configure() {
  auto& srv = *server;
  srv.new_task_queue = [] { return new httplib::ThreadPool(64); };
  srv.set_keep_alive_max_count(10000);
  srv.set_keep_alive_timeout(5);
  srv.set_read_timeout(30);
  srv.set_write_timeout(30);
  srv.set_payload_max_length(64u * 1024 * 1024);
  // Answers go out as two writes (headers, body); without this a kept-alive client waits ~40 ms
  // for each body (Nagle's algorithm meeting the client's delayed acknowledgement).
  srv.set_tcp_nodelay(true);
  // The library's default adds SO_REUSEPORT, which would let a second back end share the port.
  srv.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  auto handler = [this](const httplib::Request& in, httplib::Response& out) {
    // The library reads a Range header as byte ranges and would cut the answer to them; only
    // paths that serve files by bytes keep them. (The request object is the library's own, not a
    // const one.)
    bool bytes = false;
    for (const auto& prefix : application.byte_range_prefixes) bytes = bytes || std::string_view(in.path).starts_with(prefix);
    if (!bytes) const_cast<httplib::Request&>(in).ranges.clear();
    Request req;
    req.method = in.method;
    req.path = in.path;
    if (auto q = in.target.find('?'); q != std::string::npos) req.query = in.target.substr(q + 1);
    for (auto& [k, v] : in.headers) req.headers.emplace(k, v);
    req.body = in.body;
    for (auto& [name, file] : in.files)
      req.form_parts.push_back(FormPart{file.name, file.filename, file.content_type, file.content});
    req.remote_addr = in.remote_addr;
    Response res = application.answer(req);
    out.status = res.status;
    std::string content_type;
    for (auto& [k, v] : res.headers) {
      if (lower(k) == "content-type") content_type = v;
      else if (lower(k) == "content-length" && in.method == "HEAD") out.set_header(k, v);
      else if (lower(k) != "content-length") out.headers.emplace(k, v);
    }
    if (!content_type.empty()) out.set_header("Content-Type", content_type);
    out.body = std::move(res.body);
  };
  // A Range header that is not in bytes (PostgREST's "0-24", "0-") is refused by the library with
  // a bare 416 before any handler runs; the request is answered here instead, by its route. A
  // request with a body has not been read that far, so it gets the application's refusal.
  srv.set_error_handler(httplib::Server::HandlerWithResponse([this, handler](const httplib::Request& in,
                                                                              httplib::Response& out) {
    if (out.status != 416 || !out.body.empty() || !out.headers.empty() || !in.has_header("Range"))
      return httplib::Server::HandlerResponse::Unhandled;
    const bool has_body = in.get_header_value<uint64_t>("Content-Length") > 0 || in.has_header("Transfer-Encoding");
    if (!has_body) {
      handler(in, out);
      return httplib::Server::HandlerResponse::Handled;
    }
    Response refused = application.range_with_body();
    out.status = refused.status;
    out.set_header("Connection", "close");
    out.set_content(refused.body, "application/json; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  }));
  const char* any = R"(/.*)";
  srv.Get(any, handler);
  srv.Post(any, handler);
  srv.Put(any, handler);
  srv.Patch(any, handler);
  srv.Delete(any, handler);
  srv.Options(any, handler);
}

Server::~Server() = default;

std::expected<void, std::string> Server::bind(const std::string& address, int port) {
  errno = 0;
  if (!impl_->server->bind_to_port(address, port)) {
    int err = errno;
    if (err == EADDRINUSE || err == 0)
      return std::unexpected("port " + std::to_string(port) + " on " + address +
                             " is already in use (is another back end running?)");
    return std::unexpected("cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(err));
  }
  return {};
}

bool Server::run() { return impl_->server->listen_after_bind(); }

void Server::stop() { impl_->server->stop(); }

}  // namespace tarvelin::http
