#include "pdf/utils.hpp"

#include "common/money.hpp"
#include "common/text.hpp"
#include "pdf/fonts.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace tarvelin::pdf {

namespace {

constexpr std::array<std::string_view, 12> kMonths{"ianuarie", "februarie", "martie",     "aprilie",
                                                   "mai",      "iunie",     "iulie",      "august",
                                                   "septembrie", "octombrie", "noiembrie", "decembrie"};

constexpr std::array<std::string_view, 10> kUnits{"", "unu", "doi", "trei", "patru", "cinci", "șase", "șapte", "opt", "nouă"};
constexpr std::array<std::string_view, 10> kTeens{"zece",         "unsprezece",    "doisprezece",  "treisprezece",
                                                  "paisprezece",  "cincisprezece", "șaisprezece",  "șaptesprezece",
                                                  "optsprezece",  "nouăsprezece"};
constexpr std::array<std::string_view, 10> kTens{"", "", "douăzeci", "treizeci", "patruzeci", "cincizeci", "șaizeci", "șaptezeci", "optzeci", "nouăzeci"};
constexpr std::array<std::string_view, 10> kHundreds{"",          "o sută",     "două sute",  "trei sute",
                                                     "patru sute", "cinci sute", "șase sute", "șapte sute",
                                                     "opt sute",  "nouă sute"};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int year, int month) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Reads 1..max digits at `i`.
