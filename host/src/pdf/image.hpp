#pragma once
// Images for the PDF writer: PNG (every colour type, through libpng), JPEG (embedded as it is),
// binary PNM (P5, P6) and uncompressed 24/32-bit BMP. Other formats (GIF, TIFF) are not read.
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::pdf {

struct PdfImage {
  int width = 0;
  int height = 0;
  std::string color_space;     // "DeviceGray", "DeviceRGB" or "DeviceCMYK"
  int bits = 8;
  std::string filter;          // "DCTDecode" (data as in the file) or "" (raw samples)
  std::string data;            // the samples, or the JPEG file
  std::string alpha;           // raw 8-bit alpha samples, empty when the image is opaque
  bool invert_cmyk = false;    // Adobe CMYK JPEGs store inverted samples
};

// The image in `bytes`, recognised by its content; nothing when it is none of the formats above.
std::optional<PdfImage> decode_image(std::string_view bytes);

}  // namespace tarvelin::pdf
