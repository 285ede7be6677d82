#pragma once
// Small helpers shared by the HTTP modules: query strings, JSON answers, time stamps.
#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "http/limits.hpp"
#include "http/types.hpp"

namespace tarvelin::http {

// Decodes %XX escapes; with plus_is_space, '+' becomes ' ' (form encoding of query strings).
// Malformed escapes are kept as they are.
using common::percent_decode;
// Percent-encodes everything but unreserved characters (RFC 3986), for URL fragments and queries.
std::string percent_encode(std::string_view in);

// "a=1&b=x+y" -> [("a","1"),("b","x y")], in order, repeated keys kept.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);
// First value of `key` in a query string, or nullopt.
std::optional<std::string> query_param(std::string_view query, std::string_view key);

Response json_response(int status, const nlohmann::json& body);

// False for a header name or value holding CR, LF or NUL: written out, such a text would end the
// header line and start another header (or the body) of its author's choosing.
bool header_text_sendable(std::string_view text);
// True when every header of the answer may be written as it is.
bool headers_sendable(const Headers& headers);
Response empty_response(int status);

// Parses a JSON object body (an empty body is {}); fails when the body is not a JSON object or
// is nested deeper than json_max_depth().
[[nodiscard]] std::expected<nlohmann::json, JsonFault> parse_json_object(std::string_view body);

// Whether a text is a UUID in its canonical form (8-4-4-4-12 hexadecimal digits).
bool is_uuid(std::string_view s);

// An instant as UTC ISO 8601 to the second ("2026-12-17T08:00:00Z").
std::string iso_utc(std::chrono::system_clock::time_point t);

// Current time in seconds since the epoch.
long long now_seconds();

}  // namespace tarvelin::http
