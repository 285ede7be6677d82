#pragma once
// The one list of characters that do not show, or show as a plain blank, and of the dashes that
// read as a hyphen (config/invisible-characters.json, compiled in). The sign-in service refuses
// an address with an invisible character; the database's address rule and invoice-number key are
// made from the same list when the back end starts (put_character_rules).
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/pg.hpp"

namespace tarvelin::auth {

enum class CharacterKind { control, space, format, dash };

struct CharacterRange {
  char32_t first;
  char32_t last;
  CharacterKind kind;
};

std::span<const CharacterRange> character_ranges();
std::optional<CharacterKind> character_kind(char32_t c);
// A control, space or format character.
bool invisible(char32_t c);

// The text with every invisible character written as <U+XXXX> (and a stray byte as <0xNN>), for
// a log line that names an address.
std::string shown_for_log(std::string_view s);

// Makes the database's rules from the list; true when they changed (the invoice-number index
// was then rebuilt). A database older than the rules' functions is left alone (false).
[[nodiscard]] std::expected<bool, std::string> put_character_rules(db::Connection& conn);

}  // namespace tarvelin::auth
