#pragma once
// Password hashing with argon2id (libsodium's crypto_pwhash_str, PHC string format).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tarvelin::auth {

// The shortest password a school member (and the backups' passphrase) may have, and the message
// that says so, both from config/passwords.json, which the interface reads too:
// kMinPasswordChars, kPasswordTooShort.
#include "password_rule.inc"

// Hashes with argon2id at libsodium's interactive limits.
[[nodiscard]] std::expected<std::string, std::string> hash_password(std::string_view password);
// True when `password` matches the stored PHC string. A malformed or foreign hash never matches.
bool verify_password(std::string_view password, const std::string& stored_hash);

// Random bytes as URL-safe text (for refresh and recovery tokens, secrets).
std::string random_token(std::size_t bytes = 32);

}  // namespace tarvelin::auth
