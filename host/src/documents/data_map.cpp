/*
 * Filters a request's text map down to the entries whose keys pass the placeholder test, and looks
 * values up in the result by key.
 */
#include "documents/data_map.hpp"

namespace tarvelin::documents {

const std::string* DocumentDataMap::get(std::string_view key) const {
  auto it = entries.find(std::string(key));
  return it == entries.end() ? nullptr : &it->second;
}

bool is_placeholder_key(std::string_view key) {
  if (key.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(key.front())) return false;
  // Dots may repeat or end a key, so "a..b" and "a." pass, while "1a" already failed above.
  for (char c : key) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.') return false;
  }
  return true;
}

DocumentDataMap data_map_of(const std::map<std::string, std::string>& request_map) {
  DocumentDataMap m;
  for (const auto& [key, value] : request_map) {
    if (is_placeholder_key(key)) m.entries.emplace(key, value);
  }
  return m;
}

}  // namespace tarvelin::documents
