#pragma once
// The document data map: placeholder key ("student.full_name") -> the text that replaces
// "{{student.full_name}}" in a template. Built once per document request from its records.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/text.hpp"
#include "documents/records.hpp"

namespace tarvelin::documents {

struct DocumentDataMap {
  struct Entry {
    std::string value;
    bool markup = false;  // built from already-escaped parts: inserted as it stands
  };
  std::unordered_map<std::string, Entry> entries;

  void set(std::string key, std::string value) { entries.insert_or_assign(std::move(key), Entry{std::move(value), false}); }
  void set_markup(std::string key, std::string value) { entries.insert_or_assign(std::move(key), Entry{std::move(value), true}); }
  // The value of a key, or nullptr when the key is not set.
  const std::string* get(std::string_view key) const;
};

// "2024-03-05" -> "05.03.2024": the part after the second "-", the middle, the first; a text
// with fewer than two "-" is returned unchanged.
std::string ymd_to_dmy(std::string_view text);

// True when the text is empty or holds only Unicode white space.
bool is_blank(std::string_view utf8);

// The present, non-blank entries in order, unchanged (not trimmed).
std::vector<std::string> non_blank_parts(std::span<const OptText> parts);

// The county of birth for the CNP's characters 8 and 9; "Necunoscut" for any other code.
std::string_view cnp_county_name(std::string_view code);

// The prefect's institution of the school's county as its forms head it: "Instituția
// Prefectului – Județul Cluj"; "Instituția Prefectului Municipiului București" for the capital,
// which is no county (written with or without diacritics, in any case, with or without
// "Municipiul"); the bare "Instituția Prefectului" for an empty county.
std::string prefecture_of(std::string_view county);

// The words that say what the school is, before its name: "Școala de conducători auto", or the
// empty text when the name begins with the word "Școala" itself (in any case, with or without
// the comma or the cedilla), so that such a name is not labelled twice.
std::string school_kind_label(std::string_view name);

// The school's seat on one line: address, town and "jud. " with the county, each only when
// filled in, and no county for the capital, which has none ("Str. Mică 2, București").
std::string school_address_full(std::string_view address, std::string_view city, std::string_view county);

// The training's keys (hours held, the file's dates, the exams' dates) that only the request's
// further fields fill: the records' map holds them blank, and the request's value replaces the blank.
bool is_training_key(std::string_view key);

// Five successive whole-text replacements: & < > " '.
using common::html_escape;

// `now` is read once by the caller and expressed in the local time zone here.
DocumentDataMap build_data_map(const StudentData& student, const SchoolData& school, const InvoiceData* invoice,
                               const InstructorData* instructor, const ProfessorData* professor,
                               const VehicleData* vehicle, const VehicleData* trailer,
                               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tarvelin::documents
