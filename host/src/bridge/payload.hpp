#pragma once
// The body of one call from the page: a parsed JSON value (the usual case, an object of named
// arguments) or raw bytes (a call made with a byte body; no application command expects one).
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace tarvelin::bridge {

// The deepest nesting of arrays and objects a call's arguments may have (the interface sends at
// most 5). Values past it are never built: copying or serialising one recurses once per level.
inline constexpr int kMaxPayloadDepth = 64;

struct Payload {
  Payload(std::variant<nlohmann::json, std::string> v = {}, std::string why = {})
      : value(std::move(v)), refusal(std::move(why)) {}

  std::variant<nlohmann::json, std::string> value;
  // Why the page's JSON was refused (too deeply nested); the bridge answers the call with
  // "invalid args for command `{cmd}`: {refusal}" once it has passed its key and permission checks.
  std::string refusal;

  bool is_bytes() const { return std::holds_alternative<std::string>(value); }
  // The JSON value, or nullptr for a byte payload.
  const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&value); }
};

// The payload for the JSON text the page sent: its value, null for text that is not JSON, or a
// refusal for a value nested deeper than `max_depth`.
Payload payload_from_json(std::string_view text, int max_depth = kMaxPayloadDepth);

}  // namespace tarvelin::bridge
