/*
 * Derives the key that seals backups from a passphrase and carries it to disk and back as JSON
 * text. Derivation joins a fresh random salt with the writer's limits, and the salt and limits
 * travel with the key from then on. Storing writes the key file first and a marker file second;
 * loading looks at both, so that a key never set and a key gone missing give different answers.
 */
#include "backup/key.hpp"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "backup/files.hpp"

namespace tarvelin::backup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string hex(const std::string& b) { return to_hex(reinterpret_cast<const unsigned char*>(b.data()), b.size()); }

// Written beside the key when a passphrase is set: a key missing later is then an error too.
fs::path key_set_note(const fs::path& data_dir) { return data_dir / "backup-key.set"; }

}  // namespace

std::uint64_t writer_ops_limit() { return crypto_pwhash_OPSLIMIT_MODERATE; }
std::uint64_t writer_mem_limit() { return crypto_pwhash_MEMLIMIT_MODERATE; }

bool key_from_passphrase(unsigned char* key, const std::string& passphrase, const unsigned char* salt, std::uint64_t ops,
                         std::uint64_t mem) {
  return crypto_pwhash(key, crypto_secretstream_xchacha20poly1305_KEYBYTES, passphrase.data(), passphrase.size(), salt,
                       ops, static_cast<std::size_t>(mem), crypto_pwhash_ALG_ARGON2ID13) == 0;
}

// A keyed hash over a fixed label, so equal keys give equal bytes. Changing the label, or counting
// its closing zero byte, would change the value for every key and no longer match the ones already
// kept.
std::string key_check(const unsigned char* key) {
  static const char label[] = "tarvelin backup key check";
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(label), sizeof label - 1, key,
                     crypto_secretstream_xchacha20poly1305_KEYBYTES);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::expected<BackupKey, BackupError> derive_backup_key(const std::string& passphrase) {
  if (sodium_init() < 0) return std::unexpected(failed("Criptarea nu poate porni."));
  BackupKey k;
  k.salt.resize(crypto_pwhash_SALTBYTES);
  // With a random salt, the same passphrase gives a different key at each call, so the key can
  // only be derived again with this salt and these limits.
  randombytes_buf(k.salt.data(), k.salt.size());
  k.ops = writer_ops_limit();
  k.mem = writer_mem_limit();
  k.key.resize(crypto_secretstream_xchacha20poly1305_KEYBYTES);
  if (!key_from_passphrase(reinterpret_cast<unsigned char*>(k.key.data()), passphrase,
                           reinterpret_cast<const unsigned char*>(k.salt.data()), k.ops, k.mem))
    return std::unexpected(failed("Cheia nu a putut fi calculată din parolă (memorie insuficientă)."));
  return k;
}

std::string backup_key_text(const BackupKey& key) {
  return json{{"salt", hex(key.salt)}, {"ops", key.ops}, {"mem", key.mem}, {"key", hex(key.key)}}.dump();
}

std::optional<BackupKey> backup_key_from_text(const std::string& text) {
  // The last argument turns parse exceptions off: broken text gives a discarded value, which the
  // object test below refuses.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  // Each pair of digits becomes one byte: "0aff" gives 0x0a and 0xff. An odd length, or a pair
  // strtoul does not consume to its end, gives nothing.
  auto unhex = [](const std::string& s) -> std::optional<std::string> {
    if (s.size() % 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 2) {
      char* end = nullptr;
      std::string byte = s.substr(i, 2);
      auto v = std::strtoul(byte.c_str(), &end, 16);
      if (!end || *end) return std::nullopt;
      out.push_back(static_cast<char>(v));
    }
    return out;
  };
  try {
    auto salt = unhex(j.at("salt").get<std::string>());
    auto key = unhex(j.at("key").get<std::string>());
    // The lengths are checked here because the key functions take bare pointers and would read
    // past the end of a shorter string.
    if (!salt || !key || salt->size() != crypto_pwhash_SALTBYTES || key->size() != crypto_secretstream_xchacha20poly1305_KEYBYTES)
      return std::nullopt;
    return BackupKey{*salt, j.at("ops").get<std::uint64_t>(), j.at("mem").get<std::uint64_t>(), *key};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::expected<std::optional<BackupKey>, BackupError> stored_backup_key(const fs::path& data_dir) {
  std::error_code ec;
  bool was_set = fs::exists(key_set_note(data_dir), ec);
  std::ifstream in(data_dir / "backup-key", std::ios::binary);
  if (!in) {
    // Nothing is answered only when both the marker and the key file are absent. A marker without
    // a key, or a key file that exists but does not open, is an error.
    if (!was_set && !fs::exists(data_dir / "backup-key", ec)) return std::optional<BackupKey>{};
    return std::unexpected(failed(kUnreadableKey));
  }
  std::stringstream ss;
  ss << in.rdbuf();
  auto key = backup_key_from_text(ss.str());
  if (!key || in.bad()) return std::unexpected(failed(kUnreadableKey));
  return key;
}

std::optional<std::string> store_backup_key(const fs::path& data_dir, const BackupKey& key) {
  // The key goes first: if the marker then fails, the stored key can still be loaded. In the other
  // order, a failure in between would leave a marker without its key, which loads as an error.
  if (auto problem = write_file_durably(data_dir / "backup-key", backup_key_text(key))) return problem;
  return write_file_durably(key_set_note(data_dir), "1\n");
}

}  // namespace tarvelin::backup
