// The invoice. Rows that do not fit above the legal notice go on, with the totals and the payment
// plan, on a further page; every page carries the notice at its foot. Long values wrap within
// their column.
#include "pdf/documents.hpp"
#include "pdf/utils.hpp"
#include "pdf/wording.hpp"

#include <algorithm>

namespace tarvelin::pdf {

void draw_invoice(const InvoicePdfData& d, Canvas& c) {
  constexpr auto R = Font::Regular;
  constexpr auto B = Font::Bold;
  const auto& s = d.school;
  const auto& st = d.student;

  auto notice = [&c] {
    c.draw_line(20, 40, 190, 40);
    const auto lines = wrap_text(
        "Factura este emisă în conformitate cu legislația în vigoare. Documentul nu necesită semnătură și ștampilă "
        "pentru a fi valid conform Legii nr. 227/2015 privind Codul fiscal.",
        Font::Regular, 8, kTextWidthMm);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      draw_centred(c, lines[k], 8, 34 - 4 * static_cast<float>(k), Font::Regular);
    }
  };
  // The column heads between their two rules, the rows starting 8 mm under the lower rule.
  auto heads = [&c](float y) {
    c.draw_line(20, y + 8, 190, y + 8);
    c.draw_text("Nr.", 10, 22, y, B);
    c.draw_text("Descriere", 10, 30, y, B);
    c.draw_text("Cant.", 10, 120, y, B);
    c.draw_text("Preț unitar", 10, 135, y, B);
    c.draw_text("Valoare", 10, 165, y, B);
    c.draw_line(20, y - 2, 190, y - 2);
  };
  // A further page opens with the column heads again when the rows go on there.
  constexpr float kHeadsOnNextPage = 270;
  Flow f(c, kHeadsOnNextPage - 10, 46);
  // An amount too wide for its place at x 165 moves left so as to end at the right margin.
  auto amount = [&f](const std::string& text, float size, float y, Font font) {
    f.text(text, size, std::min(165.0f, 190.0f - text_width_mm(text, font, size)), y, font);
  };
  f.on_break(notice);
  bool in_rows = false;
  f.on_new_page([&] {
    if (in_rows) heads(kHeadsOnNextPage);
  });

  // The supplier on the left (up to the invoice's own block at x 130), the buyer across the page;
  // long values wrap and move what follows down.
  constexpr float kSupplierWidth = 105;
  f.text("FACTURĂ", 20, 130, 270, B);
  const float nr = f.paragraph("Nr. " + d.invoice_number, 11, 130, 262, R, 60, 5);
  f.paragraph("Data: " + format_romanian_date(d.invoice_date), 11, 130, 256 - nr, R, 60, 5);
  f.text("FURNIZOR:", 12, 20, 270, B);
  float dy = 0;
  dy += f.paragraph(s.name, 11, 20, 262, R, kSupplierWidth, 5);
  dy += f.paragraph("CUI: " + s.cui, 10, 20, 256 - dy, R, kSupplierWidth, 5);
  dy += f.paragraph("Reg. Com.: " + s.reg_com, 10, 20, 250 - dy, R, kSupplierWidth, 5);
  dy += f.paragraph("Adresa: " + s.address, 10, 20, 244 - dy, R, kSupplierWidth, 5);
  dy += f.paragraph("Tel: " + s.phone, 10, 20, 238 - dy, R, kSupplierWidth, 5);
  dy += f.paragraph("Email: " + s.email, 10, 20, 232 - dy, R, kSupplierWidth, 5);
  f.text("CUMPĂRĂTOR:", 12, 20, 217 - dy, B);
  dy += f.paragraph(st.first_name + " " + st.last_name, 11, 20, 209 - dy, R, kTextWidthMm, 5);
  dy += f.paragraph("CNP: " + st.cnp, 10, 20, 203 - dy, R, kTextWidthMm, 5);
  dy += f.paragraph("Adresa: " + or_blank(home_address(st)), 10, 20, 197 - dy, R, kTextWidthMm, 5);
  dy += f.paragraph("Tel: " + st.phone, 10, 20, 191 - dy, R, kTextWidthMm, 5);
  heads(163 - dy);
  in_rows = true;

  float y = 153 - dy;
  int k = 1;
  for (const auto& item : d.line_items) {
    // The description column runs from x 30 to the quantity's at 120.
    auto lines = wrap_text(item.description, R, 10, 88);
    const std::string first = lines.empty() ? item.description : lines.front();
    const std::size_t more = lines.empty() ? 0 : lines.size() - 1;
    f.keep(y, more == 0 ? y : y - 7 - 6 * static_cast<float>(more - 1));
    f.text(std::to_string(k), 10, 22, y, R);
    f.text(first, 10, 30, y, R);
    f.text(std::to_string(item.quantity), 10, 122, y, R);
    f.text(amount_text(item.unit_price), 10, 135, y, R);
    amount(amount_text(item.total), 10, y, R);
    y -= 7;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      f.text(lines[i], 9, 30, y, R);
      y -= 6;
    }
    ++k;
  }

  in_rows = false;
  const bool discount = d.discount > 0;
  const float t = discount ? y - 36 : y - 29;
  f.keep(y - 2, t);
  f.line(20, y - 2, 190, y - 2);
  f.text("Subtotal:", 11, 135, y - 12, B);
  amount(amount_text(d.subtotal) + " RON", 11, y - 12, R);
  if (discount) {
    f.text("Discount:", 11, 135, y - 19, R);
    amount("-" + amount_text(d.discount) + " RON", 11, y - 19, R);
  }
  f.line(135, t + 8, 190, t + 8);
  f.text("TOTAL:", 12, 135, t, B);
  amount(amount_text(d.total) + " RON", 12, t, B);

  if (d.payment_schedule) {
    const auto plan = wrap_text(*d.payment_schedule, R, 10, 165);
    // The title and every line of the plan stay together.
    f.keep(t - 15, plan.empty() ? t - 15 : t - 22 - 6 * static_cast<float>(plan.size() - 1));
    f.text("Plan de plată:", 11, 20, t - 15, B);
    for (std::size_t i = 0; i < plan.size(); ++i) f.text(plan[i], 10, 25, t - 22 - 6 * static_cast<float>(i), R);
  }
  notice();
}

}  // namespace tarvelin::pdf
