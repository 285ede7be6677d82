#pragma once
// UTF-8 reading shared by the document code: one decoder, so blank tests and the lossy
// conversion of paths and converter output agree on what is valid.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvelin::documents {

// Decodes the sequence at `i` into `c` and moves past it. An invalid, overlong or surrogate
// sequence (or one cut short) gives false and moves past one byte.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& c);

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tarvelin::documents
