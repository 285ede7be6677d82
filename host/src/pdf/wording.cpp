/*
 * Turns raw student and county fields into the Romanian phrases the documents print: the
 * prefecture, a postal address, the identity document and dotted gaps for missing values. Two
 * notions of emptiness work together: is_blank knows Unicode white space, while trimmed strips
 * ASCII spaces from the ends. The county test for the capital is shared by the prefecture and the
 * address, so both treat its spellings alike.
 */
#include "pdf/wording.hpp"

#include "documents/utf8.hpp"

namespace tarvelin::pdf {

using documents::next_code_point;

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Works byte by byte, which cannot split a UTF-8 character because its multi-byte sequences
// contain no ASCII bytes. A no-break space at the ends is kept.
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
    // Resuming one byte after the start keeps the loop moving whatever the decoder did to `i`; the
    // undecodable byte adds nothing to `folded`.
    if (!next_code_point(county, i, c)) {
      i = at + 1;
      continue;
    }
    if (c == U'ș' || c == U'Ș' || c == U'ş' || c == U'Ş') folded += 's';
    else if (c < 0x80) folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    else folded.append(county.substr(at, i - at));
  }
  // The prefix is 11 bytes with its space, so "Municipiul București" folds to "municipiul
  // bucuresti" and leaves "bucuresti".
  if (folded.starts_with("municipiul ")) folded.erase(0, 11);
  return folded == "bucuresti";
}

bool blank(const std::string& s) { return is_blank(s); }

}  // namespace

// An empty text is blank, and an invalid byte makes a text not blank.
bool is_blank(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c;
    if (!next_code_point(utf8, i, c) || !is_white_space(c)) return false;
  }
  return true;
}

std::string prefecture_of(std::string_view county) {
  county = trimmed(county);
  if (county.empty()) return "Instituția Prefectului";
  if (is_bucharest(county)) return "Instituția Prefectului Municipiului București";
  return "Instituția Prefectului – Județul " + std::string(county);
}

// Empty parts bring no comma. "Str. Lungă 5", "Cluj-Napoca", "Cluj" gives "Str. Lungă 5,
// Cluj-Napoca, jud. Cluj"; for the capital the county part is dropped.
std::string address_line(std::string_view address, std::string_view city, std::string_view county) {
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

// The series is printed for identity cards alone. Without a usable series or number the result is
// empty, so the document's name never stands by itself.
std::string identity_document(const StudentInfo& s) {
  std::string name = "Act de identitate";
  bool with_series = false;
  if (s.id_document_type == "carte_identitate" || s.id_document_type.empty()) {
    name = "Carte de Identitate";
    with_series = true;
  } else if (s.id_document_type == "pasaport") {
    name = "Pașaport";
  } else if (s.id_document_type == "permis_sedere") {
    name = "Permis unic de ședere";
  } else if (s.id_document_type == "permis_studii") {
    name = "Permis unic de studii";
  }
  std::string parts;
  if (with_series && !blank(s.id_series)) parts += " seria " + s.id_series;
  if (!blank(s.id_number)) parts += " nr. " + s.id_number;
  return parts.empty() ? std::string() : name + parts;
}

// "Str. Lungă" with number "5" becomes "Str. Lungă, nr. 5"; a blank street leaves "nr. 5".
std::string home_address(const StudentInfo& s) {
  std::string street = blank(s.address) ? std::string() : s.address;
  if (s.address_number && !blank(*s.address_number)) street += (street.empty() ? "nr. " : ", nr. ") + *s.address_number;
  return address_line(street, s.city, s.county);
}

std::string or_blank(const std::string& value) {
  return blank(value) ? std::string("..............................") : value;
}

}  // namespace tarvelin::pdf
