// Until the data interface lands, /rest/v1 answers 501. This file compiles to nothing once
// the real entry point (rest/rest.cpp) exists.
#if !__has_include("rest/rest.cpp") && !__has_include("rest/handle.cpp") && !__has_include("rest/handler.cpp")
#include "http/util.hpp"
#include "rest/rest.hpp"

namespace tarvelin::rest {

http::Response handle(const http::Request&, std::string_view, const auth::Caller&, db::Pool&, const RestSettings&) {
  return http::json_response(501, {{"code", "PGRST000"}, {"details", nullptr}, {"hint", nullptr},
                                   {"message", "The data interface is not available yet"}});
}

void reload_catalogue(db::Pool&) {}

}  // namespace tarvelin::rest
#endif
