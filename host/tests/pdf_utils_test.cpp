// The text helpers of the built-in documents and the fonts' encoding and widths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "pdf/canvas.hpp"
#include "pdf/fonts.hpp"
#include "pdf/utils.hpp"
#include "pdf/wording.hpp"
#include "platform/platform.hpp"

#include <nlohmann/json.hpp>

namespace tarvelin::pdf {
namespace {

TEST(PdfUtils, AmountInWordsSpellsLeiAndBani) {
  const std::pair<std::int64_t, const char*> cases[] = {  // bani
      {0, "zero lei"},
      {100, "un leu"},
      {200, "doi lei"},
      {1200, "doisprezece lei"},
      {1900, "nouăsprezece lei"},
      {2000, "douăzeci de lei"},
      {2100, "douăzeci și unu de lei"},
      {2200, "douăzeci și doi de lei"},
      {10000, "o sută de lei"},
      {10100, "o sută unu lei"},
      {11200, "o sută doisprezece lei"},
      {12000, "o sută douăzeci de lei"},
      {20000, "două sute de lei"},
      {100000, "o mie de lei"},
      {100100, "o mie unu lei"},
      {101900, "o mie nouăsprezece lei"},
      {150000, "o mie cinci sute de lei"},
      {200000, "două mii de lei"},
      {350000, "trei mii cinci sute de lei"},
      {1200000, "douăsprezece mii de lei"},
      {2000000, "douăzeci de mii de lei"},
      {2100000, "douăzeci și una de mii de lei"},
      {2200200, "douăzeci și două de mii doi lei"},
      {10000000, "o sută de mii de lei"},
      {10100000, "o sută una mii de lei"},
      {99999900, "nouă sute nouăzeci și nouă de mii nouă sute nouăzeci și nouă de lei"},
      {100000000, "un milion de lei"},
      {100000100, "un milion unu lei"},
      {100100000, "un milion o mie de lei"},
      {123456700, "un milion două sute treizeci și patru de mii cinci sute șaizeci și șapte de lei"},
      {200000000, "două milioane de lei"},
      // Bani agree the same way.
      {1, "zero lei și un ban"},
      {50, "zero lei și cincizeci de bani"},
      {29, "zero lei și douăzeci și nouă de bani"},
      {2107, "douăzeci și unu de lei și șapte bani"},
      {235050, "două mii trei sute cincizeci de lei și cincizeci de bani"},
      {123456, "o mie două sute treizeci și patru de lei și cincizeci și șase de bani"},
      {101, "un leu și un ban"},
      // Negative sums say "minus", a whole part of a billion or more is given in digits, also at
      // the ends of what 64 bits of bani hold.
      {-525, "minus cinci lei și douăzeci și cinci de bani"},
      {-100, "minus un leu"},
      {150000000000, "1500000000 de lei"},
      {std::numeric_limits<std::int64_t>::max(), "92233720368547758 de lei și șapte bani"},
      {std::numeric_limits<std::int64_t>::min(), "minus 92233720368547758 de lei și opt bani"},
  };
  for (const auto& [amount, words] : cases) EXPECT_EQ(amount_in_words(amount), words) << amount;
}

TEST(PdfUtils, NumberInWords) {
  const std::pair<int, const char*> cases[] = {{0, ""},          {10, "zece"},
                                               {20, "douăzeci"},  {21, "douăzeci și unu"},
                                               {101, "o sută unu"}, {110, "o sută zece"},
                                               {111, "o sută unsprezece"}, {999, "nouă sute nouăzeci și nouă"}};
  for (const auto& [n, words] : cases) EXPECT_EQ(number_in_words(n), words) << n;
}

TEST(PdfUtils, RomanianDatesAndTextsThatAreNoDate) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-03-05", "5 martie 2024"},          {"2024-12-31", "31 decembrie 2024"},
      {"2024-02-29", "29 februarie 2024"},      {"2025-01-09", "9 ianuarie 2025"},
      {"2023-02-29", "2023-02-29"},             {"05.03.2024", "05.03.2024"},
      {"2024-03-05T10:00:00", "2024-03-05T10:00:00"}, {"", ""},
      {"2024-13-01", "2024-13-01"},             {"2024-04-31", "2024-04-31"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(format_romanian_date(in), out) << in;
}

TEST(PdfUtils, WrapMeasuresTheDrawnWidth) {
  const std::string art7 =
      "Contractul poate fi reziliat de comun acord sau în cazul neîndeplinirii obligațiilor contractuale. În caz de "
      "renunțare din partea beneficiarului, acesta va achita contravaloarea orelor consumate.";
  // Every line fits, and no line could have taken the next line's first word.
  for (const auto& [font, size, width] : {std::tuple{Font::Regular, 9.0f, 165.0f}, std::tuple{Font::Bold, 12.0f, 60.0f},
                                          std::tuple{Font::Regular, 10.0f, 88.0f}}) {
    const auto lines = wrap_text(art7, font, size, width);
    ASSERT_GE(lines.size(), 2u);
    std::string joined;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      EXPECT_LE(text_width_mm(lines[k], font, size), width + 0.001f) << lines[k];
      if (k + 1 < lines.size()) {
        const std::string next_word = lines[k + 1].substr(0, lines[k + 1].find(' '));
        EXPECT_GT(text_width_mm(lines[k] + " " + next_word, font, size), width) << lines[k];
      }
      joined += (k ? " " : "") + lines[k];
    }
    EXPECT_EQ(joined, art7);
  }

