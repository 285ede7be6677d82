#pragma once
// E-mail addresses as the accounts hold them: the form a new address must have, and the account
// an address typed at sign-in or reset names.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/answers.hpp"
#include "db/pg.hpp"

namespace tarvelin::auth {

// The trimmed address when it has the form local@domain.tld and carries no invisible or format
// character (nor malformed UTF-8); nullopt otherwise. Its case is kept: an address is stored and
// looked up folded by PostgreSQL's lower() alone, so that every path (sign-up, sign-in, reset,
// user creation, the taken-address checks, the procedures) folds every letter the same way.
std::optional<std::string> normalize_email(std::string_view email);

// A sign-in whose address matches no account and could not be one: its form is refused, not the
// password.
inline const AuthFailure kHiddenCharacter{400, "validation_failed",
                                          "Adresa de email conține un caracter care nu se vede (de exemplu un "
                                          "spațiu de lățime zero). Scrieți adresa din nou, fără el."};
inline const AuthFailure kAddressForm{400, "validation_failed", "Adresa de email nu este validă."};

// Text that cannot be any stored address: not UTF-8, a NUL byte, longer than an address may be.
bool never_an_address(std::string_view typed);
// Why an address that matches no account is refused for its form, or nullopt when it has one.
std::optional<AuthFailure> address_form_failure(std::string_view typed);

// The account stored with the address typed at sign-in or reset (its `columns` of auth.users).
// An address taken before today's rule keeps signing in as it is stored; one the upgrade
// repaired signs in as it now shows.
[[nodiscard]] std::expected<std::optional<std::vector<db::Value>>, db::PgError> find_account(
    db::Connection& conn, std::string_view typed, const std::string& columns);

}  // namespace tarvelin::auth
