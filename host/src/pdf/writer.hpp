#pragma once
// A small PDF writer for the built-in documents: PDF 1.3, A4 portrait pages whose drawing goes
// into one layer "Layer 1", the two standard fonts Helvetica and Helvetica-Bold (not embedded)
// with the documents' encoding and their standard widths, text, lines and PNG/JPEG images.
#include "pdf/canvas.hpp"
#include "pdf/image.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::pdf {

class PdfDocument final : public Canvas {
 public:
  explicit PdfDocument(std::string title);

  // Adds Helvetica, then Helvetica-Bold ("Failed to load regular font: {}" /
  // "Failed to load bold font: {}").
  [[nodiscard]] std::expected<void, std::string> load_fonts();

  void draw_text(std::string_view text, float size, float x, float y, Font font) override;
  void draw_line(float x1, float y1, float x2, float y2) override;
  bool place_image(std::string_view bytes, float x, float y) override;
  void new_page() override;

  // The file's bytes ("Failed to save PDF: {}").
  [[nodiscard]] std::expected<std::string, std::string> save() const;

  int pages() const { return static_cast<int>(pages_.size()); }

 private:
  std::string title_;
  bool fonts_ = false;
  std::vector<std::string> pages_;  // content of each page
  std::vector<std::vector<int>> page_images_;
  std::vector<PdfImage> images_;
};

// A document begun with its title, one page, and both fonts loaded.
[[nodiscard]] std::expected<PdfDocument, std::string> new_pdf_document_with_fonts(std::string title);

}  // namespace tarvelin::pdf
