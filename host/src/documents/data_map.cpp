#include "documents/data_map.hpp"
#include "documents/utf8.hpp"

#include <array>
#include <cstdint>
#include <ctime>
#include <utility>

namespace tarvelin::documents {

const std::string* DocumentDataMap::get(std::string_view key) const {
  auto it = entries.find(std::string(key));
  return it == entries.end() ? nullptr : &it->second.value;
}

std::string ymd_to_dmy(std::string_view text) {
  auto first = text.find('-');
  if (first == std::string_view::npos) return std::string(text);
  auto second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(second + 1)).append(".");
  out.append(text.substr(first + 1, second - first - 1)).append(".");
  out.append(text.substr(0, first));
  return out;
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c;
    if (!next_code_point(utf8, i, c) || !is_white_space(c)) return false;
  }
  return true;
}

std::vector<std::string> non_blank_parts(std::span<const OptText> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) {
    if (p && !is_blank(*p)) out.push_back(*p);
  }
  return out;
}

namespace {

std::string_view trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The capital, which is a municipality and no county: "București", "Bucuresti", "Municipiul
// București", in any case and with any form of "ș".
bool is_bucharest(std::string_view county) {
  county = trimmed(county);
  // Folded for the comparison: ASCII letters in lower case, every form of "ș" as "s".
  std::string folded;
  for (std::size_t i = 0; i < county.size();) {
    char32_t c;
    const std::size_t at = i;
    if (!next_code_point(county, i, c)) {
      i = at + 1;
      continue;
    }
    if (c == U'ș' || c == U'Ș' || c == U'ş' || c == U'Ş') folded += 's';
    else if (c < 0x80) folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    else folded.append(county.substr(at, i - at));
  }
  if (folded.starts_with("municipiul ")) folded.erase(0, 11);
  return folded == "bucuresti";
}

}  // namespace

std::string prefecture_of(std::string_view county) {
  county = trimmed(county);
  if (county.empty()) return "Instituția Prefectului";
  if (is_bucharest(county)) return "Instituția Prefectului Municipiului București";
  return "Instituția Prefectului – Județul " + std::string(county);
}

