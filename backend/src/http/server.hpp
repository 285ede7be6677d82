#pragma once
// The back end's HTTP front: routes /auth/v1, /rest/v1, /storage/v1 and /functions/v1, adds
// CORS for the interface's origin, and serves on 127.0.0.1 only (cpp-httplib).
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "auth/caller.hpp"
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

namespace tarvelin::http {

struct Services {
  db::Pool* pool = nullptr;
  auth::AuthService* auth = nullptr;
  storage::StorageService* storage = nullptr;
  auth::AuthSettings auth_settings;
  rest::RestSettings rest_settings;
};

// Origins whose pages may call the back end from a browser: loopback http(s) pages (the
// interface's development server) and the desktop application's own scheme origins.
bool cors_origin_allowed(std::string_view origin);

// Answers one request (routing, CORS); never throws. Usable without a socket.
Response dispatch(const Request& request, Services& services);

class Server {
 public:
  // `services` is read at each request; it may be filled in after bind().
  explicit Server(Services& services);
  ~Server();
  // Binds 127.0.0.1:<port>; fails with a readable message when the port is taken.
  std::expected<void, std::string> bind(int port);
  // Serves until stop(); returns false when the server could not run.
  bool run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvelin::http