  // Capitals are wider than small letters: the same number of bytes no longer fits.
  const std::string small(50, 'i'), capitals(50, 'W');
  EXPECT_EQ(wrap_text(small + " " + small, Font::Regular, 10, 88).size(), 1u);
  EXPECT_EQ(wrap_text("WWWWWWWWWW WWWWWWWWWW WWWWWWWWWW", Font::Regular, 10, 88).size(), 2u);

  // A word wider than the line is cut between its letters (a long name), its first part going on
  // after the words before it, each cut line ending in a hyphen; an e-mail address is cut bare.
  for (const auto& [word, hyphen] : {std::pair{capitals, true}, std::pair{"secretariat@" + capitals, false}}) {
    const auto cut = wrap_text("Email: " + word, Font::Regular, 10, 60);
    ASSERT_GE(cut.size(), 3u) << word;
    ASSERT_TRUE(cut[0].starts_with("Email: ") && cut[0].size() > 7) << cut[0];
    std::string rest;
    for (std::size_t k = 0; k < cut.size(); ++k) {
      EXPECT_LE(text_width_mm(cut[k], Font::Regular, 10), 60.001f);
      std::string part = cut[k];
      if (k + 1 < cut.size() && hyphen) {
        ASSERT_TRUE(part.ends_with('-')) << part;
        part.pop_back();
      }
      rest += part;
    }
    EXPECT_EQ(rest, "Email: " + word);
  }
  // Too little room after the words before it: the long word begins its own line.
  const auto own = wrap_text(std::string(30, 'i') + " " + capitals, Font::Regular, 10, 25);
  ASSERT_GE(own.size(), 3u);
  EXPECT_EQ(own[0], std::string(30, 'i'));
  // A hyphenated name breaks after one of its own hyphens, adding none.
  const std::string name = "Constantinescu-Brâncoveanu-Dumitrescu-Vasilescu-Popescu";
  const auto parts = wrap_text(name, Font::Regular, 10, 60);
  ASSERT_GE(parts.size(), 2u);
  std::string joined;
  for (const auto& line : parts) {
    EXPECT_LE(text_width_mm(line, Font::Regular, 10), 60.001f);
    joined += line;
  }
  EXPECT_EQ(joined, name);
  EXPECT_TRUE(parts[0].ends_with("Brâncoveanu-")) << parts[0];
  // Letters with diacritics are never split inside their bytes.
  for (const auto& line : wrap_text(std::string(40, 'a') + "ăăăăășșșșșțțțțț", Font::Bold, 14, 30)) {
    EXPECT_EQ(encode_text(line).find('?'), std::string::npos) << line;
  }

