// The request for admission to the driving-licence exam. The closing block (date and signature)
// follows the declaration 12 mm below its last line, on a further page only when the page has no
// room left for it.
#include <algorithm>

#include "pdf/documents.hpp"
#include "pdf/utils.hpp"
#include "pdf/wording.hpp"

namespace tarvelin::pdf {

void draw_exam_request(const ExamRequestData& d, Canvas& c) {
  constexpr auto R = Font::Regular;
  constexpr auto B = Font::Bold;
  const auto& s = d.school;
  const auto& st = d.student;

  std::string exam = "EXAMEN";
  std::string request = "înscrierea la examen pentru obținerea permisului de conducere categoria " + d.category + ".";
  if (d.exam_type == "theory") {
    exam = "EXAMEN TEORIE";
    request = "înscrierea la examenul de verificare a cunoștințelor teoretice (probă scrisă) pentru obținerea "
              "permisului de conducere categoria " + d.category + ".";
  } else if (d.exam_type == "practical") {
    exam = "EXAMEN PRACTICĂ";
    request = "înscrierea la examenul de verificare a aptitudinilor practice (probă de traseu) pentru obținerea "
              "permisului de conducere categoria " + d.category + ".";
  }

  c.draw_text("Către:", 10, 120, 270, R);
  c.draw_text("Serviciul Public Comunitar Regim", 10, 120, 264, R);
  c.draw_text("Permise de Conducere și Înmatriculare", 10, 120, 258, R);
  c.draw_text("a Vehiculelor (SPCRPCIV)", 10, 120, 252, R);

  // From here on each line stands a fixed step below the last line of the one before, so that a
  // value long enough to wrap moves the rest down.
  Flow f(c, 270, 12);
  float y = 232;
  f.text("CERERE", 22, estimate_centered_x("CERERE", B, 22), y, B);
  y -= 8;
  y -= f.centred("pentru susținerea " + exam, 12, y, R, 6);
  y -= 8;
  y -= f.centred("în vederea obținerii permisului de conducere categoria " + d.category, 11, y, R, 6);
  y = std::min(y - 20, 196.0f);
  f.keep(y, y - 10);  // the lead-in with the line it introduces
  f.text("Subsemnatul/Subsemnata,", 11, 20, y, B);
  y -= 10;
  y -= f.paragraph("Nume și prenume: " + st.first_name + " " + st.last_name, 11, 20, y, R, kTextWidthMm, 6);
  if (st.father_initial) {
    y -= 8;
    y -= f.paragraph("Inițiala tatălui: " + *st.father_initial, 11, 20, y, R, kTextWidthMm, 6);
  }
  y -= 8;
  y -= f.paragraph("CNP: " + st.cnp, 11, 20, y, R, kTextWidthMm, 6);
  y -= 8;
  y -= f.paragraph("Născut/ă la data de: " + format_romanian_date(st.birth_date) + " în localitatea " + st.birth_place,
                   11, 20, y, R, kTextWidthMm, 6);
  y -= 8;
  y -= f.paragraph("Act de identitate: " + or_blank(identity_document(st)), 11, 20, y, R, kTextWidthMm, 6);
  y -= 8;
  y -= f.paragraph("Domiciliat/ă în: " + or_blank(home_address(st)), 10, 20, y, R, kTextWidthMm, 5);
  y -= 8;
  y -= f.paragraph("Telefon: " + st.phone, 11, 20, y, R, kTextWidthMm, 6);

  y -= 13;
  f.keep(y, y - 8);
  f.text("Solicit:", 11, 20, y, B);
  y -= 8;
  y -= f.paragraph(request, 11, 25, y, R, 165, 6);

  // The school's block stays whole, so that no label ends a page with its value on the next.
  y -= 12;
  auto extra = [](const std::string& text, float size, float step) {
    const auto n = wrap_text(text, Font::Regular, size, 165).size();
    return n > 1 ? step * static_cast<float>(n - 1) : 0.0f;
  };
  const std::string seat = "Adresa: " + s.address, contact = "Tel: " + s.phone + " | Email: " + s.email;
  f.keep(y, y - 19 - extra(s.name, 11, 6) - extra(seat, 10, 5) - extra(contact, 10, 5));
  f.text("Am absolvit cursurile la:", 11, 20, y, B);
  y -= 7;
  y -= f.paragraph(s.name, 11, 25, y, R, 165, 6);
  y -= 6;
  y -= f.paragraph(seat, 10, 25, y, R, 165, 5);
  y -= 6;
  y -= f.paragraph(contact, 10, 25, y, R, 165, 5);

  // The declaration, the date and the signature stay together: the signature never stands alone
  // on a page.
  y -= 12;
  f.keep(y, y - 25 - 12 - 10);
  f.text("Declar pe propria răspundere că:", 11, 20, y, B);
  f.text("• datele furnizate sunt corecte și complete;", 10, 25, y - 7, R);
  f.text("• îndeplinesc condițiile legale pentru obținerea permisului de conducere;", 10, 25, y - 13, R);
  f.text("• sunt apt/ă din punct de vedere medical pentru conducerea autovehiculelor;", 10, 25, y - 19, R);
  f.text("• nu mi s-a retras permisul de conducere și nu am o interdicție de a conduce.", 10, 25, y - 25, R);

  // The date and the signature 12 mm under the declaration, on page 1 whenever they fit there.
  const float closing = y - 25 - 12;
  f.text("Data: " + format_romanian_date(d.request_date), 10, 20, closing, R);
  f.text("Semnătura solicitantului:", 10, 120, closing, R);
  f.line(120, closing - 10, 190, closing - 10);
}

}  // namespace tarvelin::pdf
