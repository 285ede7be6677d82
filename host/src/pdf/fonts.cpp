#include "pdf/fonts.hpp"

#include "common/utf8.hpp"

namespace tarvelin::pdf {

namespace {

// Advance widths from the Adobe font metrics of Helvetica and Helvetica-Bold, for the codes 32 to
// 255 of WinAnsiEncoding; 0 where WinAnsiEncoding has no character (127, 129, 141, 143, 144, 157).
// clang-format off
constexpr std::array<short, 224> kRegular{
  // 32-47:  space ! " # $ % & ' ( ) * + , - . /
  278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,
  // 48-63:  0-9 : ; < = > ?
  556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,
  // 64-79:  @ A-O
  1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,
  // 80-95:  P-Z [ \ ] ^ _
  667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,
  // 96-111: ` a-o
  333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
  // 112-127: p-z { | } ~ (127 unused)
  556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 0,
  // 128-143: Euro - quotesinglbase florin quotedblbase ellipsis dagger daggerdbl circumflex
  //          perthousand Scaron guilsinglleft OE - Zcaron -
  556, 0, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0,
  // 144-159: - quoteleft quoteright quotedblleft quotedblright bullet endash emdash tilde
  //          trademark scaron guilsinglright oe - zcaron Ydieresis
  0, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 0, 500, 667,
  // 160-175: nbspace exclamdown cent sterling currency yen brokenbar section dieresis copyright
  //          ordfeminine guillemotleft logicalnot hyphen registered macron
  278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,
  // 176-191: degree plusminus twosuperior threesuperior acute mu paragraph periodcentered
  //          cedilla onesuperior ordmasculine guillemotright onequarter onehalf threequarters
  //          questiondown
  400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,
  // 192-207: Agrave..Aring AE Ccedilla Egrave..Edieresis Igrave..Idieresis
  667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,
  // 208-223: Eth Ntilde Ograve..Odieresis multiply Oslash Ugrave..Udieresis Yacute Thorn germandbls
  722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,
  // 224-239: agrave..aring ae ccedilla egrave..edieresis igrave..idieresis
  556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,
  // 240-255: eth ntilde ograve..odieresis divide oslash ugrave..udieresis yacute thorn ydieresis
  556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,
};

constexpr std::array<short, 224> kBold{
  // 32-47
  278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,
  // 48-63
  556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,
  // 64-79
  975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,
  // 80-95
  667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,
  // 96-111
  333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,
  // 112-127
  611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584, 0,
  // 128-143
  556, 0, 278, 556, 500, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0,
  // 144-159
  0, 278, 278, 500, 500, 350, 556, 1000, 333, 1000, 556, 333, 944, 0, 500, 667,
  // 160-175
  278, 333, 556, 556, 556, 556, 280, 556, 333, 737, 370, 556, 584, 333, 737, 333,
  // 176-191
  400, 584, 333, 333, 333, 611, 556, 278, 333, 333, 365, 556, 834, 834, 834, 611,
  // 192-207
  722, 722, 722, 722, 722, 722, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,
  // 208-223
  722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,
  // 224-239
  556, 556, 556, 556, 556, 556, 889, 556, 556, 556, 556, 556, 278, 278, 278, 278,
  // 240-255
  611, 611, 611, 611, 611, 611, 611, 584, 611, 611, 611, 611, 611, 556, 611, 556,
};
// clang-format on

// The characters of WinAnsiEncoding's codes 128 to 159 (0 where the code is unused).
constexpr std::array<char32_t, 32> kWinAnsi128{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Added glyphs: the comma-below letters take the unused codes above 126, the cedilla forms
// codes below 32 (unused by WinAnsiEncoding as well). The widths are those of the base letters.
struct Added {
  unsigned char code;
  std::string_view glyph;
  char32_t character;
  unsigned char base;  // the WinAnsiEncoding letter whose width the glyph has
};
constexpr std::array<Added, 10> kAdded{{
    {1, "Scedilla", 0x015E, 'S'},
    {2, "scedilla", 0x015F, 's'},
    {3, "Tcommaaccent", 0x0162, 'T'},
    {4, "tcommaaccent", 0x0163, 't'},
    {127, "Abreve", 0x0102, 'A'},
    {129, "abreve", 0x0103, 'a'},
    {141, "Scommaaccent", 0x0218, 'S'},
    {143, "scommaaccent", 0x0219, 's'},
    {144, "uni021A", 0x021A, 'T'},
    {157, "uni021B", 0x021B, 't'},
}};

// For each letter of Latin Extended-A (U+0100 to U+017F) the nearest letter that the encoding
// has: the base letter, or for the double acute (Hungarian ő ű) the diaeresis form ö ü.
constexpr std::string_view kNearestLatinA =
    "AaAaAaCcCcCcCcDd" "DdEeEeEeEeEeGgGg" "GgGgHhHhIiIiIiIi" "IiIiJjKkkLlLlLlL"
    "lLlNnNnNnnNnOoOo" "\xD6\xF6OoRrRrRrSsSsSs" "SsTtTtTtUuUuUuUu" "\xDC\xFCUuWwYyYZzZzZzs";

int encode_exact(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<int>(c);
  if (c >= 0xA0 && c <= 0xFF) return static_cast<int>(c);
  for (std::size_t i = 0; i < kWinAnsi128.size(); ++i) {
    if (kWinAnsi128[i] != 0 && kWinAnsi128[i] == c) return static_cast<int>(128 + i);
  }
  for (const auto& a : kAdded) {
    if (a.character == c) return a.code;
  }
  return -1;
}

// The character's code, or the code of the nearest character the encoding has (ł -> l, ő -> ö,
// the minus sign and the other dashes -> "-"); -1 when there is none.
int encode_char(char32_t c) {
  if (int code = encode_exact(c); code >= 0) return code;
  if (c >= 0x100 && c <= 0x17F) return static_cast<unsigned char>(kNearestLatinA[c - 0x100]);
  if ((c >= 0x2010 && c <= 0x2012) || c == 0x2212) return '-';
  return -1;
}

// Combining accents (a text in decomposed form) are left out: the base letter before them shows.
bool is_combining(char32_t c) { return c >= 0x300 && c <= 0x36F; }

bool is_left_out(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string_view base_font_name(Font font) { return font == Font::Bold ? "Helvetica-Bold" : "Helvetica"; }

std::string encode_text(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = common::utf8::next_or_replacement(utf8, i);
    if (is_left_out(c) || is_combining(c)) continue;
    int code = encode_char(c);
    out += static_cast<char>(code < 0 ? '?' : code);
  }
  return out;
}

int glyph_width(Font font, unsigned char code) {
  const auto& table = font == Font::Bold ? kBold : kRegular;
  for (const auto& a : kAdded) {
    if (a.code == code) return table[a.base - 32];
  }
  if (code < 32) return 0;
  return table[code - 32];
}

double text_width_pt(std::string_view utf8, Font font, double size) {
  long units = 0;
  for (char c : encode_text(utf8)) units += glyph_width(font, static_cast<unsigned char>(c));
  return static_cast<double>(units) * size / 1000.0;
}

const std::vector<AddedGlyph>& added_glyphs() {
  static const std::vector<AddedGlyph> list = [] {
    std::vector<AddedGlyph> v;
    for (const auto& a : kAdded) v.push_back({a.code, a.glyph, a.character});
    return v;
  }();
  return list;
}

}  // namespace tarvelin::pdf
