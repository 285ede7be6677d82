#pragma once
// Restoring a backup (see backup.hpp) in one step, never over the data it replaces:
//
// the file is read whole and checked into a work folder, a backup of a newer release is refused,
// the database is loaded into a new cluster beside the current one (or, on a PostgreSQL server,
// a new database beside the current one) and brought up to this release's migrations, the files
// are placed in a new folder beside the current one, and only then the new replaces the old;
// the old cluster (database), files and secrets are kept aside under names ending in
// ".before-restore-YYYY-MM-DD-HHMM". The restored installation gets new secrets: users sign in
// again.
//
// The private cluster cannot be swapped while its back end serves from it, so a restore made by
// a serving back end is staged: everything but the swap is done and a note
// (<data-dir>/restore-ready.json) says what to swap; the back end then starts itself again and
// finish_staged_restore() swaps before the cluster starts.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cluster/backup.hpp"

namespace tarvelin::cluster {

struct RestoreTarget {
  std::filesystem::path data_dir;
  std::filesystem::path storage_dir;
  std::filesystem::path secrets_dir;
  std::filesystem::path sql_dir;
  std::optional<std::string> db_conninfo;  // none: the private cluster under data_dir
};

// Called with the restored database's connection string before the swap (the audit entry).
using RestoredHook = std::function<void(const std::string& conninfo, const BackupManifest& manifest)>;

// Everything but the swap, for the private cluster; leaves the note for finish_staged_restore().
std::expected<BackupManifest, BackupError> stage_restore(const RestoreTarget& target, const std::filesystem::path& file,
                                                         const std::string& passphrase, const BackupProgress& progress = {},
                                                         const RestoredHook& restored = {});

// Swaps a staged restore into place (nothing when none is staged); answers what was done.
std::expected<std::optional<std::string>, std::string> finish_staged_restore(const RestoreTarget& target);

// The whole restore while nothing serves: the private cluster (staged, then swapped at once), or
// the database of `db_conninfo` (a new database beside it, then renamed in its place).
std::expected<BackupManifest, BackupError> restore_backup(const RestoreTarget& target, const std::filesystem::path& file,
                                                          const std::string& passphrase, const BackupProgress& progress = {},
                                                          const RestoredHook& restored = {});

// `conninfo` naming database `dbname` instead of its own.
std::string with_dbname(const std::string& conninfo, const std::string& dbname);

// The connection string of the private cluster of `data_dir` when a server runs on it, else nothing.
std::optional<std::string> running_cluster_conninfo(const std::filesystem::path& data_dir);

}  // namespace tarvelin::cluster
