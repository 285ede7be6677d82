#pragma once
// The update-check report: one PATCH of the school's row in the hosted back end,
//   PATCH {backend}/rest/v1/schools?id=eq.{percent-encoded school id}
//   apikey, Authorization: Bearer {token}, Content-Type: application/json, Prefer: return=representation
//   {"current_app_version":"2.4.3","last_update_check":"2026-12-15T04:30:19.123+00:00"}
// Success is a 2xx answer whose body is a non-empty JSON array.
//
// The report is sent only to the configured back end's origin (the address the caller passes
// must have that origin), over a client with a time-out and a cap on the answer, without
// following redirects. The school id must be a plain text of at most 128 bytes without control
// characters; the key and the token must be valid header values (no CR, LF or other control
// characters). Neither the key nor the token ever appears in a failure text.
#include "updater/options.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace tarvelin::updater {

struct ReportRequest {
  std::string school_id;
  std::string current_version;
  std::string backend_url;
  std::string public_key;
  std::string access_token;
};

// Failure texts: "Failed to record update check: {}", "Failed to update record: {}" (status and
// reason phrase), "Failed to parse update-check response: {}", "Update check not recorded: no
// school row matched (RLS)".
[[nodiscard]] std::expected<void, std::string> record_update_check_request(const ReportRequest& request,
                                                                           const ReportOptions& options);

// Runs the report on a detached thread; a failure prints one line on standard error:
// "Failed to record update check (non-fatal): {}".
void report_update_check(ReportRequest request, ReportOptions options);
// The body of that thread (synchronous; for tests).
void run_update_check_report(const ReportRequest& request, const ReportOptions& options);

// Keeps A-Z a-z 0-9 - . _ ~ and writes every other byte as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// RFC 3339 in UTC with "+00:00"; a fraction only when not zero (3, 6 or 9 digits).
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

}  // namespace tarvelin::updater
