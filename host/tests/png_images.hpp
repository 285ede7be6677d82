#pragma once
// PNG pictures made in memory, for the tests that put pictures on documents.
#include <png.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace tarvelin::test_support {

inline png_image png_header(int w, int h, png_uint_32 format) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = format;
  return image;
}

// How many bytes the pixels of a w x h picture of `format` (PNG_FORMAT_RGBA, _GRAY, _GA…) take,
// row after row.
inline std::size_t png_pixel_bytes(int w, int h, png_uint_32 format) {
  const png_image image = png_header(w, h, format);
  return PNG_IMAGE_SIZE(image);
}

// The PNG file of a w x h picture of `format` made of `pixels` (png_pixel_bytes of them).
inline std::string png_bytes(int w, int h, png_uint_32 format, const std::string& pixels) {
  png_image image = png_header(w, h, format);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

}  // namespace tarvelin::test_support
