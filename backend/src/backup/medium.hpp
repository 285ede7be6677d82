#pragma once
// Everything that touches the medium the backups go to (a USB stick, an external disk, a
// network folder) happens in a worker process of its own: the back end's executable started
// again with "--medium-job FILE". A medium that stops answering (a stick whose driver hangs, a
// network folder that went away) leaves that worker waiting in the kernel, where no thread of
// the back end can be freed again; in another process it holds up nothing: the back end's
// requests never wait for it, a job whose worker reports no progress for the stall time
// (TARVELIN_BACKUP_STALL_SECONDS, 60 s by default) fails with a Romanian reason, and a stop
// abandons it at once (the worker is killed and never waited for).
//
// The worker is told its job in a file of the private work folder (the key of the backup is in
// it: never in its arguments) and answers on its standard output, one line each:
//   "progress <percent> <step>"  as the work advances (also after every synced piece written)
//   "result <json>"               the job's answer ({"error": ...} when it failed)
//
// Jobs:
//   probe   the folder as it is now: may backups be written there, and its file system
//   write   a sealed backup written into the folder, read back, synced, named (and the older
//           generations thinned out when asked), see create.hpp
//   copy    a file of the medium (a backup to restore) copied to a local file, at most `limit` bytes
//   remove  files left by dead writers removed
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "backup/format.hpp"
#include "backup/restore.hpp"

namespace tarvelin::backup {

// The file system a chosen folder is on, as remembered at its choice: the mount it lies in (its
// mount point, type, source device and, where the system knows it, the file system's UUID) and
// whether that is the file system of the program's own data (the computer's own disk).
struct FolderIdentity {
  std::string mount_point;
  std::string fs_type;
  std::string source;
  std::string uuid;
  bool same_disk = false;
};
nlohmann::json identity_json(const FolderIdentity& id);
std::optional<FolderIdentity> identity_from(const nlohmann::json& j);

// How long a job may go without progress before its medium counts as stalled.
std::chrono::seconds stall_limit();

// Runs `job` ({"op": ..., ...}) in a worker process (or in this one, see below) with `work` as
// the folder for its job file; answers the worker's result. `folder` names the medium in the
// stall message.
[[nodiscard]] std::expected<nlohmann::json, BackupError> run_medium_job(
    const nlohmann::json& job, const std::filesystem::path& work, const std::string& folder,
    const BackupProgress& progress = {}, std::stop_token stop = {});

// The worker's side: does the job of `job_file` and prints its lines. Answers the exit code.
int medium_job_main(const std::filesystem::path& job_file);

// The unit tests run the jobs in their own process (their stand-in file systems act there);
// the back end never does.
void run_medium_jobs_in_process(bool yes);

// Why `folder` may not be written by a request from the window, or nothing: it must be an
// absolute path of an existing folder, reached without symbolic links, that the back end can write.
std::optional<std::string> folder_problem(const std::string& folder);
// Why backups of `target` may not go to `folder` (already known to exist), or nothing: never
// inside the data, storage or secrets folder, which each backup would then hold again.
std::optional<std::string> folder_inside_data(const std::filesystem::path& folder, const RestoreTarget& target);
// A path from outside: absolute, and the same after every symbolic link is resolved; a folder
// (`want_dir`) or a file.
std::optional<std::string> path_problem(const std::string& text, bool want_dir);

// The medium's refusals, as the page says them.
std::string medium_stalled_text(const std::string& folder, std::chrono::seconds after);
std::string medium_gone_text(const std::string& folder);

}  // namespace tarvelin::backup
