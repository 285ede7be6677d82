#pragma once
// Text helpers of the built-in documents: Romanian long dates, sums of money in Romanian words,
// word wrap, and the number forms the pages print.
#include "pdf/fonts.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::pdf {

// "2024-03-05" -> "5 martie 2024"; a text that is no such date comes back unchanged.
std::string format_romanian_date(std::string_view text);

// A calendar date in the exact form year-month-day (the whole text, a day that exists).
struct Date {
  int year, month, day;
};
bool parse_date(std::string_view text, Date& out);

// 0..999 in Romanian words ("" for 0); above 999 the digits.
std::string number_in_words(std::int64_t n);

// A sum of money, in bani, in Romanian words: 100 -> "un leu", 200000 -> "două mii de lei",
// 2150 -> "douăzeci și unu de lei și cincizeci de bani".
std::string amount_in_words(std::int64_t bani);

// Splits at white space into lines no wider than `width_mm` when set in `font` at `size` points,
// measured with the font's own widths. A word wider than a line is cut after a hyphen of its own
// where one fits, else between its characters with a hyphen ending the line (an e-mail address,
// with "@", without one).
std::vector<std::string> wrap_text(std::string_view text, Font font, float size, float width_mm);

// A sum in bani as the documents print its figures, with two decimals ("1500.00", "-12.50").
std::string amount_text(std::int64_t bani);

// The same without the decimals that are zero ("1500", "1250.5", "1234.56").
std::string amount_text_short(std::int64_t bani);

// Upper case by the Unicode mapping for the letters the documents meet (Latin-1, Latin
// Extended-A, the comma-below letters), independent of the locale.
std::string to_upper(std::string_view utf8);

}  // namespace tarvelin::pdf