  EXPECT_TRUE(wrap_text("  \t \n ", Font::Regular, 10, 90).empty());
  EXPECT_TRUE(wrap_text("", Font::Regular, 10, 90).empty());
  EXPECT_EQ(wrap_text("unu\n\ndoi", Font::Regular, 10, 90), std::vector<std::string>{"unu doi"});
  // No-break space and other Unicode spaces separate words too.
  EXPECT_EQ(wrap_text("a\u00A0b\u2003c", Font::Regular, 10, 1), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PdfUtils, NumberForms) {
  const std::tuple<std::int64_t, const char*, const char*> cases[] = {
      {150000, "1500.00", "1500"},   {10000, "100.00", "100"},     {10, "0.10", "0.1"},
      {-1250, "-12.50", "-12.5"},    {100150, "1001.50", "1001.5"}, {125050, "1250.50", "1250.5"},
      {123456, "1234.56", "1234.56"}, {350075, "3500.75", "3500.75"}, {0, "0.00", "0"},
      {-7, "-0.07", "-0.07"},
  };
  for (const auto& [bani, text, short_text] : cases) {
    EXPECT_EQ(amount_text(bani), text) << bani;
    EXPECT_EQ(amount_text_short(bani), short_text) << bani;
  }
}

TEST(PdfUtils, UpperCaseKeepsTheRomanianLetters) {
  EXPECT_EQ(to_upper("Cluj"), "CLUJ");
  EXPECT_EQ(to_upper("Argeș"), "ARGEȘ");
  EXPECT_EQ(to_upper("Bistrița-Năsăud"), "BISTRIȚA-NĂSĂUD");
  EXPECT_EQ(to_upper("ţară şi âî"), "ŢARĂ ŞI ÂÎ");
  EXPECT_EQ(to_upper(""), "");
}

TEST(PdfFonts, RomanianLettersHaveCodesAndTheWidthsOfTheirBaseLetters) {
  // Every letter reaches the page: no "?" for the Romanian letters, cedilla forms or the bullet.
  const std::string letters = "ăâîșțĂÂÎȘȚşţŞŢ•„”";
  const std::string codes = encode_text(letters);
  EXPECT_EQ(codes.size(), 17u);
  EXPECT_EQ(codes.find('?'), std::string::npos);
  EXPECT_EQ(encode_text(" -"), " -");
  EXPECT_EQ(encode_text("a\tb\r\nc"), "abc");
  EXPECT_EQ(encode_text("€"), "\x80");
  EXPECT_EQ(encode_text("日"), "?");
  // Letters the encoding lacks are drawn as the nearest letter it has, so names stay readable;
  // combining accents leave their base letter.
  const std::pair<const char*, const char*> nearest[] = {
      {"Erdős Ődön", "Erd\xF6s \xD6" "d\xF6n"}, {"Győző Szűcs Űr", "Gy\xF6z\xF6 Sz\xFC" "cs \xDCr"},
      {"Łukasz Wałęsa", "Lukasz Walesa"},    {"Čapek Ćosić Đorđe", "Capek Cosic Dorde"},
      {"Dvořák Ģirts İlhan", "Dvor\xE1k Girts Ilhan"}, {"Mu\u0308ller", "Muller"},
      {"1\u20132 \u2212 3", "1\x96" "2 - 3"},
  };
  for (const auto& [in, out] : nearest) EXPECT_EQ(encode_text(in), out) << in;
  for (Font f : {Font::Regular, Font::Bold}) {
    EXPECT_EQ(text_width_pt("Ț", f, 1000), text_width_pt("T", f, 1000));
    EXPECT_EQ(text_width_pt("ț", f, 1000), text_width_pt("t", f, 1000));
    EXPECT_EQ(text_width_pt("Ș", f, 1000), text_width_pt("S", f, 1000));
    EXPECT_EQ(text_width_pt("ș", f, 1000), text_width_pt("s", f, 1000));
    EXPECT_EQ(text_width_pt("Ţ", f, 1000), text_width_pt("T", f, 1000));
    EXPECT_EQ(text_width_pt("ş", f, 1000), text_width_pt("s", f, 1000));
    EXPECT_EQ(text_width_pt("Ă", f, 1000), text_width_pt("A", f, 1000));
    EXPECT_EQ(text_width_pt("ă", f, 1000), text_width_pt("a", f, 1000));
  }
  // Standard metrics: a few known widths.
  EXPECT_EQ(glyph_width(Font::Regular, 'i'), 222);
  EXPECT_EQ(glyph_width(Font::Bold, 'i'), 278);
  EXPECT_EQ(glyph_width(Font::Regular, 'W'), 944);
  EXPECT_EQ(glyph_width(Font::Regular, '@'), 1015);
  EXPECT_EQ(glyph_width(Font::Bold, '@'), 975);
  EXPECT_EQ(glyph_width(Font::Regular, 0x95), 350);  // bullet
  EXPECT_EQ(glyph_width(Font::Regular, 0xEE), 278);  // î
}

TEST(PdfFonts, CentringStandsInTheMiddleOfThePage) {
  // "W" is 944/1000 of the size: at 150 pt it is 141.6 pt = 49.953 mm wide.
  const float w = text_width_mm("W", Font::Regular, 150);
  EXPECT_NEAR(estimate_centered_x("W", Font::Regular, 150), (210 - w) / 2, 1e-4);
  // A line as wide as 230 mm overhangs both edges alike.
  const float size = 230 * kPointsPerMm / 0.944f;
  EXPECT_NEAR(estimate_centered_x("W", Font::Regular, size), -10, 1e-3);
  const float size50 = 50 * kPointsPerMm / 0.944f;
  EXPECT_NEAR(estimate_centered_x("W", Font::Regular, size50), 80, 1e-3);
}

}  // namespace
}  // namespace tarvelin::pdf

