/*
 * Turns the bytes of an image file into a PdfImage that a PDF can carry. decode_image looks at the
 * leading bytes and hands the whole input to one decoder, whose answer is final: no other decoder
 * is tried after a failure. PNG, PNM and BMP end as tightly packed 8-bit samples with rows from
 * the top, whereas a JPEG is only scanned for its header facts and passed on compressed. Damaged
 * or unsupported input gives an empty optional, and the decoders share no state.
 */
#include "pdf/image.hpp"

#include <png.h>

#include <cstdint>
#include <cstring>

namespace tarvelin::pdf {

namespace {

std::optional<PdfImage> decode_png(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // After the begin call, format describes the file; assigning it below selects the output
  // instead, so both flags must be read first. Palette images are read with alpha in any case, and
  // the opaque test at the end drops it if it proves needless.
  const bool gray = (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0 || image.colormap_entries > 0;
  image.format = gray ? (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY) : (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB);
  // The limit also bounds the buffer: 20000 x 20000 RGBA pixels take 1.6 billion bytes. libpng
  // holds its read state in image between the begin and finish calls, so leaving early has to free
  // it.
  if (image.width == 0 || image.height == 0 || image.width > 20000 || image.height > 20000) {
    png_image_free(&image);
    return std::nullopt;
  }
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  // Row stride 0 means rows without padding, which the pixel arithmetic below relies on. No
  // background is needed because alpha is kept rather than blended away.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  PdfImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.color_space = gray ? "DeviceGray" : "DeviceRGB";
  const std::size_t colours = gray ? 1 : 3;
  if (!alpha) {
    out.data = std::move(pixels);
    return out;
  }
  const std::size_t n = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
  out.data.reserve(n * colours);
  out.alpha.reserve(n);
  bool opaque = true;
  for (std::size_t i = 0; i < n; ++i) {
    // Alpha follows the colours in each pixel: for RGBA, pixel 2 starts at byte 8, its colours are
    // bytes 8 to 10 and its alpha is byte 11.
    const char* px = pixels.data() + i * (colours + 1);
    out.data.append(px, colours);
    out.alpha += px[colours];
    if (static_cast<unsigned char>(px[colours]) != 0xFF) opaque = false;
  }
  // Empty alpha is how PdfImage says "opaque", so a channel made up entirely of 0xFF is discarded.
  if (opaque) out.alpha.clear();
  return out;
}

// Walks the marker segments up to the frame header, which holds the size and the component count.
// The compressed picture data is never decoded, so damage there goes unnoticed.
std::optional<PdfImage> decode_jpeg(std::string_view b) {
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() < 4 || u(0) != 0xFF || u(1) != 0xD8) return std::nullopt;
  bool adobe = false;
  std::size_t i = 2;
  // Four bytes cover a marker and its length field, so both can be read without a further check.
  while (i + 4 <= b.size()) {
    if (u(i) != 0xFF) return std::nullopt;
    unsigned char marker = u(i + 1);
    // A marker may be preceded by extra 0xFF fill bytes; step over one at a time.
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    // These markers stand alone, with no length field after them.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    // Big-endian, and the length counts its own two bytes but not the marker: 0x00 0x11 is 17, so
    // the next marker lies 19 bytes on.
    const std::size_t len = (static_cast<std::size_t>(u(i + 2)) << 8) | u(i + 3);
    if (len < 2 || i + 2 + len > b.size()) return std::nullopt;
    // Noted only when it comes before the frame header, since the function returns there.
    if (marker == 0xEE && len >= 7 && b.substr(i + 4, 5) == "Adobe") adobe = true;
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      // With a length of at least 8, the bounds test above guarantees that bytes up to i + 9, the
      // component count, are present.
      if (len < 8) return std::nullopt;
      // Baseline and progressive Huffman JPEGs only: what PDF's DCTDecode reads.
      if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2) return std::nullopt;
      PdfImage out;
      out.bits = u(i + 4);
      out.height = (u(i + 5) << 8) | u(i + 6);
      out.width = (u(i + 7) << 8) | u(i + 8);
      const int components = u(i + 9);
      if (out.bits != 8 || out.width == 0 || out.height == 0) return std::nullopt;
      if (components == 1) out.color_space = "DeviceGray";
      else if (components == 3) out.color_space = "DeviceRGB";
      else if (components == 4) out.color_space = "DeviceCMYK", out.invert_cmyk = adobe;
      else return std::nullopt;
      out.filter = "DCTDecode";
      out.data = std::string(b);
      return out;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan data before a frame header
    i += 2 + len;
  }
  return std::nullopt;
}

// Binary PNM: P5 (grey) and P6 (colour), 8-bit samples.
std::optional<PdfImage> decode_pnm(std::string_view b) {
  // Skips the two-byte signature, which decode_image has already checked; b[1] is read again below
  // without a size test. The three numbers are width, height and maximum sample value.
  std::size_t i = 2;
  int values[3] = {0, 0, 0};
  for (int& v : values) {
    while (i < b.size()) {
      if (b[i] == '#') {
        while (i < b.size() && b[i] != '\n') ++i;
      } else if (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n') {
        ++i;
      } else {
        break;
      }
    }
    std::size_t start = i;
    // Stops once n reaches 100000, so it cannot overflow: the largest result is 999999, which the
    // range tests below refuse.
    long n = 0;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9' && n < 100000) n = n * 10 + (b[i++] - '0');
    if (i == start) return std::nullopt;
    v = static_cast<int>(n);
  }
  if (i >= b.size()) return std::nullopt;
  ++i;  // the single white-space character before the samples
  const int channels = b[1] == '5' ? 1 : 3;
  if (values[0] <= 0 || values[1] <= 0 || values[0] > 20000 || values[1] > 20000 || values[2] != 255) return std::nullopt;
  // Widened before multiplying. A 2 x 3 colour image needs 18 bytes; anything beyond that is
  // ignored.
  const std::size_t size = static_cast<std::size_t>(values[0]) * values[1] * channels;
  if (b.size() - i < size) return std::nullopt;
  PdfImage out;
  out.width = values[0];
  out.height = values[1];
  out.color_space = channels == 1 ? "DeviceGray" : "DeviceRGB";
  out.data = std::string(b.substr(i, size));
  return out;
}

// Uncompressed BMP with 24- or 32-bit pixels (rows bottom-up unless the height is negative).
std::optional<PdfImage> decode_bmp(std::string_view b) {
  // Fields are little-endian and put together byte by byte, so neither alignment nor the host's
  // byte order matters. The 54-byte minimum covers every header field read below.
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(b[at])) | (static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8); };
  auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  if (b.size() < 54) return std::nullopt;
  const std::size_t offset = u32(10);
  const auto width = static_cast<std::int32_t>(u32(18));
  const auto height = static_cast<std::int32_t>(u32(22));
  const unsigned bits = u16(28);
  const unsigned compression = u32(30);
  // The lower bound on height also makes the negation below valid, as the smallest 32-bit value
  // has no positive counterpart.
  if (width <= 0 || height == 0 || width > 20000 || height > 20000 || height < -20000) return std::nullopt;
  if ((bits != 24 && bits != 32) || (compression != 0 && !(compression == 3 && bits == 32))) return std::nullopt;
  const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
  // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and a stride of
  // 16.
  const std::size_t stride = (static_cast<std::size_t>(width) * (bits / 8) + 3) / 4 * 4;
  if (offset > b.size() || b.size() - offset < stride * rows) return std::nullopt;
  PdfImage out;
  out.width = width;
  out.height = static_cast<int>(rows);
  out.color_space = "DeviceRGB";
  out.data.reserve(static_cast<std::size_t>(width) * rows * 3);
  for (std::size_t r = 0; r < rows; ++r) {
    // The output runs from the top, so a bottom-up file is read from its last stored row: with 3
    // rows, r = 0 takes stored row 2.
    const std::size_t src = offset + (height < 0 ? r : rows - 1 - r) * stride;
    for (std::int32_t x = 0; x < width; ++x) {
      const char* px = b.data() + src + static_cast<std::size_t>(x) * (bits / 8);
      // Stored as blue, green, red and reversed here; the fourth byte of a 32-bit pixel is not
      // used.
      out.data += px[2];
      out.data += px[1];
      out.data += px[0];
    }
  }
  return out;
}

}  // namespace

std::optional<PdfImage> decode_image(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return decode_png(bytes);
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8) {
    return decode_jpeg(bytes);
  }
  if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6')) return decode_pnm(bytes);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "BM") return decode_bmp(bytes);
  return std::nullopt;
}

}  // namespace tarvelin::pdf
