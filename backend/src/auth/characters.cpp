#include "auth/characters.hpp"

#include <cstdio>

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
  std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(c));
  return buf;
}

}  // namespace

std::span<const CharacterRange> character_ranges() { return kRanges; }

std::optional<CharacterKind> character_kind(char32_t c) {
  for (const auto& r : kRanges)
    if (c >= r.first && c <= r.last) return r.kind;
  return std::nullopt;
}

bool invisible(char32_t c) {
  auto k = character_kind(c);
  return k && *k != CharacterKind::dash;
}

std::optional<std::u32string> decode_utf8(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    char32_t c;
    std::size_t n;
    if (b < 0x80) { c = b; n = 1; }
    else if (b >= 0xC2 && b <= 0xDF) { c = b & 0x1F; n = 2; }
    else if (b >= 0xE0 && b <= 0xEF) { c = b & 0x0F; n = 3; }
    else if (b >= 0xF0 && b <= 0xF4) { c = b & 0x07; n = 4; }
    else return std::nullopt;
    if (i + n > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
      auto cont = static_cast<unsigned char>(s[i + k]);
      if ((cont & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (cont & 0x3F);
    }
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
      return std::nullopt;
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string shown_for_log(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // one code point at a time, so that a stray byte shows without hiding what follows it
    std::size_t n = 1;
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) n = 3;
    else if (b >= 0xF0 && b <= 0xF4) n = 4;
    auto one = decode_utf8(s.substr(i, n));
    if (!one || one->size() != 1) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "<0x%02X>", b);
      out += buf;
      i += 1;
      continue;
    }
    if (invisible((*one)[0])) out += code_point_label((*one)[0]);
    else out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::expected<bool, std::string> put_character_rules(db::Connection& conn) {
  auto present = conn.exec("select to_regprocedure('private.put_character_rules(jsonb)') is not null");
  if (!present) return std::unexpected(present.error().message);
  if (present->rows.empty() || present->rows[0][0] != "t") return false;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : kRanges)
    list.push_back({static_cast<std::uint32_t>(r.first), static_cast<std::uint32_t>(r.last), kind_name(r.kind)});
  auto put = conn.exec("select private.put_character_rules($1::jsonb)", {list.dump()});
  if (!put) return std::unexpected(put.error().message);
  return !put->rows.empty() && put->rows[0][0] == "t";
}

}  // namespace tarvelin::auth
