#pragma once
// Sums of money, which the host and the back end keep as whole bani (std::int64_t, 1 leu = 100
// bani) and never as a binary fraction: reading an amount as a person, the database or a caller
// writes it, rounding half away from zero, and writing it in the machine form ("1234.50") or in
// the Romanian one ("1.234,50").
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvelin::common::money {

// n / d rounded to a whole number, half away from zero (d > 0).
[[nodiscard]] constexpr std::int64_t round_half_away(std::int64_t n, std::int64_t d) {
  std::int64_t q = n / d, r = n % d;
  std::int64_t twice = (r < 0 ? -r : r) * 2;
  if (twice >= d) q += n < 0 ? -1 : 1;
  return q;
}

namespace detail {

// The digits of a decimal number: sign, whole part, fraction (as written), without separators.
struct Decimal {
  bool negative = false;
  std::string_view whole;     // at least one digit
  std::string_view fraction;  // possibly empty
  std::string whole_digits;   // `whole` without group separators
};

// "-1234.5", "+7", "1.234,50", "1.234.567" (groups of three before a comma, or several such
// groups without one). A single dot is the decimal point ("2.850" is two lei and 85 bani); a comma
// is the Romanian one, and only then are dots read as separators of thousands.
inline std::optional<Decimal> split_decimal(std::string_view s) {
  Decimal d;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    d.negative = s.front() == '-';
    s.remove_prefix(1);
  }
  auto all_digits = [](std::string_view t) {
    for (char c : t) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  const auto comma = s.find(',');
  const auto dots = static_cast<std::size_t>(std::count(s.begin(), s.end(), '.'));
  std::string_view whole = s, fraction;
  bool grouped = false;
  if (comma != std::string_view::npos) {
    whole = s.substr(0, comma);
    fraction = s.substr(comma + 1);
    grouped = dots > 0;
    if (fraction.find_first_of(",.") != std::string_view::npos) return std::nullopt;
  } else if (dots == 1) {
    const auto dot = s.find('.');
    whole = s.substr(0, dot);
    fraction = s.substr(dot + 1);
  } else if (dots > 1) {
    grouped = true;
  }
  if (whole.empty()) return std::nullopt;
  if (grouped) {
    // 1 to 3 digits, then groups of exactly three, each after one dot.
    const auto first = whole.find('.');
    if (first == 0 || first > 3) return std::nullopt;
    for (std::size_t at = first; at < whole.size(); at += 4) {
      if (whole[at] != '.' || at + 4 > whole.size() || !all_digits(whole.substr(at + 1, 3))) return std::nullopt;
    }
    for (char c : whole) {
      if (c != '.') d.whole_digits += c;
    }
  } else {
    d.whole_digits = std::string(whole);
  }
  if (d.whole_digits.empty() || !all_digits(d.whole_digits) || !all_digits(fraction)) return std::nullopt;
  if (comma != std::string_view::npos || dots == 1) {
    if (fraction.empty()) return std::nullopt;  // "12." and "12," are no amounts
  }
  d.whole = whole;
  d.fraction = fraction;
  return d;
}

// whole * 10^scale + the first `scale` digits of the fraction (padded with zeros), or nothing on
// overflow.
inline std::optional<std::int64_t> units(const Decimal& d, int scale) {
  std::int64_t v = 0;
  auto push = [&v](char c) {
    return !__builtin_mul_overflow(v, 10, &v) && !__builtin_add_overflow(v, c - '0', &v);
  };
  for (char c : d.whole_digits) {
    if (!push(c)) return std::nullopt;
  }
  for (int i = 0; i < scale; ++i) {
    if (!push(static_cast<std::size_t>(i) < d.fraction.size() ? d.fraction[static_cast<std::size_t>(i)] : '0')) {
      return std::nullopt;
    }
  }
  return v;
}

}  // namespace detail

// A plain decimal text with at most `scale` decimals ("1234.5", "-0.07", "21.00") as a whole
// number of 10^-scale units; zeros beyond the scale are harmless ("0.100" at scale 2 is 10).
// Nothing when the text is no such number (no separators of thousands, no comma), has other
// digits beyond the scale, or does not fit.
[[nodiscard]] inline std::optional<std::int64_t> parse_fixed(std::string_view text, int scale) {
  if (text.find(',') != std::string_view::npos || std::count(text.begin(), text.end(), '.') > 1) return std::nullopt;
  auto d = detail::split_decimal(text);
  if (!d) return std::nullopt;
  for (std::size_t i = static_cast<std::size_t>(scale); i < d->fraction.size(); ++i) {
    if (d->fraction[i] != '0') return std::nullopt;
  }
  auto v = detail::units(*d, scale);
  if (!v) return std::nullopt;
  return d->negative ? -*v : *v;
}

// An amount in lei as it is written, in bani: the machine and database form ("2850.00", "2850",
// "-12.5") or the Romanian one ("2.850,00", "2850,5", "1.234.567"); more decimals than two are
// rounded half away from zero ("0.005" is one ban, "-0.005" minus one). Nothing for any other
// text: empty, a sign alone, letters or blanks, a separator of thousands out of its place, two
// decimal marks, or a sum beyond what 64 bits of bani hold.
[[nodiscard]] inline std::optional<std::int64_t> parse_bani(std::string_view text) {
  auto d = detail::split_decimal(text);
  if (!d) return std::nullopt;
  auto v = detail::units(*d, 2);
  if (!v) return std::nullopt;
  if (d->fraction.size() > 2 && d->fraction[2] >= '5' && __builtin_add_overflow(*v, 1, &*v)) return std::nullopt;
  return d->negative ? -*v : *v;
}

// A JSON number that stands for an amount in lei, in bani: read through its shortest decimal
// form, which is the text its sender wrote (1.005 is 1.005, one leu and one ban after rounding,
// not the binary fraction just below it). Nothing for a value that is not finite or too large.
[[nodiscard]] inline std::optional<std::int64_t> bani_from_number(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc()) return std::nullopt;  // infinite, not a number, or very long
  return parse_bani(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

namespace detail {

inline std::uint64_t magnitude(std::int64_t bani) {
  return bani < 0 ? static_cast<std::uint64_t>(-(bani + 1)) + 1 : static_cast<std::uint64_t>(bani);
}

}  // namespace detail

// The machine form, a point and two decimals: "1234.50", "-0.07", "0.00".
[[nodiscard]] inline std::string format_bani(std::int64_t bani) {
  const std::uint64_t v = detail::magnitude(bani);
  const std::string cents = std::to_string(100 + v % 100).substr(1);
  return (bani < 0 ? "-" : "") + std::to_string(v / 100) + "." + cents;
}

// The Romanian form, thousands grouped with points and a decimal comma: "2.850,00", "-1.234,50".
[[nodiscard]] inline std::string format_ro(std::int64_t bani) {
  const std::uint64_t v = detail::magnitude(bani);
  const std::string whole = std::to_string(v / 100);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += '.';
    grouped += whole[i];
  }
  return (bani < 0 ? "-" : "") + grouped + "," + std::to_string(100 + v % 100).substr(1);
}

}  // namespace tarvelin::common::money
