// The certificate of completed training. Long values wrap within the page's margins and move
// what follows down.
#include "pdf/documents.hpp"
#include "pdf/utils.hpp"
#include "pdf/wording.hpp"

namespace tarvelin::pdf {

void draw_certificate(const CertificateData& d, Canvas& c) {
  constexpr auto R = Font::Regular;
  constexpr auto B = Font::Bold;
  const auto& s = d.school;
  const auto& st = d.student;
  const std::string date = format_romanian_date(d.issue_date);
  auto footer = [&c] {
    draw_centred(c, "Adeverința este valabilă numai cu semnătura și ștampila școlii de șoferi.", 8, 30, R);
  };
  Flow f(c, 270, 36);
  f.on_break(footer);
  // How far long values have moved the rest of the page down.
  float dy = draw_numbered_heading(f, s, "ADEVERINȚĂ", 22, 236, d.certificate_number, date);
  // Each lead-in stays with the first line it introduces.
  f.keep(201 - dy, 191 - dy);
  f.text("Subsemnatul/Subsemnata,", 11, 20, 201 - dy, R);
  dy += f.paragraph("reprezentant legal al " + s.name, 11, 20, 191 - dy, R, kTextWidthMm, 6);
  f.keep(176 - dy, 161 - dy);
  f.text("ADEVERESC CĂ:", 12, 20, 176 - dy, B);
  dy += f.paragraph("Domnul/Doamna " + st.first_name + " " + st.last_name, 11, 25, 161 - dy, R, 165, 6);
  dy += f.paragraph("CNP: " + st.cnp, 11, 25, 153 - dy, R, 165, 6);
  dy += f.paragraph("Domiciliat/ă în: " + or_blank(home_address(st)), 10, 25, 145 - dy, R, 165, 5);
  dy += f.paragraph(
      "a absolvit cursurile de pregătire pentru obținerea permisului de conducere categoria " + d.category + ",", 11,
      20, 130 - dy, R, kTextWidthMm, 6);
  f.keep(122 - dy, 102 - dy);
  f.text("conform următorului program:", 11, 20, 122 - dy, R);
  f.text("• Pregătire teoretică: " + std::to_string(d.theory_hours_completed) + " ore", 11, 30, 110 - dy, R);
  f.text("• Pregătire practică: " + std::to_string(d.practical_hours_completed) + " ore", 11, 30, 102 - dy, R);
  // The last sentence goes with the closing row, so the signature never stands alone on a page.
  f.keep(87 - dy, 64 - dy - 15);
  f.text("Prezenta adeverință se eliberează pentru a-i servi la înscrierea la examenul", 11, 20, 87 - dy, R);
  f.text("de obținere a permisului de conducere.", 11, 20, 79 - dy, R);
  // The closing row: 15 mm under the paragraph, its signature line well above the footer.
  const float row = 64 - dy;
  f.text("Data: " + date, 10, 20, row, R);
  f.text("Semnătura și ștampila:", 10, 120, row, R);
  f.line(120, row - 15, 190, row - 15);
  footer();
}

}  // namespace tarvelin::pdf
