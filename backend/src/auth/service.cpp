/*
 * Routes each authentication request to the method that answers it and stamps every answer with
 * the same API version header. The path and method are looked up in a fixed table of
 * member-function pointers, and a pair not listed there gets a 404. Health and settings are
 * answered here with fixed JSON and touch no database.
 */
#include "auth/service.hpp"

#include "auth/answers.hpp"
#include "http/util.hpp"

namespace tarvelin::auth {

namespace {

constexpr const char* kApiVersion = "2024-01-01";

}  // namespace

AuthService::AuthService(db::Pool& pool, Options options, Mailer mailer)
    : pool_(pool), options_(std::move(options)), mailer_(std::move(mailer)) {}

http::Response AuthService::health(const http::Request&) {
  return http::json_response(200, {{"name", "tarvelin-auth"}, {"version", "2.4.3"},
                                   {"description", "Tarvelin local authentication"}});
}

http::Response AuthService::settings(const http::Request&) {
  return http::json_response(200, {{"external", {{"email", true}, {"phone", false}}},
                                   {"disable_signup", false}, {"mailer_autoconfirm", true},
                                   {"phone_autoconfirm", false}});
}

http::Response AuthService::handle(const http::Request& request, std::string_view path) {
  struct Endpoint {
    std::string_view path;
    std::string_view method;
    http::Response (AuthService::*answer)(const http::Request&);
  };
  // Both columns are compared exactly, so HEAD needs its own row beside GET, and a known path with
  // another method is a 404 as well.
  static constexpr Endpoint kEndpoints[] = {
      {"/health", "GET", &AuthService::health},      {"/health", "HEAD", &AuthService::health},
      {"/settings", "GET", &AuthService::settings},  {"/signup", "POST", &AuthService::signup},
      {"/token", "POST", &AuthService::token},       {"/user", "GET", &AuthService::get_user},
      {"/user", "PUT", &AuthService::put_user},      {"/logout", "POST", &AuthService::logout},
      {"/recover", "POST", &AuthService::recover},   {"/verify", "GET", &AuthService::verify_get},
      {"/verify", "POST", &AuthService::verify_post},
  };
  auto answer = [&]() -> http::Response {
    for (const auto& endpoint : kEndpoints)
      if (endpoint.path == path && endpoint.method == request.method) return (this->*endpoint.answer)(request);
    return failure(404, "not_found", "Not found");
  };
  http::Response r = answer();
  // emplace does not overwrite an entry already present, so the erase ensures that the version set
  // here is the one sent, on refusals too.
  r.headers.erase("X-Supabase-Api-Version");
  r.headers.emplace("X-Supabase-Api-Version", kApiVersion);
  return r;
}

}  // namespace tarvelin::auth
