#pragma once
// The body of one call from the page: a parsed JSON value (the usual case, an object of named
// arguments) or raw bytes (a call made with a byte body; no application command expects one).
#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace tarvelin::bridge {

struct Payload {
  std::variant<nlohmann::json, std::string> value;

  bool is_bytes() const { return std::holds_alternative<std::string>(value); }
  // The JSON value, or nullptr for a byte payload.
  const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&value); }
};

}  // namespace tarvelin::bridge
