/*
 * Supplies the case-insensitive ordering behind the header multimap, the lookup of one header and
 * the ready-made JSON answer.
 */
#include "http/types.hpp"

#include <algorithm>
#include <cctype>

namespace tarvelin::http {

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  // The parameters are unsigned char because std::tolower is undefined for the negative values a
  // signed char gives above 127.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

std::string Request::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

Response Response::json(int status, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace("Content-Type", "application/json; charset=utf-8");
  r.body = std::move(body);
  return r;
}

}  // namespace tarvelin::http
