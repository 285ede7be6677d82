/*
 * Classifies code points against one compiled-in range table and hands the same table to the
 * database as JSON. shown_for_log() relies on invisible(), which relies on character_kind(), so a
 * log line labels the same characters that count as invisible elsewhere.
 */
#include "auth/characters.hpp"

#include <cstdio>

#include "common/utf8.hpp"

#include <nlohmann/json.hpp>

namespace tarvelin::auth {

namespace {

constexpr CharacterRange kRanges[] = {
#include "character_ranges.inc"
};

const char* kind_name(CharacterKind k) {
  switch (k) {
    case CharacterKind::control: return "control";
    case CharacterKind::space: return "space";
    case CharacterKind::format: return "format";
    case CharacterKind::dash: return "dash";
  }
  return "";
}

std::string code_point_label(char32_t c) {
  char buf[16];
  // Pads to at least four hex digits: 0xA0 becomes <U+00A0>, while 0x10FFFF keeps its six.
  std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(c));
  return buf;
}

}  // namespace

std::span<const CharacterRange> character_ranges() { return kRanges; }

std::optional<CharacterKind> character_kind(char32_t c) {
  // Both ends of a range belong to it, and the first range that holds `c` decides its kind.
  for (const auto& r : kRanges)
    if (c >= r.first && c <= r.last) return r.kind;
  return std::nullopt;
}

bool invisible(char32_t c) {
  auto k = character_kind(c);
  // A dash is in the table but shows on screen, so it does not count; nor does a character in no
  // range.
  return k && *k != CharacterKind::dash;
}

std::string shown_for_log(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // one code point at a time, so that a stray byte shows without hiding what follows it
    const std::size_t start = i;
    char32_t c;
    // The loop depends on this call moving `i` forward even when it fails, since neither branch
    // below does.
    if (!common::utf8::next_code_point(s, i, c)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "<0x%02X>", static_cast<unsigned char>(s[start]));
      out += buf;
      continue;
    }
    if (invisible(c)) out += code_point_label(c);
    else out.append(s.substr(start, i - start));
  }
  return out;
}

std::expected<bool, std::string> put_character_rules(db::Connection& conn) {
  auto present = conn.exec("select to_regprocedure('private.put_character_rules(jsonb)') is not null");
  if (!present) return std::unexpected(present.error().message);
  // to_regprocedure gives null for an unknown function instead of an error, so an older database
  // answers "f" here and is not reported as a failure.
  if (present->rows.empty() || present->rows[0][0] != "t") return false;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : kRanges)
    list.push_back({static_cast<std::uint32_t>(r.first), static_cast<std::uint32_t>(r.last), kind_name(r.kind)});
  auto put = conn.exec("select private.put_character_rules($1::jsonb)", {list.dump()});
  if (!put) return std::unexpected(put.error().message);
  return !put->rows.empty() && put->rows[0][0] == "t";
}

}  // namespace tarvelin::auth
