/*
 * Finds a named argument in a command's payload and converts it to text, or builds the complete
 * failure message for the page. The readers all go through find_argument, which separates a byte
 * payload (failure) from an absent key (nullptr), and each reader decides what absence means.
 */
#include "bridge/args.hpp"

namespace tarvelin::bridge {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out.append(command).append(" missing required key ").append(key);
  return out;
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out.append(command).append(" expected a value for key ").append(key).append(" but the IPC call used a bytes payload");
  return out;
}

// The returned pointer refers into payload, which must outlive its use.
std::expected<const nlohmann::json*, std::string> find_argument(const Payload& payload, std::string_view command,
                                                                std::string_view key) {
  const nlohmann::json* json = payload.json();
  if (json == nullptr) return std::unexpected(invalid_args(key, command, bytes_payload_reason(command, key)));
  // An array or a bare value has no named keys, so it counts as the key being absent.
  if (!json->is_object()) return nullptr;
  const auto it = json->find(std::string(key));
  if (it == json->end()) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> read_text(const Payload& payload, std::string_view command,
                                                  std::string_view key) {
  auto found = find_argument(payload, command, key);
  // This text is already wrapped by find_argument; wrapping it again would repeat the "invalid
  // args" prefix.
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json* v = *found;
  if (v == nullptr) return std::unexpected(invalid_args(key, command, missing_key_reason(command, key)));
  // A null is present but no string, so it fails here with a type reason, not as a missing key.
  if (!v->is_string()) return std::unexpected(invalid_args(key, command, invalid_type(*v, "a string")));
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_optional_text(const Payload& payload,
                                                                          std::string_view command,
                                                                          std::string_view key) {
  auto found = find_argument(payload, command, key);
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json* v = *found;
  // Absence and null both give an empty optional inside a success; a number such as 5 is still a
  // failure.
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(invalid_args(key, command, invalid_type(*v, "a string")));
  return std::optional<std::string>{v->get<std::string>()};
}

}  // namespace tarvelin::bridge
