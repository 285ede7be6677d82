#include "auth/addresses.hpp"

#include <cctype>

#include "auth/characters.hpp"
#include "common/text.hpp"

namespace tarvelin::auth {

namespace {

// False for text that is not well-formed UTF-8 or that carries a character that does not show,
// or shows as a plain blank (the one list of characters.hpp): an address carrying one looks the
// same as the address without it, so it could pass for another account's.
bool visible_utf8(std::string_view s) {
  auto decoded = decode_utf8(s);
  if (!decoded) return false;
  for (char32_t c : *decoded)
    if (invisible(c)) return false;
  return true;
}

}  // namespace

std::optional<std::string> normalize_email(std::string_view email) {
  while (!email.empty() && std::isspace(static_cast<unsigned char>(email.front()))) email.remove_prefix(1);
  while (!email.empty() && std::isspace(static_cast<unsigned char>(email.back()))) email.remove_suffix(1);
  if (email.empty() || email.size() > 254) return std::nullopt;
  auto at = email.find('@');
  if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return std::nullopt;
  std::string_view domain = email.substr(at + 1);
  auto dot = domain.rfind('.');
  if (domain.empty() || dot == std::string_view::npos || dot == 0 || dot + 1 >= domain.size()) return std::nullopt;
  if (domain.find("..") != std::string_view::npos) return std::nullopt;
  for (unsigned char c : email)
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' || c == ';' ||
        c == ':' || c == '\\' || c == '"' || c == '[' || c == ']')
      return std::nullopt;
  if (!visible_utf8(email)) return std::nullopt;
  return std::string(email);
}

std::expected<std::optional<std::vector<db::Value>>, db::PgError> find_account(
    db::Connection& conn, std::string_view typed, const std::string& columns) {
  auto res = conn.exec("select " + columns + " from auth.users where lower(email) = lower($1)",
                       {std::string(common::trim(typed))});
  if (!res) return std::unexpected(res.error());
  if (res->rows.empty()) return std::nullopt;
  return std::move(res->rows[0]);
}

bool never_an_address(std::string_view typed) {
  return typed.size() > 254 || typed.find('\0') != std::string_view::npos || !decode_utf8(typed);
}

std::optional<AuthFailure> address_form_failure(std::string_view typed) {
  if (normalize_email(typed)) return std::nullopt;
  auto decoded = decode_utf8(common::trim(typed));
  if (decoded)
    for (char32_t c : *decoded)
      if (invisible(c)) return kHiddenCharacter;
  return kAddressForm;
}

}  // namespace tarvelin::auth
