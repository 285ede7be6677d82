// The money module the host and the back end share: amounts read, rounded and written as whole
// bani.
#include "common/money.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace money = tarvelin::common::money;

namespace {

// The largest sum the type holds, 92233720368547758.07 as an amount. The cases at the edge of the
// range differ from it by a ban or less, where an overflow would show first.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(Money, ReadsAmountsAsTheyAreWrittenAndRoundsHalfAwayFromZero) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      // the machine and database form
      {"2850.00", 285000}, {"2850", 285000}, {"2850.5", 285050}, {"0.07", 7}, {"-12.50", -1250}, {"+3", 300},
      {"0", 0}, {"-0", 0}, {"007.10", 710},
      // the Romanian form, thousands grouped with points
      {"2.850,00", 285000}, {"2850,5", 285050}, {"1.234.567,89", 123456789}, {"1.234.567", 123456700},
      {"-1.234,50", -123450}, {"999,999", 100000},
      // a single point is the decimal point, never a separator of thousands
      {"2.850", 285},
      // half a ban and more goes away from zero, less stays
      {"0.005", 1}, {"-0.005", -1}, {"0.00499", 0}, {"1.005", 101}, {"2.675", 268}, {"-2.675", -268},
      {"0.995", 100}, {"12.999", 1300}, {"1.23456789", 123},
      // large: the whole range of 64 bits of bani, and not one ban more
      {"92233720368547758.07", kMax}, {"-92233720368547758.07", -kMax}, {"92233720368547758.08", std::nullopt},
      {"92233720368547758.069", kMax}, {"92233720368547758.075", std::nullopt}, {"100000000000000000", std::nullopt},
      // malformed: refused, never read as something else
      {"", std::nullopt}, {"-", std::nullopt}, {"+", std::nullopt}, {".5", std::nullopt}, {"5.", std::nullopt},
      {"5,", std::nullopt}, {",5", std::nullopt}, {"1,2,3", std::nullopt}, {"1.2,3.4", std::nullopt},
      {"2,850.00", std::nullopt}, {"28.50,00", std::nullopt}, {"2850.000,00", std::nullopt}, {".285,00", std::nullopt},
      {"1.23.456,00", std::nullopt}, {"12.3456,0", std::nullopt}, {" 12", std::nullopt}, {"12 ", std::nullopt},
      {"1 234,50", std::nullopt}, {"12 lei", std::nullopt}, {"RON 12", std::nullopt}, {"1e3", std::nullopt},
      {"0x10", std::nullopt}, {"--1", std::nullopt}, {"+-1", std::nullopt}, {"١٢", std::nullopt}, {"12.5.", std::nullopt},
  };
  // The quotes in the message make a leading or trailing space, or an empty text, visible when a
  // case fails.
  for (const auto& [text, bani] : cases) EXPECT_EQ(money::parse_bani(text), bani) << '"' << text << '"';
}

// The scale is the number of decimals the result keeps, so 1234.5 at scale 2 is padded to 123450.
// Surplus digits pass if they are zeros (0.100 gives 10) and refuse the text otherwise (0.105).
// The comma and grouped forms that parse_bani accepts are refused here.
TEST(Money, PlainDecimalsAtAScaleRefuseWhatTheyWouldHaveToRound) {
  const std::tuple<const char*, int, std::optional<std::int64_t>> cases[] = {
      {"1234.50", 2, 123450}, {"1234.5", 2, 123450}, {"7", 2, 700},      {"-0.07", 2, -7},
      {"21.00", 2, 2100},     {"0.100", 2, 10},      {"19", 0, 19},      {"0.105", 2, std::nullopt},
      {"", 2, std::nullopt},  {"1,5", 2, std::nullopt}, {"1.234,50", 2, std::nullopt}, {"1.234.567", 2, std::nullopt},
      {"9223372036854775807", 0, kMax}, {"9223372036854775808", 0, std::nullopt}, {"92233720368547758.08", 2, std::nullopt},
  };
  for (const auto& [text, scale, value] : cases) EXPECT_EQ(money::parse_fixed(text, scale), value) << text << " @" << scale;
}

// 1.005 is stored slightly below its written value, yet it must give 101, as its text does.
// Surplus digits are rounded: 0.1 + 0.2 is 0.30000000000000004 and gives 30. 1e18 would need 10^20
// bani, past 64 bits.
TEST(Money, NumbersAreReadThroughTheTextTheirSenderWrote) {
  const std::pair<double, std::optional<std::int64_t>> cases[] = {
      {2850.5, 285050}, {1.005, 101}, {0.29, 29}, {0.1 + 0.2, 30}, {-5.25, -525}, {12.999, 1300},
      {1e15, 100000000000000000}, {1e18, std::nullopt}, {1e300, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt}, {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const auto& [number, bani] : cases) EXPECT_EQ(money::bani_from_number(number), bani) << number;
}

// The minimum is among the cases because its magnitude is one more than kMax: negating it in the
// signed type would overflow.
TEST(Money, WritesTheMachineAndTheRomanianForm) {
  const std::tuple<std::int64_t, const char*, const char*> cases[] = {
      {285000, "2850.00", "2.850,00"},
      {0, "0.00", "0,00"},
      {7, "0.07", "0,07"},
      {-7, "-0.07", "-0,07"},
      {-123450, "-1234.50", "-1.234,50"},
      {99999, "999.99", "999,99"},
      {100000, "1000.00", "1.000,00"},
      {123456789, "1234567.89", "1.234.567,89"},
      {kMax, "92233720368547758.07", "92.233.720.368.547.758,07"},
      {std::numeric_limits<std::int64_t>::min(), "-92233720368547758.08", "-92.233.720.368.547.758,08"},
  };
  for (const auto& [bani, machine, romanian] : cases) {
    EXPECT_EQ(money::format_bani(bani), machine) << bani;
    EXPECT_EQ(money::format_ro(bani), romanian) << bani;
    // and each form reads back as the same sum
    if (bani != std::numeric_limits<std::int64_t>::min()) {
      EXPECT_EQ(money::parse_bani(machine), bani) << machine;
      EXPECT_EQ(money::parse_bani(romanian), bani) << romanian;
    }
  }
}

// Integer division alone cuts toward zero, so -5 / 2 would give -2 instead of -3. Around the half,
// 249 / 100 stays at 2 and 250 / 100 goes to 3. The divisors here are all positive.
TEST(Money, RoundsAQuotientHalfAwayFromZero) {
  const std::tuple<std::int64_t, std::int64_t, std::int64_t> cases[] = {
      {5, 2, 3}, {-5, 2, -3}, {4, 2, 2}, {7, 3, 2}, {-7, 3, -2}, {8, 3, 3}, {-8, 3, -3},
      {0, 7, 0}, {249, 100, 2}, {250, 100, 3}, {-250, 100, -3}, {-249, 100, -2},
  };
  for (const auto& [n, d, q] : cases) EXPECT_EQ(money::round_half_away(n, d), q) << n << "/" << d;
}

}  // namespace
