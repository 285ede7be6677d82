/*
 * Splits an instant into whole seconds and a nanosecond remainder, formats the seconds as UTC,
 * then appends the fraction and the zone text as given.
 */
#include "platform/iso_time.hpp"

#include <cstdio>
#include <ctime>

namespace tarvelin::platform {

std::string iso_utc(std::chrono::system_clock::time_point when, SecondFraction fraction, std::string_view zone) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  long long secs = ns / 1'000'000'000;
  long long frac = ns % 1'000'000'000;
  // Division truncates towards zero, so an instant before 1970 leaves a negative remainder: -0.25
  // s gives secs 0 and frac -250'000'000, turned into -1 and 750'000'000.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf);
  char f[16] = "";
  if (fraction == SecondFraction::Milliseconds || (frac != 0 && frac % 1'000'000 == 0))
    std::snprintf(f, sizeof f, ".%03lld", frac / 1'000'000);
  else if (frac != 0 && frac % 1'000 == 0)
    std::snprintf(f, sizeof f, ".%06lld", frac / 1'000);
  else if (frac != 0)
    std::snprintf(f, sizeof f, ".%09lld", frac);
  return out + f + std::string(zone);
}

}  // namespace tarvelin::platform
