/*
 * Sends a request to the service that owns its path prefix and turns whatever comes back into one
 * answer. dispatch() passes the request and the accepted hosts to http::front_door along with a
 * callback; the callback runs answer(), which calls route() and converts an escaped exception into
 * a 500. route() tries the prefixes in turn and shortens the path as it goes, so a service sees
 * the part after its own prefix. Where a route's body is bounded here, refuse_json_body() runs
 * before the service is called. application() wraps dispatch() for the transport and keeps a
 * reference to the shared Services.
 */
#include "routes.hpp"

#include <cstdio>
#include <exception>

#include "auth/service.hpp"
#include "backup/http.hpp"
#include "calendar/feed.hpp"
#include "efactura/connection.hpp"
#include "efactura/routes.hpp"
#include "functions/create_school_user.hpp"
#include "http/util.hpp"
#include "rest/error.hpp"
#include "storage/storage.hpp"

namespace tarvelin::routes {

using http::json_response;
using http::Request;
using http::Response;

namespace {

// Matches whole path segments: "/auth/v1/token" becomes "/token" and "/auth/v1" becomes "", but
// "/auth/v1x" is refused because the remainder "x" does not start with a slash. On false the path
// is left untouched, so the next prefix can be tried on it.
bool strip_prefix(std::string_view& path, std::string_view prefix) {
  if (path.rfind(prefix, 0) != 0) return false;
  std::string_view rest = path.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/') return false;
  path = rest;
  return true;
}

// The depth is used in the message text alone; the caller has already decided which of the two
// bounds was broken.
Response body_refusal(JsonRoute route, bool too_large, const Request& request, int depth) {
  const std::string deep = "The JSON value is nested deeper than " + std::to_string(depth) + " levels";
  switch (route) {
    case JsonRoute::Auth: {
      const char* code = too_large ? "request_too_large" : "bad_json";
      Response r = json_response(too_large ? 413 : 400,
                                 {{"code", code}, {"message", too_large ? "Request body is too large" : deep}});
      // The code travels both in the body and in this header, so the two must stay equal.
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
  // The cases above return for each enumerator; this line gives the function a result for a value
  // outside the enumeration.
  return json_response(400, {{"message", deep}});
}

Response route(const Request& request, Services& s) {
  std::string_view path = request.path;
  if (strip_prefix(path, "/auth/v1")) {
    // The e-mailed link is opened by a browser without keys; everything else carries the apikey.
    bool keyless = path == "/verify" && request.method == "GET";
    keyless = keyless || path == "/health";
    if (!keyless) {
      // The key is checked before the body, so a request without a valid key gets 401 even when
      // its body is also too large.
      std::string key = request.header("apikey");
      if (key.empty()) return json_response(401, {{"message", "No API key found in request"}});
      if (key != s.auth_settings.public_client_key && key != s.auth_settings.service_role_key)
        return json_response(401, {{"message", "Invalid API key"}});
    }
    if (auto refused = refuse_json_body(JsonRoute::Auth, request, s.limits)) return *refused;
    return s.auth->handle(request, path);
  }
  if (strip_prefix(path, "/rest/v1")) {
    // The body bound comes before the caller is identified: an oversized body gets 413 even when
    // the token is bad.
    if (auto refused = refuse_json_body(JsonRoute::Rest, request, s.limits)) return *refused;
    auto caller = auth::identify(request, s.auth_settings);
    // A failed identification already carries a complete response, which is passed on as it is.
    if (!caller) return caller.error();
    return rest::handle(request, path, *caller, *s.pool, s.rest_settings);
  }
  // No body check here: an upload's body is the file itself. The storage service measures its own
  // JSON bodies and metadata.
  if (strip_prefix(path, "/storage/v1")) return s.storage->handle(request, path);
  if (strip_prefix(path, "/calendar/v1")) return calendar::handle(request, path, *s.pool, s.auth_settings, s.public_address);
  if (strip_prefix(path, "/efactura/v1")) {
    // The connection and the sending loop's; the documents' own routes take the rest.
    if (s.efactura && efactura::is_connection_route(path)) {
      if (auto refused = refuse_json_body(JsonRoute::Functions, request, s.limits)) return *refused;
      return efactura::handle_connection(request, path, *s.efactura);
    }
    return efactura::handle(request, path, *s.pool, *s.storage, s.auth_settings);
  }
  if (strip_prefix(path, "/functions/v1")) {
    if (auto refused = refuse_json_body(JsonRoute::Functions, request, s.limits)) return *refused;
    if (path == "/create-school-user") return functions::create_school_user(request, *s.pool, *s.auth);
    return json_response(404, {{"error", "Funcția cerută nu există."}});
  }
  // Without a backup service the condition fails after the path was shortened, which does no harm
  // because the 404 below does not read the path.
  if (strip_prefix(path, "/backup/v1") && s.backup) {
    if (auto refused = refuse_json_body(JsonRoute::Functions, request, s.limits)) return *refused;
    return s.backup->handle(request, path);
  }
  return json_response(404, {{"message", "no Route matched with those values"}});
}

}  // namespace

// Measured before any module reads the body, so nothing recursive ever meets a hostile value.
std::optional<Response> refuse_json_body(JsonRoute route, const Request& request, const http::RequestLimits& limits) {
  // The Functions bound also covers the e-Invoice connection and backup routes, which pass
  // JsonRoute::Functions.
  std::size_t max = route == JsonRoute::Auth   ? limits.auth_body_bytes
                    : route == JsonRoute::Rest ? limits.rest_body_bytes
                                               : limits.functions_body_bytes;
  // Size is compared first, so the nesting scan below runs over a body no longer than the route's
  // bound.
  if (request.body.size() > max) return body_refusal(route, true, request, limits.json_max_depth);
  if (!http::json_depth_within(request.body, limits.json_max_depth))
    return body_refusal(route, false, request, limits.json_max_depth);
  return std::nullopt;
}

namespace {

// The route's answer; a failure that escaped a service becomes a 500, and every 5xx is logged.
Response answer(const Request& request, Services& services) {
  Response response;
  try {
    response = route(request, services);
  } catch (const std::exception& e) {
    response = json_response(500, {{"message", std::string("Internal error: ") + e.what()}});
  } catch (...) {
    response = json_response(500, {{"message", "Internal error"}});
  }
  // This tests the status and not the exception, so a 5xx that a service returned by itself is
  // logged too.
  if (response.status >= 500) {
    // Path only: query strings may carry tokens, and so does a subscribed calendar's address.
    std::string logged = request.path;
    // "/calendar/v1/abc" is logged as "/calendar/v1/…", while a path under
    // "/calendar/v1/instructors/" is logged in full.
    if (logged.starts_with("/calendar/v1/") && !logged.starts_with("/calendar/v1/instructors/"))
      logged = "/calendar/v1/…";
    // The precision in %.300s cuts the logged body at 300 bytes, so a long error answer cannot
    // flood the log.
    std::fprintf(stderr, "tarvelin-backend: %s %s answered %d: %.300s\n", request.method.c_str(), logged.c_str(),
                 response.status, response.body.c_str());
  }
  return response;
}

}  // namespace

Response dispatch(const Request& request, Services& services) {
  return http::front_door(request, services.accepted_hosts,
                          [&services](const Request& r) { return answer(r, services); });
}

// The lambda holds a reference, so `services` must outlive the returned application.
http::Application application(Services& services) {
  http::Application app;
  app.answer = [&services](const Request& request) { return dispatch(request, services); };
  // Only stored files are served by bytes; the other routes read Range as a window of rows.
  app.byte_range_prefixes = {"/storage/v1/"};
  app.range_with_body = [] {
    return rest::error_response(
        {416, "PGRST103", "Requested range not satisfiable", "A Range header is read only on reads", std::nullopt});
  };
  return app;
}

}  // namespace tarvelin::routes
