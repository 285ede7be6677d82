#include "http/server.hpp"

#include <httplib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "auth/service.hpp"
#include "calendar/feed.hpp"
#include "efactura/connection.hpp"
#include "efactura/routes.hpp"
#include "backup/http.hpp"
#include "functions/create_school_user.hpp"
#include "http/limits.hpp"
#include "http/util.hpp"
#include "rest/error.hpp"
#include "storage/storage.hpp"

namespace tarvelin::http {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool strip_prefix(std::string_view& path, std::string_view prefix) {
  if (path.rfind(prefix, 0) != 0) return false;
  std::string_view rest = path.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/') return false;
  path = rest;
  return true;
}

constexpr const char* kAllowHeaders =
    "apikey, authorization, x-client-info, content-type, accept, accept-profile, content-profile, prefer, "
    "x-supabase-api-version, x-upsert, cache-control, x-metadata, x-region, x-retry-count, range";
constexpr const char* kExposeHeaders =
    "Content-Range, X-Supabase-Api-Version, X-Relay-Error, Retry-After, Content-Location, Location, Range-Unit, "
    "X-Total-Count, Link, x-sb-error-code, ETag, Content-Disposition";

Response body_refusal(JsonRoute route, bool too_large, const Request& request, int depth) {
  const std::string deep = "The JSON value is nested deeper than " + std::to_string(depth) + " levels";
  switch (route) {
    case JsonRoute::Auth: {
      const char* code = too_large ? "request_too_large" : "bad_json";
      Response r = json_response(too_large ? 413 : 400,
                                 {{"code", code}, {"message", too_large ? "Request body is too large" : deep}});
      r.headers.emplace("x-sb-error-code", code);
      r.headers.emplace("X-Supabase-Api-Version", "2024-01-01");
      return r;
    }
    case JsonRoute::Rest:
      if (too_large)
        return rest::error_response({413, "PGRST413", "The request body is too large", std::nullopt, std::nullopt},
                                    request.method == "HEAD");
      return rest::error_response({400, "PGRST102", "Empty or invalid json", deep, std::nullopt},
                                  request.method == "HEAD");
    case JsonRoute::Functions:
      return json_response(too_large ? 413 : 400,
                           {{"error", too_large ? "Cererea este prea mare."
                                                : "Cerere invalidă: corpul JSON are prea multe niveluri."}});
  }
  return json_response(400, {{"message", deep}});
}

Response route(const Request& request, Services& s) {
  std::string_view path = request.path;
  if (strip_prefix(path, "/auth/v1")) {
    // The e-mailed link is opened by a browser without keys; everything else carries the apikey.
    bool keyless = path == "/verify" && request.method == "GET";
    keyless = keyless || path == "/health";
    if (!keyless) {
      std::string key = request.header("apikey");
      if (key.empty()) return json_response(401, {{"message", "No API key found in request"}});
      if (key != s.auth_settings.public_client_key && key != s.auth_settings.service_role_key)
        return json_response(401, {{"message", "Invalid API key"}});
    }
    if (auto refused = refuse_json_body(JsonRoute::Auth, request, s.limits)) return *refused;
    return s.auth->handle(request, path);
  }
  if (strip_prefix(path, "/rest/v1")) {
    if (auto refused = refuse_json_body(JsonRoute::Rest, request, s.limits)) return *refused;
    auto caller = auth::identify(request, s.auth_settings);
    if (!caller) return caller.error();
    return rest::handle(request, path, *caller, *s.pool, s.rest_settings);
  }
  if (strip_prefix(path, "/storage/v1")) return s.storage->handle(request, path);
  if (strip_prefix(path, "/calendar/v1")) return calendar::handle(request, path, *s.pool, s.auth_settings, s.public_address);
  if (strip_prefix(path, "/efactura/v1")) {
    // The connection and the sending loop's; the documents' own routes take the rest.
    if (s.efactura && efactura::is_connection_route(path)) {
      if (auto refused = refuse_json_body(JsonRoute::Functions, request, s.limits)) return *refused;
      return efactura::handle_connection(request, path, *s.efactura);
    }
    return efactura::handle(request, path, *s.pool, s.auth_settings);
  }
  if (strip_prefix(path, "/functions/v1")) {
    if (auto refused = refuse_json_body(JsonRoute::Functions, request, s.limits)) return *refused;
    if (path == "/create-school-user") return functions::create_school_user(request, *s.pool, *s.auth);
    return json_response(404, {{"error", "Funcția cerută nu există."}});
  }
  if (strip_prefix(path, "/backup/v1") && s.backup) {
    if (auto refused = refuse_json_body(JsonRoute::Functions, request, s.limits)) return *refused;
    return s.backup->handle(request, path);
  }
  return json_response(404, {{"message", "no Route matched with those values"}});
}

}  // namespace

