/*
 * Hashes and checks passwords and draws random tokens through libsodium, where both password
 * functions first make sure that the library has started and refuse to go on otherwise.
 */
#include "auth/password.hpp"

#include <sodium.h>

#include <vector>

#include "auth/jwt.hpp"
#include "common/ignore.hpp"

namespace tarvelin::auth {

namespace {
bool sodium_ready() {
  // sodium_init answers 0 on the first start, 1 when already started and -1 on failure; the static
  // keeps that one result for the whole process.
  static const bool ok = sodium_init() >= 0;
  return ok;
}
}  // namespace

std::expected<std::string, std::string> hash_password(std::string_view password) {
  if (!sodium_ready()) return std::unexpected("libsodium could not start");
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::unexpected("password hashing ran out of memory");
  return std::string(out);
}

bool verify_password(std::string_view password, const std::string& stored_hash) {
  if (!sodium_ready()) return false;
  // STRBYTES counts the closing NUL, so a stored string of that length or more cannot be one that
  // hash_password produced.
  if (stored_hash.rfind("$argon2id$", 0) != 0 || stored_hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

std::string random_token(std::size_t bytes) {
  ignore_result(sodium_ready(), "randombytes starts itself, and aborts rather than answer weak bytes");
  std::vector<unsigned char> buf(bytes);
  randombytes_buf(buf.data(), buf.size());
  return base64url_encode(std::string_view(reinterpret_cast<char*>(buf.data()), buf.size()));
}

}  // namespace tarvelin::auth
