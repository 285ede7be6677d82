// The request for admission to the driving-licence exam. The closing block (date and signature)
// follows the declaration 15 mm below its last line, on a further page when the page has no
// room left for it.
#include "pdf/documents.hpp"
#include "pdf/utils.hpp"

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
  draw_centred(c, "CERERE", 22, 232, B);
  draw_centred(c, "pentru susținerea " + exam, 12, 224, R);
  draw_centred(c, "în vederea obținerii permisului de conducere categoria " + d.category, 11, 216, R);
  c.draw_text("Subsemnatul/Subsemnata,", 11, 20, 196, B);
  c.draw_text("Nume și prenume: " + st.first_name + " " + st.last_name, 11, 20, 186, R);

  Flow f(c, 270, 12);
  float y = 178;
  if (st.father_initial) {
    f.text("Inițiala tatălui: " + *st.father_initial, 11, 20, 178, R);
    y = 170;
  }
  f.text("CNP: " + st.cnp, 11, 20, y, R);
  f.text("Născut/ă la data de: " + format_romanian_date(st.birth_date) + " în localitatea " + st.birth_place, 11, 20,
         y - 8, R);
  f.text("CI Seria " + st.id_series + " Nr. " + st.id_number, 11, 20, y - 16, R);
  f.text("Domiciliat/ă în: " + st.address + ", " + st.city + ", județul " + st.county, 10, 20, y - 24, R);
  f.text("Telefon: " + st.phone, 11, 20, y - 32, R);
  const float solicit = y - 47;
  f.keep(solicit, solicit - 10);
  f.text("Solicit:", 11, 20, solicit, B);
  const auto lines = wrap_text(request, 90);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    f.text(lines[k], 11, 25, solicit - 10 - 7 * static_cast<float>(k), R);
  }
  const float a = solicit - 20 - 7 * static_cast<float>(lines.size());
  f.keep(a, a - 22);
  f.text("Am absolvit cursurile la:", 11, 20, a, B);
  f.text(s.name, 11, 25, a - 8, R);
  f.text("Adresa: " + s.address, 10, 25, a - 15, R);
  f.text("Tel: " + s.phone + " | Email: " + s.email, 10, 25, a - 22, R);
  const float decl = a - 37;
  f.keep(decl, decl - 29);
  f.text("Declar pe propria răspundere că:", 11, 20, decl, B);
  f.text("• datele furnizate sunt corecte și complete;", 10, 25, decl - 8, R);
  f.text("• îndeplinesc condițiile legale pentru obținerea permisului de conducere;", 10, 25, decl - 15, R);
  f.text("• sunt apt/ă din punct de vedere medical pentru conducerea autovehiculelor;", 10, 25, decl - 22, R);
  f.text("• nu mi s-a retras permisul de conducere și nu am o interdicție de a conduce.", 10, 25, decl - 29, R);

  const float closing = decl - 29 - 15;
  f.keep(closing, closing - 10);
  f.text("Data: " + format_romanian_date(d.request_date), 10, 20, closing, R);
  f.text("Semnătura solicitantului:", 10, 120, closing, R);
  f.line(120, closing - 10, 190, closing - 10);
}

}  // namespace tarvelin::pdf
