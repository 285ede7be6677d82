// The schooling contract. Its articles run longer than one page: the flow carries them on to a
// second page, keeping each article's title with its first clause and the signature block whole.
#include <algorithm>
#include <optional>

#include "pdf/documents.hpp"
#include "pdf/utils.hpp"
#include "pdf/wording.hpp"
#include "platform/platform.hpp"

namespace tarvelin::pdf {

namespace {

// The cached image's bytes, or nothing when there is none or it cannot be read.
std::optional<std::string> read_file(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return platform::read_file(*path);
}

}  // namespace

void draw_contract(const ContractData& d, Canvas& c) {
  const auto& s = d.school;
  const auto& st = d.student;
  constexpr auto R = Font::Regular;
  constexpr auto B = Font::Bold;

  constexpr float kWidth = 165;  // from x 25 to the right margin
  float y0 = 270;
  // The school's name starts under the logo, its capitals clear of the picture's lower edge.
  if (auto logo = read_file(s.logo_cached_path); logo && c.place_image(*logo, 92.3f, 244.6f)) y0 = 237;

  Flow f(c, 270, 15);
  // Heights below are given from the section's start (y0, a3, a8); a value long enough to wrap
  // lowers that start by its extra lines, moving everything after it down.
  auto centred = [&](const std::string& text, float size, float y, Font font, float step) {
    y0 -= f.centred(text, size, y, font, step);
  };
  // An article's title together with the line that follows it.
  auto title = [&](std::string_view text, float y, float next) {
    f.keep(y, next);
    f.text(text, 11, 20, y, B);
  };
  const std::string student_name = st.first_name + " " + st.last_name;
  const std::string date = format_romanian_date(d.contract_date);

  // Heading, parties, Art. 1.
  centred(s.name, 16, y0, B, 6.5f);
  centred(s.address + " | Tel: " + s.phone + " | Email: " + s.email, 8, y0 - 7, R, 4);
  centred("CUI: " + s.cui + " | Reg. Com.: " + s.reg_com, 8, y0 - 12, R, 4);
  centred("CONTRACT DE PRESTĂRI SERVICII", 16, y0 - 24, B, 6.5f);
  centred("pentru pregătirea în vederea obținerii permisului de conducere", 10, y0 - 31, R, 4.5f);
  centred("Nr. " + d.enrollment_number.value_or("_______") + " din " + date, 10, y0 - 41, R, 4.5f);
  title("Art. 1 - PĂRȚILE CONTRACTANTE", y0 - 53, y0 - 67);
  f.text("PRESTATOR:", 10, 20, y0 - 61, B);
  y0 -= f.paragraph(s.name, 10, 25, y0 - 67, R, kWidth, 4.5f);
  y0 -= f.paragraph("CUI: " + s.cui + ", Reg. Com.: " + s.reg_com, 9, 25, y0 - 72, R, kWidth, 4.5f);
  y0 -= f.paragraph("Sediul: " + s.address, 9, 25, y0 - 77, R, kWidth, 4.5f);
  y0 -= f.paragraph("Tel: " + s.phone + " | Email: " + s.email, 9, 25, y0 - 82, R, kWidth, 4.5f);
  f.keep(y0 - 92, y0 - 98);
  f.text("BENEFICIAR:", 10, 20, y0 - 92, B);
  y0 -= f.paragraph(student_name, 10, 25, y0 - 98, R, kWidth, 4.5f);
  y0 -= f.paragraph("CNP: " + st.cnp, 9, 25, y0 - 103, R, kWidth, 4.5f);
  const std::string identity = identity_document(st);
  y0 -= f.paragraph(identity.empty() ? "Act de identitate: " + or_blank("") : identity, 9, 25, y0 - 108, R, kWidth, 4.5f);
  y0 -= f.paragraph("Născut/ă la data de " + format_romanian_date(st.birth_date) + " în localitatea " + st.birth_place,
                    9, 25, y0 - 113, R, kWidth, 4.5f);
  y0 -= f.paragraph("Domiciliu: " + or_blank(home_address(st)), 9, 25, y0 - 118, R, kWidth, 4.5f);
  y0 -= f.paragraph("Tel: " + st.phone, 9, 25, y0 - 123, R, kWidth, 4.5f);

  // Art. 2.
  const auto object = wrap_text(
      "Prestatorul se obligă să furnizeze beneficiarului servicii de pregătire teoretică și practică pentru "
      "obținerea permisului de conducere categoria " +
          d.category + ", în conformitate cu legislația în vigoare și programele aprobate de autoritatea competentă.",
      R, 9, kWidth);
  title("Art. 2 - OBIECTUL CONTRACTULUI", y0 - 135, y0 - 143);
  for (std::size_t k = 0; k < object.size(); ++k) f.text(object[k], 9, 25, y0 - 143 - 5 * static_cast<float>(k), R);
  float a3 = y0 - 151 - 5 * static_cast<float>(object.size());

  // Art. 3 to Art. 7.
  title("Art. 3 - DURATA ȘI PROGRAMUL CURSULUI", a3, a3 - 8);
  f.text("3.1. Pregătirea teoretică: " + std::to_string(d.theory_hours) + " ore", 9, 25, a3 - 8, R);
  f.text("3.2. Pregătirea practică: " + std::to_string(d.practical_hours) + " ore", 9, 25, a3 - 13, R);
  f.text("3.3. Programul de desfășurare: conform orarului stabilit de școală.", 9, 25, a3 - 18, R);
  title("Art. 4 - PREȚUL ȘI MODALITATEA DE PLATĂ", a3 - 28, a3 - 36);
  f.text("4.1. Valoarea totală a serviciilor: " + amount_text_short(d.total_price) + " RON", 9, 25, a3 - 36, R);
  a3 -= f.paragraph("      În litere: " + amount_in_words(d.total_price), 9, 25, a3 - 41, R, kWidth, 5);
  a3 -= f.paragraph("4.2. Modalitate de plată: " + d.payment_terms, 9, 25, a3 - 46, R, kWidth, 5);
  f.text("4.3. Prețul include: cursuri teoretice, ore practice, taxele de școlarizare.", 9, 25, a3 - 51, R);
  f.text("4.4. Prețul NU include: taxele de examen, taxele medicale, taxele de eliberare permis.", 9, 25, a3 - 56, R);
  title("Art. 5 - DREPTURILE ȘI OBLIGAȚIILE PRESTATORULUI", a3 - 66, a3 - 74);
  f.text("5.1. Să asigure desfășurarea cursurilor conform programei în vigoare;", 9, 25, a3 - 74, R);
  f.text("5.2. Să pună la dispoziție instructori autorizați și vehicule corespunzătoare;", 9, 25, a3 - 79, R);
  f.text("5.3. Să emită documentele necesare pentru înscrierea la examen;", 9, 25, a3 - 84, R);
  f.text("5.4. Să respecte confidențialitatea datelor personale ale beneficiarului.", 9, 25, a3 - 89, R);
  title("Art. 6 - DREPTURILE ȘI OBLIGAȚIILE BENEFICIARULUI", a3 - 102, a3 - 110);
  f.text("6.1. Să participe la cursurile teoretice și practice;", 9, 25, a3 - 110, R);
  f.text("6.2. Să achite integral contravaloarea serviciilor conform art. 4;", 9, 25, a3 - 115, R);
  f.text("6.3. Să respecte regulamentul intern al școlii;", 9, 25, a3 - 120, R);
  f.text("6.4. Să prezinte documentele necesare la solicitarea prestatorului;", 9, 25, a3 - 125, R);
  f.text("6.5. Să informeze în scris școala în caz de renunțare la curs.", 9, 25, a3 - 130, R);
  const auto termination = wrap_text(
      "Contractul poate fi reziliat de comun acord sau în cazul neîndeplinirii obligațiilor contractuale. În caz de "
      "renunțare din partea beneficiarului, acesta va achita contravaloarea orelor consumate.",
      R, 9, kWidth);
  title("Art. 7 - REZILIEREA CONTRACTULUI", a3 - 143, a3 - 151);
  for (std::size_t k = 0; k < termination.size(); ++k) {
    f.text(termination[k], 9, 25, a3 - 151 - 5 * static_cast<float>(k), R);
  }
  const float a8 = a3 - 159 - 5 * static_cast<float>(termination.size());

  // Art. 8, the closing line and the signatures, which move together: the signatures never
  // stand alone on a page.
  // The names under the two parties wrap in their columns; the signature lines stand under the
  // longer of the two.
  const auto name_lines = std::max(wrap_text(s.name, R, 9, 95).size(), wrap_text(student_name, R, 9, 50).size());
  const float ys = a8 - 59 - 4 * static_cast<float>(name_lines > 1 ? name_lines - 1 : 0);
  title("Art. 8 - DISPOZIȚII FINALE", a8, ys - 5);
  f.text("Prezentul contract intră în vigoare la data semnării și își produce efectele până la", 9, 25, a8 - 8, R);
  f.text("finalizarea cursului sau până la rezilierea lui conform art. 7.", 9, 25, a8 - 13, R);
  f.text("Încheiat astăzi, " + date, 9, 20, a8 - 25, R);
  f.text("PRESTATOR", 10, 40, a8 - 40, B);
  f.text("BENEFICIAR", 10, 140, a8 - 40, B);
  f.paragraph(s.name, 9, 40, a8 - 47, R, 95, 4);
  f.paragraph(student_name, 9, 140, a8 - 47, R, 50, 4);
  if (auto sig = read_file(s.director_signature_cached_path)) f.image(*sig, 40, ys + 2);
  if (auto stamp = read_file(s.stamp_cached_path)) f.image(*stamp, 75, ys - 5);
  f.line(40, ys, 90, ys);
  f.line(140, ys, 190, ys);
  f.text("(semnătură și ștampilă)", 8, 40, ys - 3, R);
  f.text("(semnătură)", 8, 140, ys - 3, R);
}

}  // namespace tarvelin::pdf
