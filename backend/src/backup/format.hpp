#pragma once
// The backup file: the whole database (a PostgreSQL custom-format dump, every schema, the
// sign-in accounts included) and the stored files, in one file "tarvelin-YYYY-MM-DD-HHMM.tbak".
//
//   "TARVBAK1", one byte: 0 readable, 2 encrypted (1: encrypted by an earlier release, without
//   the key check);
//   encrypted: the Argon2id salt (16 bytes), its ops and memory limits (8 bytes each, little
//   endian), a check of the key (32 bytes, BLAKE2b keyed with it; tells a wrong passphrase from
//   a damaged file) and the secret-stream header (24 bytes), then chunks [u32 length][sealed
//   bytes], the last one tagged final;
//   readable: the content, then the SHA-256 of every byte before it (32 bytes).
// The content is a row of sections [u8 'S'][u32 name length][name][u64 size][bytes] ended by
// one byte 'E'. The first section is "manifest.json" (program version, migrations applied, the
// time, each further part's size and SHA-256); then "database.dump" and one "files/<name>" per
// stored file. Nothing else of the installation is in it: the token secret and the service key
// stay behind (a restore makes new ones, users sign in again). A reader accepts a file only when
// its last byte and every checksum hold.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/util.hpp"

namespace tarvelin::backup {

// Why a backup or restore could not be done: `message` is the Romanian text shown to the user (the
// window, the status file); `details` the cause as the database or the system told it, for the
// log alone.
struct BackupError {
  enum class Kind { Failed, WrongPassphrase, NeedsPassphrase, Damaged, NewerRelease, Refused };
  Kind kind = Kind::Failed;
  std::string message;
  std::string details = {};
};
inline BackupError failed(std::string message, std::string details = {}) {
  return {BackupError::Kind::Failed, std::move(message), std::move(details)};
}
// The message, then its details where there are any: for the log and the command line.
std::string with_details(const BackupError& e);
BackupError damaged(std::string why = {});

struct BackupPart {
  std::uint64_t size = 0;
  std::string sha256;
};

struct BackupManifest {
  std::string program_version;
  std::vector<std::string> migrations;  // "platform/010_roles.sql", "migrations/0001_tables.sql", ...
  std::string created_at;               // ISO 8601, UTC
  std::string local_stamp;              // "2026-12-16 07:00", the school's time (Europe/Bucharest)
  std::map<std::string, BackupPart> parts;
  // Whose data it is: {"schools": [{"id", "name"}], "installation": {"id", "host"}} (null in a
  // backup of an earlier release).
  nlohmann::json origin;
  bool encrypted = false;
};

// The manifest as its section holds it, and back.
std::string manifest_text(const BackupManifest& manifest);
[[nodiscard]] std::expected<BackupManifest, BackupError> manifest_of_text(const std::string& text);

// Called as the work advances: a percentage (0..100) and the step's Romanian name.
using BackupProgress = std::function<void(int percent, const std::string& step)>;

struct BackupKey;

std::string program_version();
// Lower-case hexadecimal of `n` bytes.
std::string to_hex(const unsigned char* p, std::size_t n);
using http::iso_utc;

// The SHA-256 (hexadecimal) and size of a file.
[[nodiscard]] std::expected<std::string, BackupError> file_sha256(const std::filesystem::path& file,
                                                                  std::uint64_t& size);

// Writes a whole backup file (which must not exist) from `manifest` and its parts (name, file),
// sealed with `key` when there is one; synced before it answers. Answers its size. `stop` ends
// the work between two chunks.
[[nodiscard]] std::expected<std::uint64_t, BackupError> write_backup(
    const std::filesystem::path& file, const BackupKey* key, const BackupManifest& manifest,
    const std::vector<std::pair<std::string, std::filesystem::path>>& parts, const BackupProgress& progress = {},
    std::stop_token stop = {});

// Reads the whole file and checks it. With `extract_to` (an empty folder) the parts are written
// there as they are read ("database.dump", "files/..."); without it they are only checked.
[[nodiscard]] std::expected<BackupManifest, BackupError> read_backup(
    const std::filesystem::path& file, const std::string& passphrase,
    const std::optional<std::filesystem::path>& extract_to = {}, const BackupProgress& progress = {},
    const BackupKey* key = nullptr);

// The manifest only (the first section), for a confirmation; the rest is not checked.
[[nodiscard]] std::expected<BackupManifest, BackupError> peek_backup(const std::filesystem::path& file,
                                                                     const std::string& passphrase);

// Whether the file is encrypted (reads its first bytes), or an error when it is no backup.
[[nodiscard]] std::expected<bool, BackupError> backup_is_encrypted(const std::filesystem::path& file);

// The migrations of `sql_dir` ("platform/..." and "migrations/..."), in the order they apply.
std::vector<std::string> known_migrations(const std::filesystem::path& sql_dir);

// Why this program cannot restore a backup with `manifest` (one made by a newer release: a
// migration it does not know), or nothing.
std::optional<BackupError> refuse_newer(const BackupManifest& manifest, const std::filesystem::path& sql_dir);

}  // namespace tarvelin::backup
