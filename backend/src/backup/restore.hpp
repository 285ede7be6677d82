#pragma once
// Restoring a backup (see format.hpp) in one step, never over the data it replaces:
//
// the file is read whole and checked into a private work folder of the data folder, a backup of
// a newer release is refused, the database is loaded into a new cluster beside the current one
// (or, on a PostgreSQL server, a new database beside the current one) with exactly the
// privileges the backed-up database granted, brought up to this release's migrations and given
// its planner statistics, the files are placed in a new folder beside the current one, and only
// then the new replaces the old; the old cluster (database), files and secrets are kept aside
// under names ending in ".before-restore-YYYY-MM-DD-HHMMSS" (a database:
// "<name>_before_restore_..."). The restored installation gets new secrets: users sign in again.
//
// The private cluster cannot be swapped while its back end serves from it, so a restore made by
// a serving back end is staged: everything but the swap is done and a synced note
// (<data-dir>/restore-ready.json) says what to swap; the back end then starts itself again and
// finish_staged_restore() swaps before the cluster starts. What a restore killed before its note
// leaves (the work folder with the decrypted copy, the new cluster and files) is removed at the
// next start.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/format.hpp"

namespace tarvelin::backup {

struct RestoreTarget {
  std::filesystem::path data_dir;
  std::filesystem::path storage_dir;
  std::filesystem::path secrets_dir;
  std::filesystem::path sql_dir;
  std::optional<std::string> db_conninfo;  // none: the private cluster under data_dir
};

// What the audit log says of a restore (written into the restored database after the swap):
// the file, the backup's time, who asked; the restore adds what it did.
using RestoreAudit = nlohmann::json;

// Everything but the swap, for the private cluster; leaves the note for finish_staged_restore().
[[nodiscard]] std::expected<BackupManifest, BackupError> stage_restore(
    const RestoreTarget& target, const std::filesystem::path& file, const std::string& passphrase,
    const BackupProgress& progress = {}, const RestoreAudit& audit = {}, std::stop_token stop = {});

// At a start before the cluster starts: swaps a staged restore into place, or removes what a
// restore cut short left. Answers what was done (nothing when there was nothing to do).
[[nodiscard]] std::expected<std::optional<std::string>, std::string> finish_staged_restore(const RestoreTarget& target);

// The audit entry of a restore swapped in at this start, written once the database serves
// (then forgotten), or nothing.
std::optional<RestoreAudit> take_restore_audit(const std::filesystem::path& data_dir);

// The whole restore while nothing serves: the private cluster (staged, then swapped at once), or
// the database of `db_conninfo` (a new database beside it, then renamed in its place in one
// transaction).
[[nodiscard]] std::expected<BackupManifest, BackupError> restore_backup(
    const RestoreTarget& target, const std::filesystem::path& file, const std::string& passphrase,
    const BackupProgress& progress = {}, const RestoreAudit& audit = {}, std::stop_token stop = {});

// Loads a checked dump into the empty database `conninfo` (the roles it needs are made first,
// its privileges are the dump's alone), applies the migrations a backup of an older release
// needs, ends every sign-in session and gathers the planner's statistics.
[[nodiscard]] std::expected<void, BackupError> load_dump(const std::string& conninfo, const std::filesystem::path& dump,
                                                         const std::filesystem::path& sql_dir,
                                                         std::stop_token stop = {});

// One row of the audit log (table "backups") in the database of `conninfo`, by `user_id` when
// that user is in it.
void write_audit(const std::string& conninfo, const std::string& action, const nlohmann::json& values,
                 const std::optional<std::string>& user_id);

// The beginning of the name of the copy a restore keeps of database `name` on a server
// ("<stem>_before_restore_YYYY_MM_DD_HHMMSS"): the whole name where it fits PostgreSQL's 63
// bytes, else its beginning and a digest of the whole.
std::string aside_database_stem(const std::string& name);

// `conninfo` naming database `dbname` instead of its own.
std::string with_dbname(const std::string& conninfo, const std::string& dbname);

// The connection string of the private cluster of `data_dir` when a server runs on it, else nothing.
std::optional<std::string> running_cluster_conninfo(const std::filesystem::path& data_dir);

// The copies a restore kept aside in the folders of the cluster, the files and the secrets,
// newest first ("postgres.before-restore-2026-12-16-070000", ...).
std::vector<std::filesystem::path> kept_before_restore(const RestoreTarget& target);
// After a later good backup: removes all but the newest restore's copies; answers what went.
std::vector<std::filesystem::path> thin_before_restore(const RestoreTarget& target);

}  // namespace tarvelin::backup
