// The UTF-8 reading the host and the back end share: the strict decoder refuses every malformed
// form, the lenient one walks past it a byte at a time.
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace utf8 = tarvelin::common::utf8;

namespace {

struct Case {
  const char* what;
  std::string_view bytes;
  std::optional<std::u32string> strict;  // nothing: invalid
  std::u32string lenient;
};

constexpr char32_t R = 0xFFFD;

const Case kCases[] = {
    {"empty", "", U"", U""},
    {"ASCII", "abc", U"abc", U"abc"},
    {"two bytes", "\xC8\x99", U"ș", U"ș"},
    {"three bytes", "\xE2\x82\xAC", U"€", U"€"},
    {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600", U"\U0001F600"},
    {"last code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF", U"\U0010FFFF"},
    {"stray continuation byte", "a\x80" "b", std::nullopt, {U'a', R, U'b'}},
    {"byte that leads nothing", "\xFF", std::nullopt, {R}},
    {"cut short at the end", "a\xE2\x82", std::nullopt, {U'a', R, R}},
    {"continuation missing", "\xC8" "A", std::nullopt, {R, U'A'}},
    // the lenient reading takes these by their lead byte; the strict one refuses them
    {"overlong two bytes", "\xC0\xAF", std::nullopt, {U'/'}},
    {"overlong three bytes", "\xE0\x80\xAF", std::nullopt, {U'/'}},
    {"overlong four bytes", "\xF0\x80\x80\xAF", std::nullopt, {U'/'}},
    {"surrogate", "\xED\xA0\x80", std::nullopt, {0xD800}},
    {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt, {0x110000}},
};

TEST(Utf8, StrictRefusesEveryMalformedFormAndLenientWalksPastIt) {
  for (const auto& t : kCases) {
    EXPECT_EQ(utf8::decode(t.bytes), t.strict) << t.what;
    EXPECT_EQ(utf8::is_valid(t.bytes), t.strict.has_value()) << t.what;

    std::u32string lenient;
    for (std::size_t i = 0; i < t.bytes.size();) lenient.push_back(utf8::next_or_replacement(t.bytes, i));
    EXPECT_EQ(lenient, t.lenient) << t.what;
  }
}

TEST(Utf8, StrictStepMovesPastOneByteOfAnInvalidSequence) {
  // so that what follows a stray byte is read again from its own first byte
  const std::string_view s = "\xE2\x82" "A\xC8\x99";
  std::size_t i = 0;
  char32_t c = 0;
  EXPECT_FALSE(utf8::next_code_point(s, i, c));
  EXPECT_EQ(i, 1u);
  EXPECT_FALSE(utf8::next_code_point(s, i, c));
  EXPECT_EQ(i, 2u);
  ASSERT_TRUE(utf8::next_code_point(s, i, c));
  EXPECT_EQ(c, U'A');
  ASSERT_TRUE(utf8::next_code_point(s, i, c));
  EXPECT_EQ(c, U'ș');
  EXPECT_EQ(i, s.size());
}

TEST(Utf8, LeadLengthCountsByTheLeadByteAlone) {
  const std::pair<unsigned char, std::size_t> cases[] = {
      {'a', 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xFF, 4},
  };
  for (auto [lead, length] : cases) EXPECT_EQ(utf8::lead_length(lead), length) << int(lead);
}

TEST(Utf8, WhiteSpaceIsUnicodesList) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', char32_t{0x85}, char32_t{0xA0}, char32_t{0x2003}, char32_t{0x2028},
                     char32_t{0x202F}, char32_t{0x3000}})
    EXPECT_TRUE(utf8::is_white_space(c)) << int(c);
  for (char32_t c : {U'a', U'ș', char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}})
    EXPECT_FALSE(utf8::is_white_space(c)) << int(c);
}

}  // namespace