// Measured before any module reads the body, so nothing recursive ever meets a hostile value.
std::optional<Response> refuse_json_body(JsonRoute route, const Request& request, const RequestLimits& limits) {
  std::size_t max = route == JsonRoute::Auth   ? limits.auth_body_bytes
                    : route == JsonRoute::Rest ? limits.rest_body_bytes
                                               : limits.functions_body_bytes;
  if (request.body.size() > max) return body_refusal(route, true, request, limits.json_max_depth);
  if (!json_depth_within(request.body, limits.json_max_depth))
    return body_refusal(route, false, request, limits.json_max_depth);
  return std::nullopt;
}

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

namespace {

Response answer(const Request& request, Services& services) {
  Response response;
  std::string origin = request.header("Origin");
  bool allowed = cors_origin_allowed(origin);
  if (!services.accepted_hosts.empty() && !host_accepted(request.header("Host"), services.accepted_hosts)) {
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
    try {
      response = route(request, services);
    } catch (const std::exception& e) {
      response = json_response(500, {{"message", std::string("Internal error: ") + e.what()}});
    } catch (...) {
      response = json_response(500, {{"message", "Internal error"}});
    }
  }
  if (response.status >= 500) {
    // Path only: query strings may carry tokens, and so does a subscribed calendar's address.
    std::string logged = request.path;
    if (logged.starts_with("/calendar/v1/") && !logged.starts_with("/calendar/v1/instructors/"))
      logged = "/calendar/v1/…";
    std::fprintf(stderr, "tarvelin-backend: %s %s answered %d: %.300s\n", request.method.c_str(), logged.c_str(),
                 response.status, response.body.c_str());
  }
  if (allowed) {
    response.headers.erase("Access-Control-Allow-Origin");
    response.headers.emplace("Access-Control-Allow-Origin", origin);
    response.headers.emplace("Access-Control-Expose-Headers", kExposeHeaders);
    response.headers.emplace("Vary", "Origin");
  }
  return response;
}

}  // namespace

// The one place every answer passes before it is written: a header that would break its line is
// never sent, whichever route made it (stored values, echoed request headers, redirect targets).
Response dispatch(const Request& request, Services& services) {
  Response response = answer(request, services);
  if (headers_sendable(response.headers)) return response;
  std::fprintf(stderr, "tarvelin-backend: %s %s: an answer header held CR, LF or NUL; answered 500 instead\n",
               request.method.c_str(), request.path.c_str());
  return json_response(500, {{"message", "Internal error: the answer could not be sent"}});
}

struct Server::Impl {
  Services* services = nullptr;
  std::unique_ptr<httplib::Server> owned;
  httplib::Server* server = nullptr;
  void configure();
};

Server::Server(Services& services) : impl_(std::make_unique<Impl>()) {
  impl_->services = &services;
  impl_->owned = std::make_unique<httplib::Server>();
  impl_->server = impl_->owned.get();
  impl_->configure();
}

std::expected<std::unique_ptr<Server>, std::string> Server::make(Services& services, const Tls& tls) {
  if (tls.cert_file.empty()) return std::make_unique<Server>(services);
  auto ssl = std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str());
  if (!ssl->is_valid())
    return std::unexpected("cannot load the TLS certificate " + tls.cert_file + " with the key " + tls.key_file +
                           " (PEM files, readable by this user, the key matching the certificate)");
  auto out = std::make_unique<Server>(services);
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
    // stored files are served by bytes, the other routes read Range as a window of rows. (The
    // request object is the library's own, not a const one.)
    if (std::string_view(in.path).rfind("/storage/v1/", 0) != 0) const_cast<httplib::Request&>(in).ranges.clear();
    Request req;
    req.method = in.method;
    req.path = in.path;
    if (auto q = in.target.find('?'); q != std::string::npos) req.query = in.target.substr(q + 1);
    for (auto& [k, v] : in.headers) req.headers.emplace(k, v);
    req.body = in.body;
    for (auto& [name, file] : in.files)
      req.form_parts.push_back(FormPart{file.name, file.filename, file.content_type, file.content});
    req.remote_addr = in.remote_addr;
    Response res = dispatch(req, *services);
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
  // request with a body has not been read that far, so it gets the refusal in the data
  // interface's shape.
  srv.set_error_handler(httplib::Server::HandlerWithResponse([handler](const httplib::Request& in,
                                                                        httplib::Response& out) {
    if (out.status != 416 || !out.body.empty() || !out.headers.empty() || !in.has_header("Range"))
      return httplib::Server::HandlerResponse::Unhandled;
    const bool has_body = in.get_header_value<uint64_t>("Content-Length") > 0 || in.has_header("Transfer-Encoding");
    if (!has_body) {
      handler(in, out);
      return httplib::Server::HandlerResponse::Handled;
    }
    Response refused = rest::error_response(
        {416, "PGRST103", "Requested range not satisfiable", "A Range header is read only on reads", std::nullopt});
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
