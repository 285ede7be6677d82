#pragma once
// The content key of encrypted backups: Argon2id of the passphrase with a salt and the limits
// every file it seals names in its header. A back end that makes backups by itself keeps this
// key in <data-dir>/backup-key (0600), never the passphrase, so the passphrase a school may use
// elsewhere is stored nowhere.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "backup/format.hpp"

namespace tarvelin::backup {

struct BackupKey {
  std::string salt;  // crypto_pwhash_SALTBYTES bytes
  std::uint64_t ops = 0;
  std::uint64_t mem = 0;
  std::string key;  // crypto_secretstream_xchacha20poly1305_KEYBYTES bytes
};

// The limits the writer uses; a reader never spends more on a header's word (an altered file
// would otherwise ask for a gibibyte and sixteen passes per try).
std::uint64_t writer_ops_limit();
std::uint64_t writer_mem_limit();

[[nodiscard]] std::expected<BackupKey, BackupError> derive_backup_key(const std::string& passphrase);
// The key of a file's header from the passphrase (`key` of crypto_secretstream's size).
bool key_from_passphrase(unsigned char* key, const std::string& passphrase, const unsigned char* salt, std::uint64_t ops,
                         std::uint64_t mem);
// What the header keeps to tell a wrong key from a damaged file (32 bytes).
std::string key_check(const unsigned char* key);

std::string backup_key_text(const BackupKey& key);  // JSON, hexadecimal bytes
std::optional<BackupKey> backup_key_from_text(const std::string& text);

// The key the school's passphrase gave (backup-key of `data_dir`); nothing when no passphrase
// was ever set. A key that was set and cannot be read now is an error: a backup then fails
// rather than be written unencrypted.
[[nodiscard]] std::expected<std::optional<BackupKey>, BackupError> stored_backup_key(
    const std::filesystem::path& data_dir);
// Keeps `key` as the school's (and notes that one was set).
std::optional<std::string> store_backup_key(const std::filesystem::path& data_dir, const BackupKey& key);

inline constexpr const char* kUnreadableKey = "Cheia copiilor de siguranță nu poate fi citită; setați din nou parola.";

}  // namespace tarvelin::backup
