#pragma once
// The lossy conversion of paths and converter output, by the strict decoder of common/utf8.hpp.
#include <string>
#include <string_view>

namespace tarvelin::documents {

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tarvelin::documents
