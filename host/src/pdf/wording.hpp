#pragma once
// The lines about the student that several built-in documents print, worded as the templates
// word them: only the parts filled in, no county for the capital, nothing left dangling.
#include "pdf/records.hpp"

#include <string>

namespace tarvelin::pdf {

// "Carte de Identitate seria CJ nr. 123456", "Pașaport nr. 0815": the document's name with the
// series (for an identity card) and the number that are filled in; empty with neither.
std::string identity_document(const StudentInfo& s);

// The home on one line: street and number, town and "jud." with the county, each only when
// filled in, and no county for the capital ("Str. Mică 2, nr. 4, București").
std::string home_address(const StudentInfo& s);

// A value, or the dotted blank a form leaves for writing it in by hand.
std::string or_blank(const std::string& value);

}  // namespace tarvelin::pdf
