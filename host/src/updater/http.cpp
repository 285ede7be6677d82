/*
 * Parses web addresses and performs HTTP requests whose redirects are followed by hand. fetch
 * checks the first address with parse_url, sends the request through platform::http_request, and
 * for a redirect builds the next address with resolve_url and compares its origin with the first.
 * Because the platform's own following is switched off, each hop is checked before it is
 * requested. An HTTP error status is not a failure here: it comes back as an ordinary response.
 */
#include "updater/http.hpp"

#include "common/text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace tarvelin::updater {

namespace {

using common::lower;

// Owns one libcurl URL handle and frees it at the end of the scope. The handle is null when
// libcurl could not allocate it, so callers test `h` first. It must not be copied, as both copies
// would free the same handle.
struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  // Copies the part out and frees libcurl's string; a part the address lacks gives nullopt.
  std::optional<std::string> part(CURLUPart which) const {
    char* value = nullptr;
    if (curl_url_get(h, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  }
};

}  // namespace

bool UrlParts::loopback() const {
  return host == "127.0.0.1" || host == "::1" || host == "localhost" || host == "[::1]";
}

std::expected<UrlParts, std::string> parse_url(std::string_view url) {
  UrlHandle u;
  if (!u.h) return std::unexpected(std::string("cannot parse the address"));
  std::string text(url);
  // With no flags libcurl guesses no scheme, so an address without one is refused. Blanks and line
  // breaks are turned away before libcurl sees the text.
  if (text.empty() || text.find_first_of("\r\n\t ") != std::string::npos ||
      curl_url_set(u.h, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(std::string("not a valid absolute URL"));
  }
  UrlParts parts;
  parts.scheme = lower(u.part(CURLUPART_SCHEME).value_or(""));
  parts.host = lower(u.part(CURLUPART_HOST).value_or(""));
  if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  parts.port = u.part(CURLUPART_PORT).value_or("");
  if (parts.scheme.empty() || parts.host.empty()) return std::unexpected(std::string("not a valid absolute URL"));
  // A default port is left out of the origin, so an address that spells out 443 under https equals
  // one that does not; 8443 stays as ":8443". parts.port keeps what was written.
  bool default_port = (parts.scheme == "https" && parts.port == "443") || (parts.scheme == "http" && parts.port == "80");
  // The brackets taken off above are put back for the origin, since an IPv6 host holds colons
  // itself: "::1" with port 8080 becomes "[::1]:8080".
  std::string host = parts.host.find(':') != std::string::npos ? "[" + parts.host + "]" : parts.host;
  parts.origin = parts.scheme + "://" + host + (parts.port.empty() || default_port ? "" : ":" + parts.port);
  return parts;
}

// Setting a second address on a handle that already holds one makes libcurl resolve it against the
// first: from "/a/b", the location "c" gives "/a/c", and a full address replaces the base.
std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view location) {
  UrlHandle u;
  std::string b(base), l(location);
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, b.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.h, CURLUPART_URL, l.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(std::string("invalid redirect address"));
  }
  auto full = u.part(CURLUPART_URL);
  if (!full) return std::unexpected(std::string("invalid redirect address"));
  return *full;
}

std::expected<platform::HttpResponse, std::string> fetch(platform::HttpRequest request, const FetchOptions& options) {
  auto first = parse_url(request.url);
  if (!first) return std::unexpected(first.error());
  if (options.https_only && first->scheme != "https")
    return std::unexpected("the address " + first->origin + " does not use https");
  if (first->scheme != "https" && first->scheme != "http")
    return std::unexpected("unsupported scheme " + first->scheme);

  request.follow_redirects = false;
  request.timeout = options.timeout;
  request.connect_timeout = options.connect_timeout;
  request.max_body = options.max_body;
  // Chosen once from the first address; it stays right for later hops because they must share that
  // origin.
  if (options.loopback_test_ca && first->loopback()) request.ca_file = *options.loopback_test_ca;

  // `hop` counts the redirects already followed. With max_redirects at 3, the redirects at hops 0,
  // 1 and 2 are followed and one at hop 3 is an error, so at most four requests go out.
  for (int hop = 0;; ++hop) {
    auto response = platform::http_request(request);
    if (!response) return response;
    long s = response->status;
    bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    // With a limit of 0 the redirect itself is handed to the caller, not reported as an error.
    if (!redirect || options.max_redirects == 0) return response;
    if (hop >= options.max_redirects) return std::unexpected(std::string("too many redirects"));
    auto location = response->header("location");
    if (!location) return response;
    auto next = resolve_url(request.url, *location);
    if (!next) return std::unexpected(next.error());
    auto parts = parse_url(*next);
    if (!parts) return std::unexpected(parts.error());
    // The origin holds scheme, host and port, so this also refuses a step from https to http and
    // keeps the checks made on the first address true for later hops.
    if (parts->origin != first->origin)
      return std::unexpected("redirect from " + first->origin + " to another host (" + parts->origin + ") refused");
    request.url = *next;
    // After a 303 the next request is a GET without a body; the other redirect codes repeat the
    // method and body unchanged.
    if (s == 303) {
      request.method = "GET";
      request.body.clear();
    }
  }
}

// Looks the code up in the table and falls back to the bare number: 404 gives "404 Not Found", 599
// gives "599".
std::string status_text(long status) {
  static const std::pair<long, const char*> phrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
      {511, "Network Authentication Required"}};
  for (const auto& [code, phrase] : phrases) {
    if (code == status) return std::to_string(status) + " " + phrase;
  }
  return std::to_string(status);
}

}  // namespace tarvelin::updater
