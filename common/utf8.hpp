#pragma once
// Reading UTF-8, for the host and the back end. Two ways, kept apart on purpose:
// - strict (next_code_point, is_valid, decode): an overlong form, a surrogate, a code point past
//   U+10FFFF or a sequence cut short is invalid; what checks or converts a whole text uses these;
// - lenient (next_or_replacement, lead_length): for text that is shown or printed whatever it
//   holds, where a stray byte must not stop the rest.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::common::utf8 {

// Decodes the sequence at `i` into `c` and moves past it. An invalid, overlong or surrogate
// sequence (or one cut short) gives false and moves past one byte.
inline bool next_code_point(std::string_view s, std::size_t& i, char32_t& c) {
  const auto b = static_cast<unsigned char>(s[i]);
  const int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  bool ok = len > 0 && i + len <= s.size();
  for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 0x2;
  if (ok) {
    c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = c >= min_for_len[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
  }
  if (!ok) {
    ++i;
    return false;
  }
  i += len;
  return true;
}

// The code points of the text, or nothing when any sequence in it is invalid.
inline std::optional<std::u32string> decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    if (!next_code_point(s, i, c)) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// Whether the whole text is valid UTF-8.
inline bool is_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    if (!next_code_point(s, i, c)) return false;
  }
  return true;
}

// A character of Unicode's White_Space property (the ASCII blanks, the no-break spaces, the
// typographic spaces, the line and paragraph separators).
inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Lenient: decodes the sequence at `i` by its lead byte and moves past it, without looking at
// overlong forms or surrogates. A byte that starts no sequence, a continuation byte missing or a
// sequence cut short gives U+FFFD and moves past one byte.
inline char32_t next_or_replacement(std::string_view s, std::size_t& i) {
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

// Lenient: how many bytes the sequence led by `lead` takes by its lead byte alone (1 for ASCII
// and for a byte that leads nothing), so that a text can be walked a character at a time.
inline std::size_t lead_length(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

}  // namespace tarvelin::common::utf8
