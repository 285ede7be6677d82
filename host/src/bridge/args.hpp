#pragma once
// Readers of a command's named arguments. Every failure comes back as the complete text the page
// receives: "invalid args `{key}` for command `{command}`: {reason}", where the reason is one of
//   "command {command} missing required key {key}"      (absent key, or a payload that is no object)
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload"
//   "invalid type: null, expected a string"             (and the other decoding texts of record.hpp)
// A body reads its arguments in the table's order and returns the first failure unchanged.
#include "bridge/payload.hpp"
#include "bridge/record.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::bridge {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);

// The argument's JSON value; nullptr when the key is absent (or the payload is not an object);
// a failure (already wrapped) for a byte payload.
[[nodiscard]] std::expected<const nlohmann::json*, std::string> find_argument(const Payload& payload,
                                                                              std::string_view command,
                                                                              std::string_view key);

[[nodiscard]] std::expected<std::string, std::string> read_text(const Payload& payload, std::string_view command,
                                                                std::string_view key);

// Absent or null: no value.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_optional_text(const Payload& payload,
                                                                                        std::string_view command,
                                                                                        std::string_view key);

template <class R>
[[nodiscard]] std::expected<R, std::string> read_record(const Payload& payload, std::string_view command,
                                                        std::string_view key) {
  auto found = find_argument(payload, command, key);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == nullptr) return std::unexpected(invalid_args(key, command, missing_key_reason(command, key)));
  auto decoded = decode_record<R>(**found);
  if (!decoded) return std::unexpected(invalid_args(key, command, decoded.error()));
  return decoded;
}

}  // namespace tarvelin::bridge
