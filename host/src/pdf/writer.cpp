/*
 * Builds a PDF file in memory. Drawing calls turn text, lines and images into PDF operators
 * appended to the content string of the last page, while decoded images gather in one list for the
 * whole document and each page notes the indices it uses. Saving then numbers the objects, writes
 * them one after another while noting their byte offsets, and closes with the cross-reference
 * table built from those offsets. Fonts must be loaded before saving; drawing itself does not
 * check for them. Positions come in as millimetres and leave as points.
 */
#include "pdf/writer.hpp"

#include <zlib.h>

#include <charconv>
#include <cstdio>

namespace tarvelin::pdf {

namespace {

// A number as PDF writes it: fixed notation, the shortest digits that read back as the float.
std::string num(float v) {
  // PDF has no exponent notation, so a small value such as 0.00001 must not come out as 1e-05. The
  // longest fixed form of a finite float fits in 64 characters, so the conversion result is not
  // checked.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Negative zero prints as "-0"; it is written as plain zero.
  if (s == "-0") s = "0";
  return s;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned: a signed 0xE2 would be negative and index before the table.
  // Here it gives 14 and 2, so "E2".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The title as a PDF text string: UTF-16BE with its byte order mark, in hexadecimal.
std::string text_string(std::string_view utf8) {
  std::string be = "\xFE\xFF";
  for (std::size_t i = 0; i < utf8.size();) {
    auto b0 = static_cast<unsigned char>(utf8[i]);
    char32_t c = 0xFFFD;
    // The lead byte tells the length of the sequence; 0 marks a byte that cannot begin one, such
    // as a lone continuation byte.
    std::size_t n = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    // A byte that begins nothing, or a sequence cut off by the end of the text, becomes U+FFFD and
    // uses up one byte, so the loop still advances.
    if (n == 0 || i + n > utf8.size()) {
      n = 1;
    } else {
      // The lead byte gives its payload bits and each further byte adds six. "ț" is C8 9B: 0x08
      // shifted by six is 0x200, with 0x1B added 0x21B, written as 02 1B.
      c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
      for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += n;
    auto put = [&](unsigned v) {
      be += static_cast<char>(v >> 8);
      be += static_cast<char>(v & 0xFF);
    };
    // Characters above U+FFFF take a surrogate pair. U+1F600 less 0x10000 is 0xF600: the upper ten
    // bits 0x3D give D83D, the lower ten 0x200 give DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  return "<" + hex(be) + ">";
}

[[nodiscard]] std::expected<std::string, std::string> deflate(std::string_view data) {
  // The size goes in as the room available, a bound that is enough for any input of this length,
  // and comes back as the length really used; the string is then cut to it.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                     static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return std::unexpected(std::string("compression failed (zlib error ") + std::to_string(rc) + ")");
  out.resize(size);
  return out;
}

// One width for each code from 1 to 255, so entry 0 belongs to code 1. This range must agree with
// the /FirstChar and /LastChar that save writes. The line breaks just keep the lines short.
std::string widths(Font font) {
  std::string out = "[";
  for (int code = 1; code <= 255; ++code) {
    out += std::to_string(glyph_width(font, static_cast<unsigned char>(code)));
    out += code % 16 == 15 ? "\n" : " ";
  }
  out += "]";
  return out;
}

// In a /Differences array a number sets the code of the next name, and names after it take the
// following codes. Codes 128, 129, 140 thus give "128 /a /b 140 /c". Starting from -2 makes the
// first glyph write its number even if its code were 0.
std::string differences() {
  std::string out = "[";
  int last = -2;
  for (const auto& g : added_glyphs()) {
    if (g.code != last + 1) out += " " + std::to_string(g.code);
    out += " /" + std::string(g.glyph);
    last = g.code;
  }
  out += " ]";
  return out;
}

// Numbers are reserved before objects are written, so an object can refer to one that comes later
// in the file. Every reserved number must have been written when finish runs, because finish reads
// an offset for each of them.
class ObjectWriter {
 public:
  int reserve() { return ++count_; }
  void begin(int id) {
    // Objects may be written out of number order, so the table grows to the highest number met so
    // far. Number n keeps its offset at index n - 1.
    if (offsets_.size() < static_cast<std::size_t>(id)) offsets_.resize(id, 0);
    offsets_[id - 1] = out.size();
    out += std::to_string(id) + " 0 obj\n";
  }
  void object(int id, std::string_view body) {
    begin(id);
    out += body;
    out += "\nendobj\n";
  }
  void stream(int id, std::string dict_entries, std::string_view data) {
    begin(id);
    // /Length counts the data alone; the line break before "endstream" is not part of it.
    out += "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n";
    out += data;
    out += "\nendstream\nendobj\n";
  }
  void finish(int root, int info) {
    // Taken before the table is appended, because startxref must give the offset where the table
    // begins.
    const std::size_t xref = out.size();
    // Entry 0 is the fixed head of the free list, hence the count plus one. Each entry must be
    // exactly 20 bytes, which is why there is a space before the line break.
    out += "xref\n0 " + std::to_string(count_ + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (int i = 0; i < count_; ++i) {
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets_[i]);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(count_ + 1) + " /Root " + std::to_string(root) + " 0 R /Info " +
           std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  }
  std::string out;

 private:
  int count_ = 0;
  std::vector<std::size_t> offsets_;
};

}  // namespace

// The first page exists from the start, so drawing can use the last page without a check. The two
// page lists always grow together and share their index.
PdfDocument::PdfDocument(std::string title) : title_(std::move(title)) {
  pages_.emplace_back();
  page_images_.emplace_back();
}

std::expected<void, std::string> PdfDocument::load_fonts() {
  // The standard fonts need nothing but their dictionaries, which `save` writes.
  fonts_ = true;
  return {};
}

void PdfDocument::draw_text(std::string_view text, float size, float x, float y, Font font) {
  std::string& c = pages_.back();
  c += "BT\n";
  c += font == Font::Bold ? "/F2 " : "/F1 ";
  c += num(size) + " Tf\n";
  c += num(x * kPointsPerMm) + " " + num(y * kPointsPerMm) + " Td\n";
  // Written in hexadecimal, the encoded text needs no escaping of parentheses or backslashes.
  c += "<" + hex(encode_text(text)) + "> Tj\nET\n";
}

void PdfDocument::draw_line(float x1, float y1, float x2, float y2) {
  std::string& c = pages_.back();
  c += num(x1 * kPointsPerMm) + " " + num(y1 * kPointsPerMm) + " m\n";
  c += num(x2 * kPointsPerMm) + " " + num(y2 * kPointsPerMm) + " l\nS\n";
}

bool PdfDocument::place_image(std::string_view bytes, float x, float y) {
  auto image = decode_image(bytes);
  // Decoding comes before any change, so an image that cannot be read leaves the document as it
  // was.
  if (!image) return false;
  const int index = static_cast<int>(images_.size());
  // Images are placed at 300 pixels to the inch: 600 pixels make 144 points, or 50.8 mm.
  const float w = static_cast<float>(image->width) * 72.0f / 300.0f;
  const float h = static_cast<float>(image->height) * 72.0f / 300.0f;
  images_.push_back(std::move(*image));
  page_images_.back().push_back(index);
  std::string& c = pages_.back();
  // An image is drawn as a unit square, so the matrix scales it to its size and moves its lower
  // left corner to the position. q and Q keep that matrix from affecting later drawing.
  c += "q\n" + num(w) + " 0 0 " + num(h) + " " + num(x * kPointsPerMm) + " " + num(y * kPointsPerMm) + " cm\n";
  // The name is the index plus one; save builds the same name for the page's resources.
  c += "/Im" + std::to_string(index + 1) + " Do\nQ\n";
  return true;
}

void PdfDocument::new_page() {
  pages_.emplace_back();
  page_images_.emplace_back();
}

std::expected<std::string, std::string> PdfDocument::save() const {
  if (!fonts_) return std::unexpected(std::string("Failed to save PDF: the fonts were not loaded"));
  ObjectWriter w;
  // The bytes above 127 in the second line mark the file as binary for programs that would
  // otherwise treat it as text.
  w.out = "%PDF-1.3\n%\xE2\xE3\xCF\xD3\n";
  const int catalog = w.reserve();
  const int pages = w.reserve();
  const int layer = w.reserve();
  const int encoding = w.reserve();
  const int regular = w.reserve();
  const int bold = w.reserve();
  const int info = w.reserve();

  w.object(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R /OCProperties << /OCGs [" +
                        std::to_string(layer) + " 0 R] /D << /Order [" + std::to_string(layer) +
                        " 0 R] >> >> >>");
  w.object(layer, "<< /Type /OCG /Name (Layer 1) >>");
  w.object(encoding, "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences " + differences() + " >>");
  for (auto [id, font] : {std::pair{regular, Font::Regular}, std::pair{bold, Font::Bold}}) {
    w.object(id, "<< /Type /Font /Subtype /Type1 /BaseFont /" + std::string(base_font_name(font)) +
                     " /Encoding " + std::to_string(encoding) + " 0 R /FirstChar 1 /LastChar 255 /Widths " +
                     widths(font) + " >>");
  }
  w.object(info, "<< /Title " + text_string(title_) + " /Producer (Tarvelin) /Creator (Tarvelin) >>");

  std::vector<int> image_ids;
  for (const auto& image : images_) {
    // Object numbers start at 1, so 0 can stand for an image without transparency.
    int smask = 0;
    if (!image.alpha.empty()) {
      smask = w.reserve();
      auto packed = deflate(image.alpha);
      if (!packed) return std::unexpected("Failed to save PDF: " + packed.error());
      w.stream(smask, "/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                          std::to_string(image.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
               *packed);
    }
    const int id = w.reserve();
    std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                       std::to_string(image.height) + " /ColorSpace /" + image.color_space +
                       " /BitsPerComponent " + std::to_string(image.bits);
    if (image.invert_cmyk) dict += " /Decode [1 0 1 0 1 0 1 0]";
    if (smask != 0) dict += " /SMask " + std::to_string(smask) + " 0 R";
    // JPEG data is already compressed and goes in as it is; other image data is deflated here.
    if (image.filter == "DCTDecode") {
      w.stream(id, dict + " /Filter /DCTDecode", image.data);
    } else {
      auto packed = deflate(image.data);
      if (!packed) return std::unexpected("Failed to save PDF: " + packed.error());
      w.stream(id, dict + " /Filter /FlateDecode", *packed);
    }
    image_ids.push_back(id);
  }

  std::string kids;
  for (std::size_t p = 0; p < pages_.size(); ++p) {
    const int content = w.reserve();
    const int page = w.reserve();
    // The whole page is wrapped in marked content tied to /L1, which the page's /Properties map to
    // the layer object.
    w.stream(content, "", "/OC /L1 BDC\n" + pages_[p] + "EMC\n");
    std::string xobjects;
    for (int index : page_images_[p]) {
      xobjects += " /Im" + std::to_string(index + 1) + " " + std::to_string(image_ids[index]) + " 0 R";
    }
    std::string resources = "<< /ProcSet [/PDF /Text /ImageB /ImageC] /Font << /F1 " + std::to_string(regular) +
                            " 0 R /F2 " + std::to_string(bold) + " 0 R >> /Properties << /L1 " +
                            std::to_string(layer) + " 0 R >>";
    if (!xobjects.empty()) resources += " /XObject <<" + xobjects + " >>";
    resources += " >>";
    w.object(page, "<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 " +
                       num(kPageWidthMm * kPointsPerMm) + " " + num(kPageHeightMm * kPointsPerMm) +
                       "] /Resources " + resources + " /Contents " + std::to_string(content) + " 0 R >>");
    kids += std::to_string(page) + " 0 R ";
  }
  // Written last, since the page numbers are known only after the loop; the pages could already
  // name it as parent because its number was reserved first.
  w.object(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>");
  w.finish(catalog, info);
  // A member of a local object is not moved implicitly, so without the move the whole file would
  // be copied.
  return std::move(w.out);
}

std::expected<PdfDocument, std::string> new_pdf_document_with_fonts(std::string title) {
  PdfDocument doc(std::move(title));
  if (auto fonts = doc.load_fonts(); !fonts) return std::unexpected(fonts.error());
  return doc;
}

}  // namespace tarvelin::pdf
