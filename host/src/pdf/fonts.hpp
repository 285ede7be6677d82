#pragma once
// The two standard fonts of the built-in documents (Helvetica and Helvetica-Bold, not embedded)
// and the one-byte encoding through which text reaches them: WinAnsiEncoding, with the Romanian
// letters it lacks (Ă ă Ș ș Ț ț and the cedilla forms Ş ş Ţ ţ) placed on codes WinAnsiEncoding
// leaves unused.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::pdf {

enum class Font { Regular, Bold };

// "Helvetica" or "Helvetica-Bold".
std::string_view base_font_name(Font font);

// The text's characters as codes of the documents' encoding. Tabs, line breaks and other control
// characters are left out; a letter the encoding lacks is drawn as the nearest one it has (ł as l,
// ő as ö), and any other character it cannot carry becomes "?".
std::string encode_text(std::string_view utf8);

// Advance width of a code in thousandths of the font size (the fonts' standard metrics); 0 for a
// code that carries no glyph.
int glyph_width(Font font, unsigned char code);

// Width of the text in points at `size`.
double text_width_pt(std::string_view utf8, Font font, double size);

// The codes that the encoding adds to WinAnsiEncoding, with their glyph names, ascending.
struct AddedGlyph {
  unsigned char code;
  std::string_view glyph;
  char32_t character;
};
const std::vector<AddedGlyph>& added_glyphs();

}  // namespace tarvelin::pdf
