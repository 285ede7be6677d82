#include "auth/service.hpp"

#include "auth/answers.hpp"
#include "http/util.hpp"

namespace tarvelin::auth {

namespace {

constexpr const char* kApiVersion = "2024-01-01";

}  // namespace

AuthService::AuthService(db::Pool& pool, Options options, Mailer mailer)
    : pool_(pool), options_(std::move(options)), mailer_(std::move(mailer)) {}

http::Response AuthService::handle(const http::Request& request, std::string_view path) {
  http::Response r;
  const std::string& m = request.method;
  if (path == "/health" && (m == "GET" || m == "HEAD")) {
    r = http::json_response(200, {{"name", "tarvelin-auth"}, {"version", "2.4.3"},
                                  {"description", "Tarvelin local authentication"}});
  } else if (path == "/settings" && m == "GET") {
    r = http::json_response(200, {{"external", {{"email", true}, {"phone", false}}},
                                  {"disable_signup", false}, {"mailer_autoconfirm", true},
                                  {"phone_autoconfirm", false}});
  } else if (path == "/signup" && m == "POST") {
    r = signup(request);
  } else if (path == "/token" && m == "POST") {
    r = token(request);
  } else if (path == "/user" && m == "GET") {
    r = get_user(request);
  } else if (path == "/user" && m == "PUT") {
    r = put_user(request);
  } else if (path == "/logout" && m == "POST") {
    r = logout(request);
  } else if (path == "/recover" && m == "POST") {
    r = recover(request);
  } else if (path == "/verify" && m == "GET") {
    r = verify_get(request);
  } else if (path == "/verify" && m == "POST") {
    r = verify_post(request);
  } else {
    r = failure(404, "not_found", "Not found");
  }
  r.headers.erase("X-Supabase-Api-Version");
  r.headers.emplace("X-Supabase-Api-Version", kApiVersion);
  return r;
}

}  // namespace tarvelin::auth