std::string school_kind_label(std::string_view name) {
  name = trimmed(name);
  // The first six letters folded: ASCII in lower case, every form of "ș" as "s"; then no
  // further letter or digit, so "Școlarizare Auto" keeps its label.
  std::string folded;
  std::size_t i = 0;
  while (i < name.size() && folded.size() < 6) {
    char32_t c;
    const std::size_t at = i;
    if (!next_code_point(name, i, c)) return "Școala de conducători auto";
    if (c == U'ș' || c == U'Ș' || c == U'ş' || c == U'Ş') folded += 's';
    else if (c < 0x80) folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    else folded.append(name.substr(at, i - at));
  }
  bool followed_by_word = false;
  if (i < name.size()) {
    char32_t c;
    std::size_t at = i;
    if (next_code_point(name, at, c)) {
      followed_by_word = (c >= 0x80 && !is_white_space(c)) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
  }
  return folded == "scoala" && !followed_by_word ? "" : "Școala de conducători auto";
}

std::string school_address_full(std::string_view address, std::string_view city, std::string_view county) {
  std::string out;
  auto add = [&](std::string_view part) {
    if (part.empty()) return;
    if (!out.empty()) out += ", ";
    out += part;
  };
  add(trimmed(address));
  add(trimmed(city));
  if (!trimmed(county).empty() && !is_bucharest(county)) add("jud. " + std::string(trimmed(county)));
  return out;
}

std::string_view cnp_county_name(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 48> table{{
      {"01", "Alba"},          {"02", "Arad"},
      {"03", "Argeș"},         {"04", "Bacău"},
      {"05", "Bihor"},         {"06", "Bistrița-Năsăud"},
      {"07", "Botoșani"},      {"08", "Brașov"},
      {"09", "Brăila"},        {"10", "Buzău"},
      {"11", "Caraș-Severin"}, {"12", "Cluj"},
      {"13", "Constanța"},     {"14", "Covasna"},
      {"15", "Dâmbovița"},     {"16", "Dolj"},
      {"17", "Galați"},        {"18", "Gorj"},
      {"19", "Harghita"},      {"20", "Hunedoara"},
      {"21", "Ialomița"},      {"22", "Iași"},
      {"23", "Ilfov"},         {"24", "Maramureș"},
      {"25", "Mehedinți"},     {"26", "Mureș"},
      {"27", "Neamț"},         {"28", "Olt"},
      {"29", "Prahova"},       {"30", "Satu Mare"},
      {"31", "Sălaj"},         {"32", "Sibiu"},
      {"33", "Suceava"},       {"34", "Teleorman"},
      {"35", "Timiș"},         {"36", "Tulcea"},
      {"37", "Vaslui"},        {"38", "Vâlcea"},
      {"39", "Vrancea"},       {"40", "București"},
      {"41", "București - Sector 1"}, {"42", "București - Sector 2"},
      {"43", "București - Sector 3"}, {"44", "București - Sector 4"},
      {"45", "București - Sector 5"}, {"46", "București - Sector 6"},
      {"51", "Călărași"},      {"52", "Giurgiu"},
  }};
  for (const auto& [c, name] : table) {
    if (c == code) return name;
  }
  return "Necunoscut";
}

namespace {

struct IdDocument {
  std::string_view type;
  std::string_view label;
  bool with_series;
};

constexpr std::array<IdDocument, 4> id_documents{{
    {"carte_identitate", "Carte de Identitate", true},
    {"pasaport", "Pașaport", false},
    {"permis_studii", "Permis unic de studii", false},
    {"permis_sedere", "Permis unic de ședere", false},
}};

// The keys set only from a filled-in field; build_data_map gives each of them the empty text
// when its field is empty.
constexpr std::string_view kTrainingKeys[] = {
    "training.theory_hours_held", "training.practical_hours_held", "file.psychological_date",
    "file.psychological_valid_until", "file.criminal_record_label", "file.criminal_record_date",
    "file.criminal_record_valid_until", "file.schooling_sheet_date", "exam.file_submitted_date",
    "exam.theory_date", "exam.practical_date",
};

constexpr std::string_view kOptionalKeys[] = {
    "student.previous_name", "student.father_initial", "student.father_name", "student.mother_name",
    "student.citizenship", "student.cnp", "student.cnp_digit_1", "student.cnp_digit_2", "student.cnp_digit_3",
    "student.cnp_digit_4", "student.cnp_digit_5", "student.cnp_digit_6", "student.cnp_digit_7", "student.cnp_digit_8",
    "student.cnp_digit_9", "student.cnp_digit_10", "student.cnp_digit_11", "student.cnp_digit_12",
    "student.cnp_digit_13", "student.birth_county", "student.birth_place", "student.birth_city", "student.sex_m",
    "student.sex_f", "student.gender", "student.gender_short", "student.birth_date", "student.birth_year",
    "student.birth_month", "student.birth_day", "student.birth_country", "student.email", "student.phone",
    "student.address", "student.address_number", "student.city", "student.county", "student.postal_code",
    "student.id_series", "student.id_number", "student.id_issued_by", "student.id_issue_date",
    "student.id_expiry_date", "student.emergency_contact_name", "student.emergency_contact_phone",
    "student.emergency_contact_relationship", "student.enrollment_date", "student.enrollment_number",
    "student.enrollment_number_suffix", "student.completion_date", "student.status", "student.category",
    "student.category_price", "student.category_practical_hours", "student.arr_registry", "student.series",
    "student.group", "student.medical_certificate_number", "student.medical_certificate_date",
    "student.medical_certificate_expiry", "student.medical_facility", "school.cui", "school.reg_com",
    "school.authorization_number", "school.director_name", "school.manager_name", "school.secretary_name",
    "invoice.number", "invoice.date", "invoice.total", "invoice.base_price", "invoice.discount",
    "invoice.installments_count",
};

std::string or_empty(const OptText& t) { return t ? *t : std::string(); }

bool given(const OptText& t) { return t && !t->empty(); }

// The second "/"-separated part of an enrolment number, or the whole number without "/".
std::string enrollment_suffix(std::string_view number) {
  auto slash = number.find('/');
  if (slash == std::string_view::npos) return std::string(number);
  auto rest = number.substr(slash + 1);
  return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace

DocumentDataMap build_data_map(const StudentData& s, const SchoolData& school, const InvoiceData* invoice,
                               const InstructorData* instructor, const ProfessorData* professor,
                               const VehicleData* vehicle, const VehicleData* trailer,
                               std::chrono::system_clock::time_point now) {
  DocumentDataMap m;
  // An optional field counts only when it holds text: null, a missing key and the empty text
  // all mean the school or the student has not filled it in.
  auto set_if = [&](const char* key, const OptText& value) {
    if (given(value)) m.set(key, *value);
  };
  auto set_date_if = [&](const char* key, const OptText& value) {
    if (given(value)) m.set(key, ymd_to_dmy(*value));
  };

  // Names.
  m.set("student.first_name", s.first_name);
  m.set("student.last_name", s.last_name);
  m.set("student.full_name", s.last_name + " " + s.first_name);
  set_if("student.previous_name", s.previous_name);
  m.set_markup("student.previous_name_section",
               given(s.previous_name) ? "Numele anterior <strong>" + html_escape(*s.previous_name) + "</strong>" : "");
  set_if("student.father_initial", s.father_initial);
  set_if("student.father_name", s.father_name);
  set_if("student.mother_name", s.mother_name);
  set_if("student.citizenship", s.citizenship);

  // CNP.
  const bool cnp_long_enough_for_county = given(s.cnp) && s.cnp->size() >= 9;
  if (given(s.cnp)) {
    const std::string& cnp = *s.cnp;
    m.set("student.cnp", cnp);
    for (std::size_t n = 1; n <= std::min<std::size_t>(13, cnp.size()); ++n) {
      m.set("student.cnp_digit_" + std::to_string(n), std::string(1, cnp[n - 1]));
    }
    if (cnp_long_enough_for_county) {
      std::string county(cnp_county_name(std::string_view(cnp).substr(7, 2)));
      m.set("student.birth_county", given(s.birth_county) ? *s.birth_county : county);
      std::string place = given(s.birth_place) ? *s.birth_place : county;
      m.set("student.birth_place", place);
      m.set("student.birth_city", place);
    }
    const char first = cnp[0];
    const bool male = first == '1' || first == '3' || first == '5' || first == '7';
    m.set("student.sex_m", male ? "X" : "");
    m.set("student.sex_f", male ? "" : "X");
    m.set("student.gender", male ? "Masculin" : "Feminin");
    m.set("student.gender_short", male ? "M" : "F");
    if (!given(s.birth_date) && cnp.size() >= 7) {
      std::string century = (first == '3' || first == '4') ? "18" : (first >= '5' && first <= '9') ? "20" : "19";
      m.set("student.birth_year", century + cnp.substr(1, 2));
      m.set("student.birth_month", cnp.substr(3, 2));
      m.set("student.birth_day", cnp.substr(5, 2));
    }
  }

  // Birth date and place.
  if (given(s.birth_date)) {
    m.set("student.birth_date", ymd_to_dmy(*s.birth_date));
    std::vector<std::string> parts;
    std::string_view rest = *s.birth_date;
    while (true) {
      auto dash = rest.find('-');
      parts.emplace_back(rest.substr(0, dash));
      if (dash == std::string_view::npos) break;
      rest.remove_prefix(dash + 1);
    }
    if (parts.size() == 3) {
      m.set("student.birth_year", parts[0]);
      m.set("student.birth_month", parts[1]);
      m.set("student.birth_day", parts[2]);
    }
  }
  set_if("student.birth_country", s.birth_country);
  if (!cnp_long_enough_for_county) {
    if (given(s.birth_place)) m.set("student.birth_place", *s.birth_place);
    if (given(s.birth_county)) {
      m.set("student.birth_county", *s.birth_county);
      m.set("student.birth_city", *s.birth_county);
    }
  }

  // Contact and address.
  set_if("student.email", s.email);
  set_if("student.phone", s.phone);
  set_if("student.address", s.address);
  set_if("student.address_number", s.address_number);
  set_if("student.city", s.city);
  set_if("student.county", s.county);
  set_if("student.postal_code", s.postal_code);
  {
    const OptText parts[] = {s.address, s.address_number, s.city, s.county, s.postal_code};
    std::string full;
    for (const auto& p : non_blank_parts(parts)) full += (full.empty() ? "" : ", ") + p;
    m.set("student.address_full", full);

    // The street is printed as typed: the student form asks for it with its kind ("Str.", "Bd.").
    static constexpr std::string_view labels[] = {"", "Nr. ", "Oraș ", "Jud./sector "};
    std::string labelled;
    for (std::size_t i = 0; i < 4; ++i) {
      if (!parts[i] || is_blank(*parts[i])) continue;
      if (!labelled.empty()) labelled += ", ";
      labelled.append(labels[i]).append("<strong>").append(html_escape(*parts[i])).append("</strong>");
    }
    m.set_markup("student.address_full_labels", labelled);
  }

  // Identity document.
  {
    const std::string type = given(s.id_document_type) ? *s.id_document_type : "carte_identitate";
    m.set("student.id_document_type", type);
    const IdDocument* doc = nullptr;
    for (const auto& d : id_documents) {
      if (d.type == type) doc = &d;
    }
    const std::string label(doc ? doc->label : "Act de identitate");
    m.set("student.id_document_label", label);
    set_if("student.id_series", s.id_series);
    set_if("student.id_number", s.id_number);
    // The document's line names only the parts filled in; with neither it is empty, and the
    // templates print a blank for it.
    std::string parts;
    if (doc && doc->with_series && !is_blank(or_empty(s.id_series))) parts += " seria " + *s.id_series;
    if (!is_blank(or_empty(s.id_number))) parts += " nr. " + *s.id_number;
    m.set("student.id_formatted", parts.empty() ? std::string() : label + parts);
    const bool ci = type == "carte_identitate";
    m.set("student.is_carte_identitate", ci ? "true" : "");
    m.set("student.is_not_carte_identitate", ci ? "" : "true");
    set_if("student.id_issued_by", s.id_issued_by);
    set_date_if("student.id_issue_date", s.id_issue_date);
    set_date_if("student.id_expiry_date", s.id_expiry_date);
  }

  // Emergency contact, enrolment, medical data.
  set_if("student.emergency_contact_name", s.emergency_contact_name);
  set_if("student.emergency_contact_phone", s.emergency_contact_phone);
  set_if("student.emergency_contact_relationship", s.emergency_contact_relationship);
  set_date_if("student.enrollment_date", s.enrollment_date);
  if (given(s.enrollment_number)) {
    m.set("student.enrollment_number", *s.enrollment_number);
    m.set("student.enrollment_number_suffix", enrollment_suffix(*s.enrollment_number));
  }
  set_date_if("student.completion_date", s.completion_date);
  set_if("student.status", s.status);
  set_if("student.category", s.category);
  m.set("student.category_code", or_empty(s.category_code));
  set_if("student.category_price", s.category_price);
  set_if("student.category_practical_hours", s.category_practical_hours);
  set_if("student.arr_registry", s.arr_registry);
  set_if("student.series", s.series);
  set_if("student.group", s.group);
  set_if("student.medical_certificate_number", s.medical_certificate_number);
  set_date_if("student.medical_certificate_date", s.medical_certificate_date);
  set_date_if("student.medical_certificate_expiry", s.medical_certificate_expiry);
  set_if("student.medical_facility", s.medical_facility);

  // School, staff, vehicles.
  m.set("school.name", school.name);
  m.set("school.address", school.address);
  m.set("school.city", school.city);
  m.set("school.county", school.county);
  m.set("school.prefecture", prefecture_of(school.county));
  m.set("school.kind_label", school_kind_label(school.name));
  m.set("school.address_full", school_address_full(school.address, school.city, school.county));
  m.set("school.phone", school.phone);
  m.set("school.email", school.email);
  set_if("school.cui", school.cui);
  set_if("school.reg_com", school.reg_com);
  set_if("school.authorization_number", school.authorization_number);
  set_if("school.director_name", school.director_name);
  set_if("school.manager_name", school.manager_name);
  set_if("school.secretary_name", school.secretary_name);

  auto field = [](const auto* record, auto member) { return record ? or_empty(record->*member) : std::string(); };
  m.set("school.instructor_name", field(instructor, &InstructorData::name));
  m.set("school.instructor_license", field(instructor, &InstructorData::license));
  m.set("school.instructor_license_date", ymd_to_dmy(field(instructor, &InstructorData::license_date)));
  m.set("vehicle.registration_number", field(vehicle, &VehicleData::registration_number));
  m.set("trailer.registration_number", field(trailer, &VehicleData::registration_number));
  m.set("school.professor_name", field(professor, &ProfessorData::name));
  m.set("school.professor_certificate_series", field(professor, &ProfessorData::certificate_series));
  m.set("school.professor_certificate_number", field(professor, &ProfessorData::certificate_number));
  m.set("school.professor_certificate_issue_date", ymd_to_dmy(field(professor, &ProfessorData::certificate_issue_date)));
  m.set("school.professor_certificate_expiry", ymd_to_dmy(field(professor, &ProfessorData::certificate_expiry)));

  // Invoice.
  if (invoice) {
    set_if("invoice.number", invoice->number);
    set_date_if("invoice.date", invoice->date);
    set_if("invoice.total", invoice->total);
    set_if("invoice.base_price", invoice->base_price);
    set_if("invoice.discount", invoice->discount);
    if (invoice->installments_count) m.set("invoice.installments_count", std::to_string(*invoice->installments_count));
  }

  // Current date, from one reading of the clock, in local time.
  {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char date[16];
    char year[8];
    std::strftime(date, sizeof date, "%d.%m.%Y", &local);
    std::strftime(year, sizeof year, "%Y", &local);
    m.set("current.date", date);
    m.set("current.year", year);
  }

  // Whatever the records leave unfilled prints empty, never as its placeholder.
  for (std::string_view key : kOptionalKeys) {
    if (!m.get(key)) m.set(std::string(key), "");
  }
  for (std::string_view key : kTrainingKeys) m.set(std::string(key), key == "file.criminal_record_label" ? "Cazier judiciar" : "");
  return m;
}

bool is_training_key(std::string_view key) {
  for (std::string_view k : kTrainingKeys) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace tarvelin::documents
