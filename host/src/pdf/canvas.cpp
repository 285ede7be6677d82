#include "pdf/canvas.hpp"

#include "pdf/image.hpp"

#include <algorithm>

namespace tarvelin::pdf {

void RecordingCanvas::draw_text(std::string_view text, float size, float x, float y, Font font) {
  ops_.push_back({Kind::Text, page_, font, size, x, y, 0, 0, std::string(text)});
}

void RecordingCanvas::draw_line(float x1, float y1, float x2, float y2) {
  ops_.push_back({Kind::Line, page_, Font::Regular, 0, x1, y1, x2, y2, {}});
}

bool RecordingCanvas::place_image(std::string_view bytes, float x, float y) {
  auto image = decode_image(bytes);
  if (!image) return false;
  const float w = static_cast<float>(image->width) * 25.4f / 300.0f;
  const float h = static_cast<float>(image->height) * 25.4f / 300.0f;
  ops_.push_back({Kind::Image, page_, Font::Regular, 0, x, y, x + w, y + h, {}});
  return true;
}

float text_width_mm(std::string_view text, Font font, float size) {
  return static_cast<float>(text_width_pt(text, font, size)) / kPointsPerMm;
}

float estimate_centered_x(std::string_view text, Font font, float size) {
  return (kPageWidthMm - text_width_mm(text, font, size)) / 2.0f;
}

void Flow::keep(float high, float low) {
  if (low + offset_ >= bottom_) return;
  // A block that could not fit on any page, or already starts at the top of one, is not moved
  // (that would only leave a page empty): its lines go on to further pages one by one.
  if (high - low > top_ - bottom_ || high + offset_ >= top_) return;
  if (on_break_) on_break_();
  canvas_.new_page();
  offset_ = top_ - high;
  if (on_new_page_) on_new_page_();
}

void Flow::text(std::string_view text, float size, float x, float y, Font font) {
  keep(y, y);
  canvas_.draw_text(text, size, x, at(y), font);
}

void Flow::line(float x1, float y1, float x2, float y2) {
  keep(std::max(y1, y2), std::min(y1, y2));
  canvas_.draw_line(x1, at(y1), x2, at(y2));
}

bool Flow::image(std::string_view bytes, float x, float y) { return canvas_.place_image(bytes, x, at(y)); }

}  // namespace tarvelin::pdf
