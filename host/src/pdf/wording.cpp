#include "pdf/wording.hpp"

#include "documents/data_map.hpp"

namespace tarvelin::pdf {

namespace {

bool blank(const std::string& s) { return documents::is_blank(s); }

}  // namespace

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

std::string home_address(const StudentInfo& s) {
  std::string street = blank(s.address) ? std::string() : s.address;
  if (s.address_number && !blank(*s.address_number)) street += (street.empty() ? "nr. " : ", nr. ") + *s.address_number;
  return documents::school_address_full(street, s.city, s.county);
}

std::string or_blank(const std::string& value) {
  return blank(value) ? std::string("..............................") : value;
}

}  // namespace tarvelin::pdf