bool read_number(std::string_view s, std::size_t& i, std::size_t min_digits, std::size_t max_digits, int& out) {
  std::size_t start = i;
  long v = 0;
  while (i < s.size() && i - start < max_digits && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  if (i - start < min_digits) return false;
  out = static_cast<int>(v);
  return true;
}

// Decodes the UTF-8 character at `i` (an invalid byte counts as one character of its own).
char32_t decode(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += n;
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// How a count agrees with the noun it counts: "unu"/"doi" before a masculine noun (lei, bani),
// "una"/"două" before a feminine one (mii), "unu"/"două" before a neuter one (milioane).
enum class Gender { Masculine, Feminine, Neuter };

// 1..999 in words agreeing with the noun that follows.
std::string count_words(std::int64_t n, Gender gender) {
  std::string words = number_in_words(n);
  if (gender == Gender::Masculine) return words;
  const auto r = n % 100;
  auto replace_end = [&](std::string_view from, std::string_view to) {
    words.replace(words.size() - from.size(), from.size(), to);
  };
  if (r == 12) replace_end("doisprezece", "douăsprezece");
  else if (r % 10 == 2 && r != 12) replace_end("doi", "două");
  else if (r % 10 == 1 && r != 11 && gender == Gender::Feminine) replace_end("unu", "una");
  return words;
}

// Romanian puts "de" between a count and its noun from twenty on, unless the count's last two
// digits are 01 to 19 ("douăzeci de lei", "o sută de lei", "o sută unu lei").
bool takes_de(std::int64_t n) { return n >= 20 && (n % 100 == 0 || n % 100 >= 20); }

// A count followed by its noun: "o mie", "două mii", "douăzeci de mii", "un milion".
std::string counted(std::int64_t n, Gender gender, std::string_view one, std::string_view many) {
  if (n == 1) return std::string(gender == Gender::Feminine ? "o " : "un ") + std::string(one);
  return count_words(n, gender) + (takes_de(n) ? " de " : " ") + std::string(many);
}

// The whole part in words without its noun; 0 gives "zero".
std::string whole_words(std::int64_t g) {
  if (g == 0) return "zero";
  if (g >= 1'000'000'000) return std::to_string(g);  // beyond what the words are defined for
  std::string out;
  auto add = [&](const std::string& part) {
    if (!out.empty()) out += ' ';
    out += part;
  };
  if (g > 999'999) add(counted(g / 1'000'000, Gender::Neuter, "milion", "milioane"));
  if (g % 1'000'000 > 999) add(counted(g / 1'000 % 1'000, Gender::Feminine, "mie", "mii"));
  if (g % 1'000 > 0) add(number_in_words(g % 1'000));
  return out;
}

// A sum of lei or of bani with its noun: "un leu", "doi lei", "douăzeci de lei", "o mie de lei".
std::string with_noun(std::int64_t n, std::string_view one, std::string_view many) {
  if (n == 1) return "un " + std::string(one);
  return whole_words(n) + (takes_de(n) ? " de " : " ") + std::string(many);
}

}  // namespace

bool parse_date(std::string_view text, Date& out) {
  std::size_t i = 0;
  Date d{};
  if (!read_number(text, i, 4, 4, d.year)) return false;
  if (i >= text.size() || text[i++] != '-') return false;
  if (!read_number(text, i, 1, 2, d.month)) return false;
  if (i >= text.size() || text[i++] != '-') return false;
  if (!read_number(text, i, 1, 2, d.day)) return false;
  if (i != text.size()) return false;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in(d.year, d.month)) return false;
  out = d;
  return true;
}

std::string format_romanian_date(std::string_view text) {
  Date d{};
  if (!parse_date(text, d)) return std::string(text);
  return std::to_string(d.day) + " " + std::string(kMonths[d.month - 1]) + " " + std::to_string(d.year);
}

std::string number_in_words(std::int64_t n) {
  if (n < 0 || n > 999) return std::to_string(n);
  std::string out;
  auto add = [&](std::string_view part) {
    if (!out.empty()) out += ' ';
    out += part;
  };
  if (n >= 100) add(kHundreds[n / 100]);
  const auto r = n % 100;
  if (r >= 1 && r <= 9) {
    add(kUnits[r]);
  } else if (r >= 10 && r <= 19) {
    add(kTeens[r - 10]);
  } else if (r >= 20) {
    add(kTens[r / 10]);
    if (r % 10 != 0) add("și " + std::string(kUnits[r % 10]));
  }
  return out;
}

std::string amount_in_words(std::int64_t bani) {
  if (bani < 0) {
    // the magnitude, also of the smallest sum 64 bits hold
    const std::uint64_t v = static_cast<std::uint64_t>(-(bani + 1)) + 1;
    const std::uint64_t lei = v / 100, rest = v % 100;
    std::string words = lei > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                            ? std::to_string(lei) + " de lei"
                            : with_noun(static_cast<std::int64_t>(lei), "leu", "lei");
    return "minus " + (rest == 0 ? words : words + " și " + with_noun(static_cast<std::int64_t>(rest), "ban", "bani"));
  }
  std::string words = with_noun(bani / 100, "leu", "lei");
  if (bani % 100 == 0) return words;
  return words + " și " + with_noun(bani % 100, "ban", "bani");
}

std::vector<std::string> wrap_text(std::string_view text, Font font, float size, float width_mm) {
  const double limit = static_cast<double>(width_mm) * 72.0 / 25.4 + 1e-6;
  auto fits = [&](std::string_view line) { return text_width_pt(line, font, size) <= limit; };
  std::vector<std::string> lines;
  std::string current;
  // A word wider than a whole line is cut: after its last hyphen that fits (a double-barrelled
  // name), else between its characters with a hyphen at the line's end, as many as fit on each
  // line. An e-mail address is cut bare, since a hyphen would read as part of it.
  auto add_word = [&](std::string_view word) {
    const bool address = word.find('@') != std::string_view::npos;
    while (!fits(word)) {
      // The cut-off start goes on the current line when a few of its characters fit there, else it
      // begins a line of its own.
      const std::string lead = current.empty() ? std::string() : current + ' ';
      std::size_t cut = 0, after_hyphen = 0, characters = 0;
      for (std::size_t i = 0; i < word.size();) {
        decode(word, i);
        ++characters;
        const std::string head = lead + std::string(word.substr(0, i));
        if (!fits(head)) break;
        if (head.back() == '-' && i < word.size()) after_hyphen = i;
        if (address || fits(head + '-')) cut = i;
        if (!lead.empty() && characters < 4) cut = after_hyphen = 0;
      }
      if (!lead.empty() && cut == 0 && after_hyphen == 0) {
        lines.push_back(std::move(current));
        current.clear();
        continue;
      }
      std::string line;
      if (after_hyphen > 0) {
        cut = after_hyphen;
        line = lead + std::string(word.substr(0, cut));
      } else if (cut == 0) {  // not even one character fits: it stands alone
        std::size_t i = 0;
        decode(word, i);
        cut = i;
        line = word.substr(0, cut);
      } else {
        line = lead + std::string(word.substr(0, cut)) + (address ? "" : "-");
      }
      if (cut >= word.size()) break;
      lines.push_back(std::move(line));
      current.clear();
      word.remove_prefix(cut);
    }
    if (word.empty()) return;
    if (current.empty()) {
      current = word;
      return;
    }
    std::string joined = current + ' ' + std::string(word);
    if (fits(joined)) {
      current = std::move(joined);
    } else {
      lines.push_back(std::move(current));
      current = word;
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = decode(text, i);
    if (is_white_space(c)) continue;
    std::size_t end = i;
    while (i < text.size()) {
      std::size_t at = i;
      if (is_white_space(decode(text, i))) {
        i = at;
        break;
      }
      end = i;
    }
    add_word(text.substr(start, end - start));
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

std::string amount_text(std::int64_t bani) { return common::money::format_bani(bani); }

std::string amount_text_short(std::int64_t bani) {
  std::string text = common::money::format_bani(bani);
  if (text.ends_with(".00")) return text.substr(0, text.size() - 3);
  if (text.ends_with('0')) text.pop_back();
  return text;
}

std::string to_upper(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t start = i;
    char32_t c = decode(utf8, i);
    if (c == 0xFFFD && i - start == 1 && static_cast<unsigned char>(utf8[start]) >= 0x80) {
      out += utf8[start];  // not UTF-8: kept as it is
      continue;
    }
    char32_t u = c;
    if (c >= 'a' && c <= 'z') u = c - 0x20;
    else if (c == 0xDF) { out += "SS"; continue; }
    else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) u = c - 0x20;
    else if (c == 0xFF) u = 0x178;
    else if (c == 0xB5) u = 0x39C;
    else if (c == 0x131) u = 'I';
    else if (c == 0x17F) u = 'S';
    else if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) u = (c & 1) ? c - 1 : c;
    else if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) u = (c & 1) ? c : c - 1;
    else if (c >= 0x218 && c <= 0x21B) u = (c & 1) ? c - 1 : c;
    common::append_utf8(out, u);
  }
  return out;
}

}  // namespace tarvelin::pdf
