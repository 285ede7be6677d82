// The criminal-record consent form: a fixed form whose blanks are filled from the student's data.
#include <cstdio>
#include <vector>

#include "pdf/documents.hpp"
#include "pdf/utils.hpp"
#include "pdf/wording.hpp"

namespace tarvelin::pdf {

namespace {

constexpr std::string_view kBlank = "............";

// An empty and an absent value both print as the dotted blank; a value of spaces only is printed
// as it is.
std::string filled(const std::string& value) { return value.empty() ? std::string(kBlank) : value; }
std::string filled(const std::optional<std::string>& value) { return value ? filled(*value) : std::string(kBlank); }
std::string dots(const std::string& value) { return "..." + value + "..."; }

// Types are matched exactly, and any other value gets the general wording. Only the identity card
// prints a series, so id_series is ignored for the rest.
std::string id_phrase(const StudentInfo& s) {
  const std::string number = dots(filled(s.id_number));
  if (s.id_document_type == "carte_identitate") {
    return "Carte de Identitate seria " + dots(filled(s.id_series)) + " nr. " + number;
  }
  if (s.id_document_type == "pasaport") return "Pașaport nr. " + number;
  if (s.id_document_type == "permis_sedere") return "Permis unic de ședere nr. " + number;
  if (s.id_document_type == "permis_studii") return "Permis unic de studii nr. " + number;
  return "act de identitate nr. " + number;
}

}  // namespace

// Works out the values that need more than filling in, lists the form's lines in a table with
// their heights when nothing wraps, and then draws the table in order, lowering rows that stand
// under a wrapped one.
void draw_criminal_record_consent(const CriminalRecordConsentData& d, Canvas& c) {
  constexpr auto R = Font::Regular;
  constexpr auto B = Font::Bold;
  const auto& st = d.student;
  // The capitals are for the service's name; prefecture_of gets the county as stored. The
  // institution's name is cut by the byte length of its first word, 11 bytes for 10 letters as ț
  // takes two, so prefecture_of has to return text that begins with exactly that word.
  const std::string county = to_upper(d.county);
  // The service with its county, or bare when no county is known.
  // "din cadrul Instituției Prefectului – Județul Cluj": the institution's name in the genitive.
  const std::string institution = "Instituției" + prefecture_of(d.county).substr(std::string_view("Instituția").size());
  const std::string service = "S.P.C.R.P.C.I.V." + (is_blank(county) ? std::string() : " " + county);

  // All three parts stay blank together when birth_date does not parse; 7 March 1999 gives 1999,
  // 03 and 07.
  std::string year(kBlank), month(kBlank), day(kBlank);
  if (Date date{}; parse_date(st.birth_date, date)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d", date.year);
    year = buf;
    std::snprintf(buf, sizeof buf, "%02d", date.month);
    month = buf;
    std::snprintf(buf, sizeof buf, "%02d", date.day);
    day = buf;
  }

  // A row without the wraps flag goes out as one line with no check of its width, so text that
  // takes in a value of unknown length needs the flag.
  struct Row {
    float y, x;
    Font font;
    float size;
    std::string text;
    bool wraps = false;  // carries the student's values or the county, so can be long
  };
  // The order matters: a row can only be moved by rows listed before it, so a wrapping row has to
  // precede the lower ones. The heights need not fall throughout: the right-hand heading at 280
  // follows the left-hand one.
  const Row rows[] = {
      {280, 20, R, 9, "Ordin nr. 268/2010"},
      {275.5f, 20, R, 9, "Anexa nr. 2"},
      {269.5f, 20, R, 9, "ROMÂNIA"},
      {265, 20, R, 9, "MINISTERUL AFACERILOR INTERNE"},
      {260.5f, 20, R, 9, to_upper(prefecture_of(d.county)), true},
      {256, 20, R, 9, "Serviciul Public Comunitar Regim Permise"},
      {251.5f, 20, R, 9, "de Conducere și Înmatriculare a Vehiculelor"},
      {280, 140, R, 9, "Nr............................."},
      {275, 140, R, 9, "Data..........................."},
      {233.5f, 95, B, 14, "FORMULAR"},
      {227.5f, 48, R, 11, "privind exprimarea consimțământului / depunerea personală"},
      {222.5f, 70, R, 11, "a certificatului de cazier judiciar"},
      {210.5f, 20, R, 10,
       "Subsemnatul(a) (numele de familie), " + dots(filled(st.last_name)) + ", prenumele " +
           dots(filled(st.first_name)) + ",", true},
      {205, 20, R, 10,
       "numele anterior " + dots(filled(st.previous_name)) + ", fiul/fiica lui " + dots(filled(st.father_name)) +
           " și " + dots(filled(st.mother_name)) + ", născut(ă) în anul", true},
      {199.5f, 20, R, 10,
       dots(year) + ", luna " + dots(month) + ", ziua " + dots(day) + ", în " + dots(filled(st.birth_place)) +
           ", județul (sectorul) " + dots(filled(st.birth_county)) + ",", true},
      {194, 20, R, 10,
       "cu domiciliul în " + dots(filled(st.city)) + ", județul (sectorul) " + dots(filled(st.county)) + ", str. " +
           dots(filled(st.address)) + " nr. " + dots(filled(st.address_number)) + ", bl. " + dots(filled(st.bloc)) +
           ", ap.", true},
      {188.5f, 20, R, 10, dots(filled(st.apartament)) + ", posesor/posesoare al/a " + id_phrase(st) + ",", true},
      {183, 20, R, 10, "CNP " + dots(filled(st.cnp)), true},
      {171, 20, B, 11, "[X]"},
      {171, 28, R, 10, "Sunt de acord ca " + service + " să îmi prelucreze datele pentru obținerea", true},
      {166, 20, R, 10, "informațiilor din cazierul judiciar necesare la dosarul de examinare pentru obținerea"},
      {161, 20, R, 10, "permisului de conducere."},
      {156, 20, R, 10, "Declar pe propria răspundere că nu am avut și nici nu am folosit alte nume și date de"},
      {151, 20, R, 10, "identificare în afară de cele înscrise în prezenta cerere și îmi exprim acordul pentru"},
      {146, 20, R, 10, "prelucrarea datelor cu caracter personal."},
      {136, 20, B, 11, "[X]"},
      {136, 28, R, 10, "Depun personal certificatul de cazier judiciar necesar la dosarul de examinare pentru"},
      {131, 20, R, 10, "obținerea permisului de conducere."},
      {119, 20, R, 9,
       "S.P.C.R.P.C.I.V. din cadrul " + institution + ", înregistrat la", true},
      {114.5f, 20, R, 9, "Autoritatea Națională de Supraveghere a Prelucrării Datelor cu Caracter Personal cu nr."},
      {110, 20, R, 9, "3803, prelucrează date cu caracter personal furnizate de dumneavoastră prin mijloace"},
      {105.5f, 20, R, 9, "automatizate, cu privire la cazierul judiciar în scopul examinării pentru obținerea"},
      {101, 20, R, 9, "permisului de conducere."},
      {95, 20, R, 9, "    Informațiile înregistrate sunt destinate utilizării de către operator și sunt"},
      {90.5f, 20, R, 9, "comunicate numai destinatarilor legali."},
      {84.5f, 20, R, 9, "    Conform Regulamentului U.E. nr. 679 / 2016 și a Legii nr. 190/2018 pentru"},
      {80, 20, R, 9, "protecția persoanelor cu privire la prelucrarea datelor cu caracter personal și libera"},
      {75.5f, 20, R, 9, "circulație a acestor date, cu modificările și completările ulterioare, beneficiați de dreptul"},
      {71, 20, R, 9, "de acces, de intervenție asupra datelor și de dreptul de a nu fi supus unei decizii"},
      {66.5f, 20, R, 9, "individuale. Totodată, aveți dreptul să vă opuneți prelucrării datelor personale care vă"},
      {62, 20, R, 9, "privesc, în limitele prevăzute de Regulamentul U.E. nr. 679 / 2016 și a Legii nr. 190/2018,"},
      {57.5f, 20, R, 9, "cu modificările și completările ulterioare."},
      {42.5f, 20, R, 10, "        Data"},
      {42.5f, 140, R, 10, "Semnătura"},
      {32.5f, 25, R, 10, "............................."},
      {32.5f, 135, R, 10, "............................."},
      {25, 55, B, 8, "Atenție! CONFIDENȚIAL - DATE CU CARACTER PERSONAL"},
      {21, 52, R, 8, "conform prevederilor Regulamentului UE nr. 679 /2016 - M.M."},
  };
  // A row that is too long for the page wraps up to the right margin, a line per 0.55 of its size
  // in millimetres, and moves the rows below it down; the date, the signature and the note at the
  // foot stay together with the last paragraph above them, on a further page should the rows
  // have run that far.
  Flow f(c, 280, 12);
  struct Moved {
    float y, by;
  };
  std::vector<Moved> moved;
  for (const auto& row : rows) {
    // Only rows strictly higher in the table count, so the [X] and its sentence, both at 171, stay
    // level. If the row at 205 takes a second line, the one at 199.5 is drawn at 194.
    float shift = 0;
    for (const auto& m : moved) {
      if (m.y > row.y) shift += m.by;
    }
    const float y = row.y - shift;
    // The row is found by its opening words, four spaces included, so a change to its text has to
    // be made here too. No row from here on wraps, so shift also holds for the last row at 21.
    // With a shift of 11 that row would stand at 10, below the limit of 12, and the whole block
    // moves to a new page.
    if (row.text.starts_with("    Conform Regulamentului")) f.keep(y, 21 - shift);
    if (!row.wraps) {
      f.text(row.text, row.size, row.x, y, row.font);
      continue;
    }
    // From x 20 the width is 170 mm, from x 28 it is 162. At size 10 the step is 5.5 mm, the same
    // as between the rows of personal data.
    const float by = f.paragraph(row.text, row.size, row.x, y, row.font, 190 - row.x, row.size * 0.55f);
    // The table height is stored, not the shifted y, because later rows are compared by their
    // table heights.
    if (by > 0) moved.push_back({row.y, by});
  }
}

}  // namespace tarvelin::pdf
