/*
 * Builds and sends the request that records an update check, then judges the answer.
 * record_update_check_request validates the input, compares origins, sends and reads the reply, in
 * that order, so nothing leaves the machine until every check has passed. run_update_check_report
 * turns its failure into a line on standard error, and report_update_check runs that on a thread
 * of its own, so the caller neither waits nor learns the outcome.
 */
#include "updater/report.hpp"

#include "updater/http.hpp"
#include "platform/iso_time.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <thread>

namespace tarvelin::updater {

namespace {

bool header_safe(std::string_view value) {
  // Reading bytes as unsigned keeps UTF-8 bytes from 0x80 upward out of the control range, so they
  // pass; a signed char would make them negative and below 0x20.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::unexpected<std::string> send_failure(std::string_view why) {
  return std::unexpected("Failed to record update check: " + std::string(why));
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // The high four bits give the first digit and the low four the second: a space, 0x20,
      // becomes %20, and the two bytes of "é" become %C3%A9.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  return platform::iso_utc(when, platform::SecondFraction::Shortest, "+00:00");
}

std::expected<void, std::string> record_update_check_request(const ReportRequest& request,
                                                             const ReportOptions& options) {
  // header_safe lets a tab through, so the id needs its own test for one. The limit of 128 counts
  // bytes before encoding, which can triple the length.
  if (request.school_id.empty() || request.school_id.size() > 128 || !header_safe(request.school_id) ||
      request.school_id.find('\t') != std::string::npos) {
    return send_failure("the school id is not valid");
  }
  // Encoding keeps characters such as & or # in the id from adding a filter or cutting the query
  // short, so the PATCH stays limited to one id.
  const std::string url = request.backend_url + "/rest/v1/schools?id=eq." + percent_encode(request.school_id);
  auto parts = parse_url(url);
  if (!parts) return send_failure("builder error: the back-end address is " + parts.error());
  // This runs before the key and token are put into headers. An empty allowed origin matches
  // nothing, so a missing configuration blocks the report.
  if (options.allowed_origin.empty() || parts->origin != options.allowed_origin)
    return send_failure("the address " + parts->origin + " is not the configured back end");
  if (!header_safe(request.public_key)) return send_failure("the public client key cannot be a header value");
  if (!header_safe(request.access_token)) return send_failure("the access token cannot be a header value");

  nlohmann::ordered_json body;
  body["current_app_version"] = request.current_version;
  body["last_update_check"] = rfc3339_utc(std::chrono::system_clock::now());

  platform::HttpRequest http;
  http.method = "PATCH";
  http.url = url;
  http.headers = {{"apikey", request.public_key},
                  {"Authorization", "Bearer " + request.access_token},
                  {"Content-Type", "application/json"},
                  {"Prefer", "return=representation"}};
  http.body = body.dump();

  FetchOptions fetch_options;
  fetch_options.connect_timeout = options.connect_timeout;
  fetch_options.timeout = options.timeout;
  fetch_options.max_body = options.max_response_bytes;
  // A followed redirect could carry the token to an address that the origin comparison above never
  // saw.
  fetch_options.max_redirects = 0;
  fetch_options.https_only = false;  // the configured origin decides (the local back end is http on loopback)
  fetch_options.loopback_test_ca = options.loopback_test_ca;
  auto response = fetch(std::move(http), fetch_options);
  if (!response) return send_failure(response.error());
  if (response->status < 200 || response->status > 299)
    return std::unexpected("Failed to update record: " + status_text(response->status));

  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // test turns into an ordinary failure.
  nlohmann::json rows = nlohmann::json::parse(response->body, nullptr, false);
  if (rows.is_discarded())
    return std::unexpected(std::string("Failed to parse update-check response: error decoding response body: ") +
                           (response->body.empty() ? "EOF while parsing a value" : "the body is not valid JSON"));
  if (!rows.is_array())
    return std::unexpected(std::string("Failed to parse update-check response: error decoding response body: "
                                       "invalid type, expected a sequence"));
  // A PATCH whose filter matches no row still succeeds with an empty array, so the status alone
  // cannot show that something was recorded.
  if (rows.empty()) return std::unexpected(std::string("Update check not recorded: no school row matched (RLS)"));
  return {};
}

void run_update_check_report(const ReportRequest& request, const ReportOptions& options) {
  if (auto ok = record_update_check_request(request, options); !ok) {
    std::string line = "Failed to record update check (non-fatal): " + ok.error() + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
}

void report_update_check(ReportRequest request, ReportOptions options) {
  try {
    // The thread owns its copies of the request and options, because it is detached and may
    // outlive the caller's objects. The catch below handles a thread that could not be started.
    std::thread([request = std::move(request), options = std::move(options)] {
      run_update_check_report(request, options);
    }).detach();
  } catch (const std::exception& e) {
    std::string line = std::string("Failed to record update check (non-fatal): ") + e.what() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

}  // namespace tarvelin::updater
