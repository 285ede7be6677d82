#pragma once
// The lines about the student that several built-in documents print, worded as the templates
// word them: only the parts filled in, no county for the capital, nothing left dangling.
#include "pdf/records.hpp"

#include <string>
#include <string_view>

namespace tarvelin::pdf {

// True when the text is empty or holds only Unicode white space.
bool is_blank(std::string_view utf8);

// The prefect's institution of a county as its forms head it: "Instituția Prefectului – Județul
// Cluj"; "Instituția Prefectului Municipiului București" for the capital, which is no county
// (written with or without diacritics, in any case, with or without "Municipiul"); the bare
// "Instituția Prefectului" for an empty county.
std::string prefecture_of(std::string_view county);

// A seat on one line: address, town and "jud. " with the county, each only when filled in, and
// no county for the capital, which has none ("Str. Mică 2, București").
std::string address_line(std::string_view address, std::string_view city, std::string_view county);

// "Carte de Identitate seria CJ nr. 123456", "Pașaport nr. 0815": the document's name with the
// series (for an identity card) and the number that are filled in; empty with neither.
std::string identity_document(const StudentInfo& s);

// The home on one line: street and number, town and "jud." with the county, each only when
// filled in, and no county for the capital ("Str. Mică 2, nr. 4, București").
std::string home_address(const StudentInfo& s);

// A value, or the dotted blank a form leaves for writing it in by hand.
std::string or_blank(const std::string& value);

}  // namespace tarvelin::pdf
