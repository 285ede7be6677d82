/*
 * Cleans, measures, cuts and normalises text held as UTF-8 octets. Nothing changes between calls,
 * so the order of calls is free. Lengths are counted in characters by skipping continuation
 * octets, while cuts are made at octet offsets that the same rule keeps off the middle of a
 * character. Shortening trims first, then measures, then cuts at a word; the other functions each
 * produce a cleaned or comparable form of their input.
 */
#include "efactura/texts.hpp"

#include <cctype>

namespace tarvelin::efactura {

namespace {

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool continues(unsigned char c) { return (c & 0xC0) == 0x80; }

// The octet offset after `count` characters of s (or s.size()).
std::size_t offset_after(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < s.size() && n < count; ++n) {
    ++i;
    while (i < s.size() && continues(static_cast<unsigned char>(s[i]))) ++i;
  }
  return i;
}

}  // namespace

std::string trim(std::string_view s) {
  while (!s.empty() && is_blank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_blank(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string digits_and_letters(std::string_view s) {
  std::string out;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  return out;
}

std::string xml_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool dropped = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead octet gives the sequence length; 0 marks a stray continuation octet or one that
    // cannot start a character.
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool whole = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; whole && k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if (!continues(d)) whole = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Smallest code point each length may carry, indexed by n, so overlong forms are rejected: C0
    // AF decodes to 0x2F, below 0x80.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    bool allowed = whole && cp >= least[n] && cp <= 0x10FFFF &&
                   (cp >= 0x20 || cp == 0x09 || cp == 0x0A || cp == 0x0D) && !(cp >= 0xD800 && cp <= 0xDFFF) &&
                   cp != 0xFFFE && cp != 0xFFFF;
    if (!allowed) {
      dropped = true;
      // A complete but forbidden character is skipped whole; a broken sequence advances one octet,
      // so a valid character right after it is still read.
      i += whole ? n : 1;
      continue;
    }
    // A dropped run between two words becomes one space so they do not merge; at either end, or
    // beside a blank, it leaves nothing.
    if (dropped && !out.empty() && !is_blank(static_cast<unsigned char>(out.back())) && !is_blank(c)) out += ' ';
    dropped = false;
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if (!continues(static_cast<unsigned char>(c))) ++n;
  return n;
}

std::pair<std::string, std::string> split_at_word(std::string_view s, std::size_t most) {
  std::size_t end = offset_after(s, most);
  if (end >= s.size()) return {trim(s), std::string()};
  std::size_t cut = end;
  if (!is_blank(static_cast<unsigned char>(s[end]))) {
    // With ASCII text and end at 30, a blank at 20 is used (60 >= 60), but one at 19 is not (57 <
    // 60) and the word is cut at 30.
    std::size_t blank = s.find_last_of(" \t", end);
    // a blank in the last third keeps the word whole; a long word is cut where it must be
    if (blank != std::string_view::npos && blank * 3 >= end * 2) cut = blank;
  }
  return {trim(s.substr(0, cut)), trim(s.substr(cut))};
}

std::string cut_text(std::string_view s, std::size_t most) {
  std::string t = trim(s);
  if (utf8_length(t) <= most) return t;
  // The ellipsis counts as one character, hence one less for the text.
  return split_at_word(t, most - 1).first + "…";
}

std::string fold_name(std::string_view s) {
  static const std::pair<std::string_view, char> marks[] = {
      {"ă", 'a'}, {"â", 'a'}, {"î", 'i'}, {"ș", 's'}, {"ş", 's'}, {"ț", 't'}, {"ţ", 't'},
      {"Ă", 'a'}, {"Â", 'a'}, {"Î", 'i'}, {"Ș", 's'}, {"Ş", 's'}, {"Ț", 't'}, {"Ţ", 't'},
  };
  std::string out;
  // A separator run is only remembered, and written as one space before the next kept character: "
  // Ion--Pop " gives "ion pop".
  bool blank = false;
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    for (const auto& [mark, plain] : marks) {
      if (s.substr(i).starts_with(mark)) {
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += plain;
        i += mark.size();
        matched = true;
        break;
      }
    }
    if (matched) continue;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (is_blank(c) || c == '-' || c == '_' || c == ',') {
      blank = true;
    } else {
      if (blank && !out.empty()) out += ' ';
      blank = false;
      out += static_cast<char>(std::tolower(c));
    }
    ++i;
  }
  return out;
}

std::string file_name_of(std::string_view s) {
  std::string out;
  for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
  return out.empty() ? "factura" : out;
}

std::string cui_digits(std::string_view cui) {
  std::string c = upper_ascii(trim(cui));
  // The second trim accepts a blank after the prefix: "ro 123456" gives "123456". An empty result
  // means the input was not 2 to 10 digits.
  if (c.starts_with("RO")) c = trim(c.substr(2));
  if (c.size() < 2 || c.size() > 10) return {};
  for (char d : c)
    if (d < '0' || d > '9') return {};
  return c;
}

}  // namespace tarvelin::efactura
