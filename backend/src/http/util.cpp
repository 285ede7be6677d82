/*
 * Turns raw query strings, JSON bodies and time points into values the HTTP modules work with, and
 * builds small answers from a status and a value. Query lookups go through the same splitting and
 * decoding as the full list, and JSON answers take their content type from Response::json. The
 * functions share no state of their own, so they can be called in any order.
 */
#include "http/util.hpp"

#include <chrono>
#include <ctime>

namespace tarvelin::http {

bool header_text_sendable(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
  // end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool headers_sendable(const Headers& headers) {
  for (const auto& [name, value] : headers)
    if (name.empty() || !header_text_sendable(name) || !header_text_sendable(value)) return false;
  return true;
}

std::string percent_encode(std::string_view in) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : in) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High half first: '/' is 0x2F, so 2 and 15 give "%2F". The unsigned c keeps both indexes
      // within 0 to 15.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Splits before decoding, so an encoded "%26" stays inside its value. "a&b=&&c=1=2" gives
// ("a",""), ("b","") and ("c","1=2"): empty parts are dropped and only the first '=' separates.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string key = percent_decode(part.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1), true);
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  for (auto& [k, v] : parse_query(query))
    if (k == key) return v;
  return std::nullopt;
}

Response json_response(int status, const nlohmann::json& body) {
  // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler would
  // throw here.
  return Response::json(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Response empty_response(int status) {
  Response r;
  r.status = status;
  return r;
}

std::expected<nlohmann::json, JsonFault> parse_json_object(std::string_view body) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return nlohmann::json::object();
  auto parsed = parse_json(body);
  if (parsed && !parsed->is_object()) return std::unexpected(JsonFault::Invalid);
  return parsed;
}

bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : common::hex_digit_value(s[i]) < 0) return false;
  }
  return true;
}

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string iso_utc(std::chrono::system_clock::time_point t) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace tarvelin::http
