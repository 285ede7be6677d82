// The certificate of completed training.
#include "pdf/documents.hpp"
#include "pdf/utils.hpp"

namespace tarvelin::pdf {

void draw_certificate(const CertificateData& d, Canvas& c) {
  const auto& s = d.school;
  const auto& st = d.student;
  const std::string date = format_romanian_date(d.issue_date);
  draw_centred(c, s.name, 18, 270, Font::Bold);
  draw_centred(c, s.address + " | Tel: " + s.phone + " | Email: " + s.email, 9, 262, Font::Regular);
  draw_centred(c, "CUI: " + s.cui + " | Reg. Com.: " + s.reg_com, 9, 256, Font::Regular);
  draw_centred(c, "ADEVERINȚĂ", 22, 236, Font::Bold);
  draw_centred(c, "Nr. " + d.certificate_number + " din " + date, 11, 226, Font::Regular);
  c.draw_text("Subsemnatul/Subsemnata,", 11, 20, 201, Font::Regular);
  c.draw_text("reprezentant legal al " + s.name, 11, 20, 191, Font::Regular);
  c.draw_text("ADEVERESC CĂ:", 12, 20, 176, Font::Bold);
  c.draw_text("Domnul/Doamna " + st.first_name + " " + st.last_name, 11, 25, 161, Font::Regular);
  c.draw_text("CNP: " + st.cnp, 11, 25, 153, Font::Regular);
  c.draw_text("Domiciliat/ă în: " + st.address + ", " + st.city + ", " + st.county, 10, 25, 145, Font::Regular);
  c.draw_text("a absolvit cursurile de pregătire pentru obținerea permisului de conducere categoria " + d.category + ",",
              11, 20, 130, Font::Regular);
  c.draw_text("conform următorului program:", 11, 20, 122, Font::Regular);
  c.draw_text("• Pregătire teoretică: " + std::to_string(d.theory_hours_completed) + " ore", 11, 30, 110,
              Font::Regular);
  c.draw_text("• Pregătire practică: " + std::to_string(d.practical_hours_completed) + " ore", 11, 30, 102,
              Font::Regular);
  c.draw_text("Prezenta adeverință se eliberează pentru a-i servi la înscrierea la examenul", 11, 20, 87,
              Font::Regular);
  c.draw_text("de obținere a permisului de conducere.", 11, 20, 79, Font::Regular);
  // The closing row: 15 mm under the paragraph, its signature line well above the footer.
  constexpr float kRow = 64;
  c.draw_text("Data: " + date, 10, 20, kRow, Font::Regular);
  c.draw_text("Semnătura și ștampila:", 10, 120, kRow, Font::Regular);
  c.draw_line(120, kRow - 15, 190, kRow - 15);
  draw_centred(c, "Adeverința este valabilă numai cu semnătura și ștampila școlii de șoferi.", 8, 30, Font::Regular);
}

}  // namespace tarvelin::pdf
