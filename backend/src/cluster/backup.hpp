#pragma once
// Backups of a school's data: the whole database (a PostgreSQL custom-format dump, every schema,
// the sign-in accounts included) and the stored files, in one file "tarvelin-YYYY-MM-DD-HHMM.tbak".
//
// The file:
//   "TARVBAK1", one byte 0 (readable) or 1 (encrypted),
//   encrypted: the Argon2id salt (16 bytes), its ops and memory limits (8 bytes each, little
//   endian) and the secret-stream header (24 bytes), then chunks [u32 length][sealed bytes], the
//   last one tagged final;
//   readable: the content, then the SHA-256 of every byte before it (32 bytes).
// The content is a row of sections [u8 'S'][u32 name length][name][u64 size][bytes] ended by
// one byte 'E'. The first section is "manifest.json" (program version, migrations applied, the
// time, each further part's size and SHA-256); then "database.dump" and one "files/<name>" per
// stored file. Nothing else of the installation is in it: the token secret and the service key
// stay behind (a restore makes new ones, users sign in again).
//
// A backup is written under a hidden temporary name (".tarvelin-...-<pid>.part") in the chosen
// folder, read back whole and checked, and only then renamed to its own name; a reader accepts a
// file only when its last byte and every checksum hold.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin::cluster {

// Why a backup or restore could not be done; `message` is the Romanian text shown to the user.
struct BackupError {
  enum class Kind { Failed, WrongPassphrase, NeedsPassphrase, Damaged, NewerRelease, Refused };
  Kind kind = Kind::Failed;
  std::string message;
};

struct BackupPart {
  std::uint64_t size = 0;
  std::string sha256;
};

struct BackupManifest {
  std::string program_version;
  std::vector<std::string> migrations;  // "platform/010_roles.sql", "migrations/0001_tables.sql", ...
  std::string created_at;               // ISO 8601, UTC
  std::string local_stamp;              // "2026-12-16 07:00", the school's local time
  std::map<std::string, BackupPart> parts;
  bool encrypted = false;
};

// Where a backup takes its data from.
struct BackupSource {
  std::string conninfo;              // the database (libpq connection string)
  std::filesystem::path storage_dir; // the stored files' folder
  std::filesystem::path sql_dir;     // the program's migrations (for the manifest's version)
};

// Called as the work advances: a percentage (0..100) and the step's Romanian name.
using BackupProgress = std::function<void(int percent, const std::string& step)>;

struct BackupWritten {
  std::filesystem::path file;
  std::uint64_t size = 0;
  BackupManifest manifest;
};

std::string program_version();

// "tarvelin-2026-12-16-0700.tbak" for `when` in local time.
std::string backup_file_name(std::chrono::system_clock::time_point when);
// The local time a backup's own file name states, or nothing for another name.
std::optional<std::chrono::sys_seconds> backup_name_time(const std::string& name);

// The content key of encrypted backups: Argon2id of the passphrase with `salt` and the limits,
// which every file it seals names in its header. A back end that makes backups by itself keeps
// this key (never the passphrase), so the passphrase a school may use elsewhere is stored nowhere.
struct BackupKey {
  std::string salt;  // crypto_pwhash_SALTBYTES bytes
  std::uint64_t ops = 0;
  std::uint64_t mem = 0;
  std::string key;  // crypto_secretstream_xchacha20poly1305_KEYBYTES bytes
};
std::expected<BackupKey, BackupError> derive_backup_key(const std::string& passphrase);
std::string backup_key_text(const BackupKey& key);  // JSON, hexadecimal bytes
std::optional<BackupKey> backup_key_from_text(const std::string& text);

// Writes a backup into `folder` (which must exist), sealed with `key`; without one it writes a
// readable file (mode 0600).
std::expected<BackupWritten, BackupError> create_backup(const BackupSource& source,
                                                        const std::filesystem::path& folder,
                                                        const std::optional<BackupKey>& key,
                                                        const BackupProgress& progress = {});
// The same with a key derived from `passphrase` (none when it is empty).
std::expected<BackupWritten, BackupError> create_backup(const BackupSource& source,
                                                        const std::filesystem::path& folder,
                                                        const std::string& passphrase,
                                                        const BackupProgress& progress = {});

// Reads the whole file and checks it. With `extract_to` (an empty folder) the parts are written
// there as they are read ("database.dump", "files/..."); without it they are only checked.
std::expected<BackupManifest, BackupError> read_backup(const std::filesystem::path& file,
                                                       const std::string& passphrase,
                                                       const std::optional<std::filesystem::path>& extract_to = {},
                                                       const BackupProgress& progress = {},
                                                       const BackupKey* key = nullptr);

// The manifest only (the first section), for a confirmation; the rest is not checked.
std::expected<BackupManifest, BackupError> peek_backup(const std::filesystem::path& file, const std::string& passphrase);

// Whether the file is encrypted (reads its first bytes), or an error when it is no backup.
std::expected<bool, BackupError> backup_is_encrypted(const std::filesystem::path& file);

// The migrations of `sql_dir` ("platform/..." and "migrations/..."), in the order they apply.
std::vector<std::string> known_migrations(const std::filesystem::path& sql_dir);

// Why this program cannot restore a backup with `manifest` (one made by a newer release: a
// migration it does not know), or nothing.
std::optional<BackupError> refuse_newer(const BackupManifest& manifest, const std::filesystem::path& sql_dir);

// Loads a checked dump into the empty database `conninfo` (the roles it needs are made first),
// applies the migrations a backup of an older release needs and ends every sign-in session.
std::expected<void, BackupError> load_dump(const std::string& conninfo, const std::filesystem::path& dump,
                                           const std::filesystem::path& sql_dir);

// A consistent custom-format dump of `conninfo` into `out`.
std::expected<void, BackupError> dump_database(const std::string& conninfo, const std::filesystem::path& out);

// Copies the extracted files of a backup (`extracted`/files) into the empty folder `storage_dir`.
std::expected<void, BackupError> place_files(const std::filesystem::path& extracted, const std::filesystem::path& storage_dir);

}  // namespace tarvelin::cluster
