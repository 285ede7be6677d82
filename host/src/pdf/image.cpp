#include "pdf/image.hpp"

#include <png.h>

#include <cstring>

namespace tarvelin::pdf {

namespace {

std::optional<PdfImage> decode_png(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  const bool gray = (image.format & PNG_FORMAT_FLAG_COLOR) == 0;
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0 || image.colormap_entries > 0;
  image.format = gray ? (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY) : (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB);
  if (image.width == 0 || image.height == 0 || image.width > 20000 || image.height > 20000) {
    png_image_free(&image);
    return std::nullopt;
  }
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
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
    const char* px = pixels.data() + i * (colours + 1);
    out.data.append(px, colours);
    out.alpha += px[colours];
    if (static_cast<unsigned char>(px[colours]) != 0xFF) opaque = false;
  }
  if (opaque) out.alpha.clear();
  return out;
}

std::optional<PdfImage> decode_jpeg(std::string_view b) {
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() < 4 || u(0) != 0xFF || u(1) != 0xD8) return std::nullopt;
  bool adobe = false;
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (u(i) != 0xFF) return std::nullopt;
    unsigned char marker = u(i + 1);
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    const std::size_t len = (static_cast<std::size_t>(u(i + 2)) << 8) | u(i + 3);
    if (len < 2 || i + 2 + len > b.size()) return std::nullopt;
    if (marker == 0xEE && len >= 7 && b.substr(i + 4, 5) == "Adobe") adobe = true;
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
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

}  // namespace

std::optional<PdfImage> decode_image(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return decode_png(bytes);
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8) {
    return decode_jpeg(bytes);
  }
  return std::nullopt;
}

}  // namespace tarvelin::pdf
