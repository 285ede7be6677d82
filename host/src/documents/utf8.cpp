/*
 * Copies well-formed sequences unchanged and writes U+FFFD for each rejected step; the loop needs
 * next_code_point to advance i on failure too.
 */
#include "documents/utf8.hpp"

#include "common/utf8.hpp"

namespace tarvelin::documents {

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    char32_t c;
    if (common::utf8::next_code_point(s, i, c)) {
      out.append(s.substr(start, i - start));
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

}  // namespace tarvelin::documents
