#pragma once
// Where the built-in documents draw: the PDF writer (pdf/writer.hpp) or, in tests, a canvas that
// records every call. Positions are millimetres from the page's lower-left corner (y upwards),
// font sizes points; one A4 page in portrait, 210 x 297 mm.
#include "pdf/fonts.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::pdf {

inline constexpr float kPageWidthMm = 210.0f;
inline constexpr float kPageHeightMm = 297.0f;
inline constexpr float kPointsPerMm = 2.834646f;

class Canvas {
 public:
  virtual ~Canvas() = default;
  // One line of text, its baseline starting at (x, y).
  virtual void draw_text(std::string_view text, float size, float x, float y, Font font) = 0;
  // A straight stroked line with the default stroke (1 pt, black).
  virtual void draw_line(float x1, float y1, float x2, float y2) = 0;
  // An image file's bytes (PNG, JPEG, PNM or BMP) with its lower-left corner at (x, y), at 300 pixels per
  // inch; false, and nothing placed, when the bytes are no image this writer reads.
  virtual bool place_image(std::string_view bytes, float x, float y) = 0;
  // Continues on a further page; the following calls draw there.
  virtual void new_page() = 0;
};

// The width between the documents' usual margins, 20 mm on either side.
inline constexpr float kTextWidthMm = 170.0f;

// Records the calls, for tests and for checking a layout.
class RecordingCanvas final : public Canvas {
 public:
  enum class Kind { Text, Line, Image };
  struct Op {
    Kind kind;
    int page;  // 1 for the first page
    Font font = Font::Regular;
    float size = 0;
    float x = 0, y = 0, x2 = 0, y2 = 0;
    std::string text;
  };

  void draw_text(std::string_view text, float size, float x, float y, Font font) override;
  void draw_line(float x1, float y1, float x2, float y2) override;
  bool place_image(std::string_view bytes, float x, float y) override;
  void new_page() override { ++page_; }

  const std::vector<Op>& ops() const { return ops_; }
  int pages() const { return page_; }

 private:
  std::vector<Op> ops_;
  int page_ = 1;
};

// The width of a text in millimetres at its font and size.
float text_width_mm(std::string_view text, Font font, float size);

// The x at which a text stands in the middle of the page's width: (210 - w) / 2.
float estimate_centered_x(std::string_view text, Font font, float size);

// Keeps a document's lines on the page: the builders compute their heights as if the page were
// endless, and the flow moves a block that would fall below `bottom` to the top of a further page
// (its first line at `top`), keeping the steps between the lines of the rest of the document.
class Flow {
 public:
  Flow(Canvas& canvas, float top, float bottom) : canvas_(canvas), top_(top), bottom_(bottom) {}

  // Called before the flow leaves a page (e.g. to draw that page's footer).
  template <class F>
  void on_break(F f) {
    on_break_ = std::move(f);
  }

  // Called on the new page, before the block that did not fit is drawn there.
  template <class F>
  void on_new_page(F f) {
    on_new_page_ = std::move(f);
  }

  // Makes room for a block whose lines lie between the heights `high` and `low` (low <= high).
  void keep(float high, float low);
  // The page height of a computed height.
  float at(float y) const { return y + offset_; }

  void text(std::string_view text, float size, float x, float y, Font font);
  // The text wrapped to `width` mm (pdf/utils wrap_text), its first baseline at y and each further
  // line `step` mm lower. Answers how far below y the last line stands (0 for one line or none),
  // which the caller adds to the heights of what follows. Leading spaces indent every line.
  float paragraph(std::string_view text, float size, float x, float y, Font font, float width, float step);
  // The same with every line centred on the page, wrapped to the page between 20 mm margins.
  float centred(std::string_view text, float size, float y, Font font, float step);
  void line(float x1, float y1, float x2, float y2);
  bool image(std::string_view bytes, float x, float y);

  Canvas& canvas() { return canvas_; }

 private:
  Canvas& canvas_;
  float top_;
  float bottom_;
  float offset_ = 0;
  std::function<void()> on_break_;
  std::function<void()> on_new_page_;
};

}  // namespace tarvelin::pdf
