#pragma once
// Instants written as RFC 3339 text in UTC, for what the host sends: the update check's report to
// the back end and the crash reports.
#include <chrono>
#include <string>
#include <string_view>

namespace tarvelin::platform {

enum class SecondFraction {
  // none on a whole second, else 3, 6 or 9 digits, as many as it needs
  Shortest,
  // always three digits
  Milliseconds,
};

// "2026-12-15T04:30:19", the fraction of the second as asked, then `zone` ("Z" or "+00:00").
std::string iso_utc(std::chrono::system_clock::time_point when, SecondFraction fraction, std::string_view zone);

}  // namespace tarvelin::platform
