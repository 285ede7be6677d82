/*
 * Records drawing calls, measures text in millimetres and runs blocks on to further pages. Callers
 * give Flow heights that fall as if on one endless page; text and line first call keep, which may
 * start a page and change the offset, and then draw at the height plus that offset. paragraph and
 * centred send their wrapped lines through text one by one, so a page break can fall between two
 * of them.
 */
#include "pdf/canvas.hpp"

#include "pdf/image.hpp"
#include "pdf/utils.hpp"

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
  // Pixels become millimetres at 300 per inch, so 600 pixels give 50.8 mm; x2 and y2 hold the
  // upper right corner.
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
  // on_break_ has to run before new_page to draw on the page being left, and offset_ has to be set
  // before on_new_page_ so that at answers for the new page there. With top 270, bottom 36 and a
  // block from 40 to 30, offset_ becomes 230 and the block stands at 270 to 260.
  if (on_break_) on_break_();
  canvas_.new_page();
  offset_ = top_ - high;
  if (on_new_page_) on_new_page_();
}

void Flow::text(std::string_view text, float size, float x, float y, Font font) {
  keep(y, y);
  canvas_.draw_text(text, size, x, at(y), font);
}

float Flow::paragraph(std::string_view text, float size, float x, float y, Font font, float width, float step) {
  // Leading spaces indent the whole paragraph: the first line keeps them, the others start under
  // its first word.
  const std::string_view indent = text.substr(0, std::min(text.find_first_not_of(' '), text.size()));
  const float indent_mm = text_width_mm(indent, font, size);
  const auto lines = wrap_text(text, font, size, std::max(width - indent_mm, 1.0f));
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const float at_y = y - step * static_cast<float>(k);
    if (k == 0) this->text(std::string(indent) + lines[k], size, x, at_y, font);
    else this->text(lines[k], size, x + indent_mm, at_y, font);
  }
  return lines.size() > 1 ? step * static_cast<float>(lines.size() - 1) : 0.0f;
}

float Flow::centred(std::string_view text, float size, float y, Font font, float step) {
  const auto lines = wrap_text(text, font, size, kTextWidthMm);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const float at_y = y - step * static_cast<float>(k);
    this->text(lines[k], size, estimate_centered_x(lines[k], font, size), at_y, font);
  }
  return lines.size() > 1 ? step * static_cast<float>(lines.size() - 1) : 0.0f;
}

void Flow::line(float x1, float y1, float x2, float y2) {
  keep(std::max(y1, y2), std::min(y1, y2));
  canvas_.draw_line(x1, at(y1), x2, at(y2));
}

// Unlike text and line, this makes no room first, so the caller has to keep the space beforehand.
bool Flow::image(std::string_view bytes, float x, float y) { return canvas_.place_image(bytes, x, at(y)); }

}  // namespace tarvelin::pdf
