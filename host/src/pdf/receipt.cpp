// The payment receipt.
#include "pdf/documents.hpp"
#include "pdf/utils.hpp"

namespace tarvelin::pdf {

void draw_receipt(const ReceiptData& d, Canvas& c) {
  const auto& s = d.school;
  draw_centred(c, s.name, 18, 270, Font::Bold);
  draw_centred(c, s.address + " | Tel: " + s.phone + " | Email: " + s.email, 9, 262, Font::Regular);
  draw_centred(c, "CUI: " + s.cui + " | Reg. Com.: " + s.reg_com, 9, 256, Font::Regular);
  draw_centred(c, "CHITANȚĂ", 20, 241, Font::Bold);
  draw_centred(c, "Nr. " + d.receipt_number + " din " + format_romanian_date(d.date), 11, 231, Font::Regular);
  c.draw_line(20, 211, 190, 211);
  c.draw_text("Am primit de la:", 11, 20, 199, Font::Bold);
  c.draw_text(d.student_name, 12, 25, 192, Font::Regular);
  c.draw_text("Suma de:", 11, 20, 180, Font::Bold);
  c.draw_text(fixed2(d.amount) + " RON", 12, 50, 180, Font::Regular);
  c.draw_text("Adică: " + amount_in_words(d.amount), 10, 25, 173, Font::Regular);
  c.draw_text("Metoda de plată:", 11, 20, 161, Font::Bold);
  c.draw_text(d.payment_method, 11, 65, 161, Font::Regular);
  c.draw_text("Reprezentând:", 11, 20, 149, Font::Bold);

  // A description too long for the page goes on, with the closing block, on a further page; every
  // page keeps the footer, and nothing is drawn below it.
  auto footer = [&c] {
    draw_centred(c, "Chitanța este valabilă numai cu semnătura și ștampila unității emitente.", 8, 30, Font::Regular);
  };
  Flow flow(c, 270, 36);
  flow.on_break(footer);
  const auto lines = wrap_text(d.description, 80);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    flow.text(lines[k], 10, 25, 142 - 6 * static_cast<float>(k), Font::Regular);
  }
  const float y = 132 - 6 * static_cast<float>(lines.size());
  flow.keep(y, y - 40);
  flow.line(20, y, 190, y);
  flow.text("Semnătura și ștampila:", 10, 20, y - 25, Font::Regular);
  flow.line(70, y - 40, 170, y - 40);
  footer();
}

}  // namespace tarvelin::pdf
