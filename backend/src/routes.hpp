#pragma once
// The back end's routing table: which service answers which address (/auth/v1, /rest/v1,
// /storage/v1, /functions/v1, /calendar/v1, /efactura/v1, /backup/v1), the API keys and body
// bounds checked before a service reads a request, and the log line of an answer that failed.
// The transport (http/server.hpp) hands every request it read to dispatch().
#include <optional>
#include <string>
#include <vector>

#include "auth/caller.hpp"
#include "http/limits.hpp"
#include "http/server.hpp"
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

namespace tarvelin::routes {

struct Services {
  db::Pool* pool = nullptr;
  auth::AuthService* auth = nullptr;
  storage::StorageService* storage = nullptr;
  backup::BackupService* backup = nullptr;     // /backup/v1; none: 404
  efactura::RouteContext* efactura = nullptr;  // /efactura/v1; none: 404
  auth::AuthSettings auth_settings;
  rest::RestSettings rest_settings;
  // Host names (lower case, without port) a request's Host header may name; empty: any.
  std::vector<std::string> accepted_hosts;
  http::RequestLimits limits;
  // The public address as configured (backendPublicUrl); "" where none is (the embedded back end).
  std::string public_address;
};

// The routes whose bodies are JSON, each answering a refused body in its own error shape.
enum class JsonRoute { Auth, Rest, Functions };

// The answer for a body past its route's size or nesting bound, measured before any module reads
// it; nothing when the body may be read.
std::optional<http::Response> refuse_json_body(JsonRoute route, const http::Request& request,
                                               const http::RequestLimits& limits);

// Answers one request (the transport's checks, then the route); never throws. Usable without a
// socket.
http::Response dispatch(const http::Request& request, Services& services);

// What the transport serves: every request through dispatch(), reading `services` at each
// request (it may be filled in after the server is bound).
http::Application application(Services& services);

}  // namespace tarvelin::routes
