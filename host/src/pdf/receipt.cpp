// The payment receipt. Long values wrap within their column and move what follows down; a
// description too long for the page goes on, with the closing block, on a further page.
#include "pdf/documents.hpp"
#include "pdf/utils.hpp"

namespace tarvelin::pdf {

void draw_receipt(const ReceiptData& d, Canvas& c) {
  constexpr auto R = Font::Regular;
  constexpr auto B = Font::Bold;
  const auto& s = d.school;
  // Every page keeps the footer, and nothing is drawn below it.
  auto footer = [&c] {
    draw_centred(c, "Chitanța este valabilă numai cu semnătura și ștampila unității emitente.", 8, 30, R);
  };
  Flow f(c, 270, 36);
  f.on_break(footer);
  // How far long values have moved the rest of the page down.
  float dy = draw_numbered_heading(f, s, "CHITANȚĂ", 20, 241, d.receipt_number, format_romanian_date(d.date));
  f.line(20, 211 - dy, 190, 211 - dy);
  f.text("Am primit de la:", 11, 20, 199 - dy, B);
  dy += f.paragraph(d.student_name, 12, 25, 192 - dy, R, 165, 6);
  f.text("Suma de:", 11, 20, 180 - dy, B);
  f.text(amount_text(d.amount) + " RON", 12, 50, 180 - dy, R);
  dy += f.paragraph("Adică: " + amount_in_words(d.amount), 10, 25, 173 - dy, R, 165, 5);
  f.text("Metoda de plată:", 11, 20, 161 - dy, B);
  dy += f.paragraph(d.payment_method, 11, 65, 161 - dy, R, 125, 5.5f);
  f.keep(149 - dy, 142 - dy);  // the lead-in with the description's first line
  f.text("Reprezentând:", 11, 20, 149 - dy, B);

  const auto lines = wrap_text(d.description, R, 10, 165);
  const float y = 132 - dy - 6 * static_cast<float>(lines.size());
  // The description's last line goes with the signature block, which never stands alone.
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const float at = 142 - dy - 6 * static_cast<float>(k);
    if (k + 1 == lines.size()) f.keep(at, y - 40);
    f.text(lines[k], 10, 25, at, R);
  }
  if (lines.empty()) f.keep(y, y - 40);
  f.line(20, y, 190, y);
  f.text("Semnătura și ștampila:", 10, 20, y - 25, R);
  f.line(70, y - 40, 170, y - 40);
  footer();
}

}  // namespace tarvelin::pdf
