#pragma once
// Making a backup (the file's form is in format.hpp).
//
// The database is dumped into a private work folder of the data folder (0700,
// <data-dir>/backup-work/<pid>-<n>/), never into the chosen folder: only the sealed file ever
// reaches the chosen folder, first under a hidden temporary name (".tarvelin-<n>-<pid>.part"),
// read back whole and checked, synced, and only then given its own name, never replacing a file
// that has it (the next free "-N" name is taken instead). A writer that dies leaves its work
// folder and a note naming its temporary file; both are removed at the next start (or the next
// backup) of any back end of that data folder.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "backup/format.hpp"
#include "backup/key.hpp"
#include "backup/medium.hpp"

namespace tarvelin::backup {

// Where a backup takes its data from.
struct BackupSource {
  std::string conninfo;              // the database (libpq connection string)
  std::filesystem::path storage_dir; // the stored files' folder
  std::filesystem::path sql_dir;     // the program's migrations (for the manifest's version)
  std::filesystem::path data_dir;    // its backup-work folder holds the dump while it is sealed
  std::filesystem::path secrets_dir = {};  // never a folder the backups may go to
};

struct BackupOptions {
  bool prune = false;                       // thin out the older generations of the folder
  std::optional<FolderIdentity> identity;   // the file system the folder was chosen on
};

struct BackupWritten {
  std::filesystem::path file;
  std::uint64_t size = 0;
  BackupManifest manifest;
  FolderIdentity identity;  // the folder's file system as the backup found it
};

// How long PostgreSQL's tools may wait for a table lock, and may run in all. The tests shorten
// them with TARVELIN_BACKUP_LOCK_WAIT_SECONDS and TARVELIN_BACKUP_TIME_LIMIT_SECONDS.
struct ToolLimits {
  std::chrono::seconds lock_wait{120};
  std::chrono::seconds overall{std::chrono::hours(3)};
};
ToolLimits tool_limits();

// Writes a backup into `folder` (which must exist), sealed with `key`; without one it writes a
// readable file (mode 0600). `stop` ends the work early (the back end is stopping). The
// database's dump and the stored files are of one moment: the dump is taken in the snapshot of
// the transaction that lists the files, and the files are linked aside before any can go. With
// `options.identity`, a folder no longer on that file system (its medium gone) is refused.
[[nodiscard]] std::expected<BackupWritten, BackupError> create_backup(const BackupSource& source,
                                                                      const std::filesystem::path& folder,
                                                                      const std::optional<BackupKey>& key,
                                                                      const BackupProgress& progress = {},
                                                                      std::stop_token stop = {},
                                                                      const BackupOptions& options = {});

// Runs one of PostgreSQL's tools (pg_dump, pg_restore) on `conninfo` ("@CONN" in `args`), with
// the password, if any, in its own environment instead of its arguments; answers the tail of what
// it printed when it fails, after `what`.
[[nodiscard]] std::expected<void, BackupError> run_pg_tool(const std::string& tool,
                                                           const std::vector<std::string>& args,
                                                           const std::string& conninfo, const std::string& what,
                                                           std::stop_token stop = {});

// The private work folder of backups and restores of `data_dir`, made 0700.
[[nodiscard]] std::expected<std::filesystem::path, BackupError> work_root(const std::filesystem::path& data_dir);
// Removes what dead writers left in the work folder; answers the temporary files their notes
// name (in whatever folder they wrote to: a medium, which only a medium's worker touches).
// `at_start`: none of this process's own jobs is running.
[[nodiscard]] std::vector<std::filesystem::path> remove_dead_writers(const std::filesystem::path& data_dir, bool at_start);

// Whether process `pid` is gone.
bool process_gone(long pid);
// The writer's process id of a temporary file's name (".tarvelin-<n>-<pid>.part", and the
// ".tarvelin-<stamp>-<pid>.part" / ".dump.part" of an earlier release), or 0; `job` gets <n>.
long part_writer(const std::string& name, long* job = nullptr);

// This installation's identifier (made once, kept in the data folder): a backup names it.
std::string installation_id(const std::filesystem::path& data_dir);

}  // namespace tarvelin::backup
