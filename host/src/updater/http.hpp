#pragma once
// The updater's use of the platform HTTP client: addresses parsed by libcurl's URL parser,
// https only, redirects followed by hand and only within the same origin, a time-out and a
// size cap on every answer, the test CA trusted only for loopback hosts.
#include "platform/platform.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::updater {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
  std::string port;    // as written, empty when absent
  std::string origin;  // scheme://host[:port], the port left out when it is the scheme's default
  bool loopback() const;
};

// Failure: a short reason ("not a valid absolute URL").
[[nodiscard]] std::expected<UrlParts, std::string> parse_url(std::string_view url);
// `location` resolved against `base` (absolute, or relative to it).
[[nodiscard]] std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view location);

struct FetchOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds timeout{30'000};
  std::size_t max_body = 1024 * 1024;
  int max_redirects = 5;  // 0: a 3xx answer is returned as it is
  bool https_only = true;
  std::optional<std::filesystem::path> loopback_test_ca;
};

// Sends the request; follows 301/302/303/307/308 only to the same origin (over https when
// https_only). Any final status is a success here; the failure text is the transport's.
[[nodiscard]] std::expected<platform::HttpResponse, std::string> fetch(platform::HttpRequest request,
                                                                       const FetchOptions& options);

// "404 Not Found", "401 Unauthorized", ...; the number alone for an unknown status.
std::string status_text(long status);

}  // namespace tarvelin::updater