#include "pdf/image.hpp"

namespace tarvelin::pdf {
namespace {

TEST(PdfImages, JpegIsRecognisedByItsFrameHeaderAndOtherBytesAreNoImage) {
  // SOI, an APP0 segment, then a baseline frame header: 8 bits, 16 high, 32 wide, 3 components.
  std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00", 8) +
                     std::string("\xFF\xC0\x00\x11\x08\x00\x10\x00\x20\x03", 10) + std::string(9, '\x01') +
                     std::string("\xFF\xD9", 2);
  auto image = decode_image(jpeg);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 32);
  EXPECT_EQ(image->height, 16);
  EXPECT_EQ(image->color_space, "DeviceRGB");
  EXPECT_EQ(image->filter, "DCTDecode");
  EXPECT_EQ(image->data, jpeg);

  EXPECT_FALSE(decode_image(""));
  EXPECT_FALSE(decode_image("GIF89a"));
  EXPECT_FALSE(decode_image(std::string("\x89PNG\r\n\x1a\nbroken", 14)));
  EXPECT_FALSE(decode_image(std::string("\xFF\xD8\xFF\xC0\x00\x11", 6)));  // frame header cut short
  // A lossless JPEG (SOF3) is not something PDF readers decode.
  std::string lossless = jpeg;
  lossless[9] = '\xC3';
  EXPECT_FALSE(decode_image(lossless));
}

}  // namespace
}  // namespace tarvelin::pdf

namespace tarvelin::pdf {
namespace {

TEST(PdfImages, PnmAndBmpGiveTopDownRgbSamples) {
  auto pnm = decode_image("P6\n# a comment\n2 1\n255\n\x01\x02\x03\x04\x05\x06");
  ASSERT_TRUE(pnm);
  EXPECT_EQ(pnm->width, 2);
  EXPECT_EQ(pnm->data, "\x01\x02\x03\x04\x05\x06");
  EXPECT_FALSE(decode_image("P6\n2 1\n255\n\x01\x02"));  // samples cut short

  // 1 x 2 BMP, bottom-up: the file's first row is the image's lower one.
  std::string bmp(54, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bmp[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(10, 54);
  put32(14, 40);
  put32(18, 1);
  put32(22, 2);
  bmp[26] = 1;
  bmp[28] = 24;
  bmp += std::string("\x0A\x0B\x0C\x00", 4);  // lower row, BGR + padding
  bmp += std::string("\x1A\x1B\x1C\x00", 4);  // upper row
  auto image = decode_image(bmp);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(image->data, "\x1C\x1B\x1A\x0C\x0B\x0A");
  EXPECT_FALSE(decode_image(bmp.substr(0, 58)));
}

// The prefect's institution and the seat on one line, by the same cases as the interface's
// data map (school.prefecture, school.address_full).
TEST(PdfWording, CountyWordingAgreesWithTheDocumentsMap) {
  auto text = platform::read_file(std::string(TARVELIN_SOURCE_DIR) + "/templates/samples/county-wording.json");
  ASSERT_TRUE(text);
  const auto cases = nlohmann::json::parse(*text);
  ASSERT_GT(cases["prefecture"].size(), 5u);
  for (const auto& c : cases["prefecture"]) {
    EXPECT_EQ(prefecture_of(c[0].get<std::string>()), c[1].get<std::string>()) << c[0];
  }
  ASSERT_GT(cases["seat"].size(), 5u);
  for (const auto& c : cases["seat"]) {
    EXPECT_EQ(address_line(c[0].get<std::string>(), c[1].get<std::string>(), c[2].get<std::string>()), c[3].get<std::string>())
        << c[0] << " " << c[1] << " " << c[2];
  }
}

}  // namespace
}  // namespace tarvelin::pdf
