#include "platform/iso_time.hpp"

#include <gtest/gtest.h>

using namespace std::chrono;
using tarvelin::platform::iso_utc;
using tarvelin::platform::SecondFraction;

// The crash reports' times: always milliseconds, cut (never rounded up into the next second),
// and an instant before 1970 still counted from the second before it.
TEST(IsoTime, MillisecondsAreAlwaysWrittenAndCut) {
  sys_seconds whole = sys_days{year{2026} / 12 / 31} + hours{23} + minutes{59} + seconds{59};
  struct Case {
    system_clock::time_point at;
    const char* text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {whole, "2026-12-31T23:59:59.000Z"},
           {whole + milliseconds{7}, "2026-12-31T23:59:59.007Z"},
           {whole + microseconds{999'999}, "2026-12-31T23:59:59.999Z"},
           {system_clock::time_point{} - milliseconds{1}, "1969-12-31T23:59:59.999Z"},
       })
    EXPECT_EQ(iso_utc(c.at, SecondFraction::Milliseconds, "Z"), c.text);
  EXPECT_EQ(iso_utc(whole, SecondFraction::Shortest, "Z"), "2026-12-31T23:59:59Z");
}
