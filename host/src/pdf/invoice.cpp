// The invoice. Rows that do not fit above the legal notice go on, with the totals and the payment
// plan, on a further page; every page carries the notice at its foot.
#include "pdf/documents.hpp"
#include "pdf/utils.hpp"

namespace tarvelin::pdf {

void draw_invoice(const InvoicePdfData& d, Canvas& c) {
  constexpr auto R = Font::Regular;
  constexpr auto B = Font::Bold;
  const auto& s = d.school;
  const auto& st = d.student;

  c.draw_text("FACTURĂ", 20, 130, 270, B);
  c.draw_text("Nr. " + d.invoice_number, 11, 130, 262, R);
  c.draw_text("Data: " + format_romanian_date(d.invoice_date), 11, 130, 256, R);
  c.draw_text("FURNIZOR:", 12, 20, 270, B);
  c.draw_text(s.name, 11, 20, 262, R);
  c.draw_text("CUI: " + s.cui, 10, 20, 256, R);
  c.draw_text("Reg. Com.: " + s.reg_com, 10, 20, 250, R);
  c.draw_text("Adresa: " + s.address, 10, 20, 244, R);
  c.draw_text("Tel: " + s.phone, 10, 20, 238, R);
  c.draw_text("Email: " + s.email, 10, 20, 232, R);
  c.draw_text("CUMPĂRĂTOR:", 12, 20, 217, B);
  c.draw_text(st.first_name + " " + st.last_name, 11, 20, 209, R);
  c.draw_text("CNP: " + st.cnp, 10, 20, 203, R);
  c.draw_text("Adresa: " + st.address + ", " + st.city + ", " + st.county, 10, 20, 197, R);
  c.draw_text("Tel: " + st.phone, 10, 20, 191, R);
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
  heads(163);

  auto notice = [&c] {
    c.draw_line(20, 40, 190, 40);
    const auto lines = wrap_text(
        "Factura este emisă în conformitate cu legislația în vigoare. Documentul nu necesită semnătură și ștampilă "
        "pentru a fi valid conform Legii nr. 227/2015 privind Codul fiscal.",
        100);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      draw_centred(c, lines[k], 8, 34 - 4 * static_cast<float>(k), Font::Regular);
    }
  };
  // A further page opens with the column heads again when the rows go on there.
  constexpr float kHeadsOnNextPage = 270;
  Flow f(c, kHeadsOnNextPage - 10, 46);
  f.on_break(notice);
  bool in_rows = true;
  f.on_new_page([&] {
    if (in_rows) heads(kHeadsOnNextPage);
  });

  float y = 153;
  int k = 1;
  for (const auto& item : d.line_items) {
    auto lines = wrap_text(item.description, 50);
    const std::string first = lines.empty() ? item.description : lines.front();
    const std::size_t more = lines.empty() ? 0 : lines.size() - 1;
    f.keep(y, more == 0 ? y : y - 7 - 6 * static_cast<float>(more - 1));
    f.text(std::to_string(k), 10, 22, y, R);
    f.text(first, 10, 30, y, R);
    f.text(std::to_string(item.quantity), 10, 122, y, R);
    f.text(fixed2(item.unit_price), 10, 135, y, R);
    f.text(fixed2(item.total), 10, 165, y, R);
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
  f.text(fixed2(d.subtotal) + " RON", 11, 165, y - 12, R);
  if (discount) {
    f.text("Discount:", 11, 135, y - 19, R);
    f.text("-" + fixed2(d.discount) + " RON", 11, 165, y - 19, R);
  }
  f.line(135, t + 8, 190, t + 8);
  f.text("TOTAL:", 12, 135, t, B);
  f.text(fixed2(d.total) + " RON", 12, 165, t, B);

  if (d.payment_schedule) {
    const auto plan = wrap_text(*d.payment_schedule, 90);
    f.keep(t - 15, plan.empty() ? t - 15 : t - 22);
    f.text("Plan de plată:", 11, 20, t - 15, B);
    for (std::size_t i = 0; i < plan.size(); ++i) f.text(plan[i], 10, 25, t - 22 - 6 * static_cast<float>(i), R);
  }
  notice();
}

}  // namespace tarvelin::pdf
