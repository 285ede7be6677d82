#pragma once
// Backups as the window asks for them, and the daily backup of the embedded default.
//
//   GET  /backup/v1/status    the last good backup, the last failure, the folder, the job running
//   PUT  /backup/v1/settings  {"folder"?: absolute path, "passphrase"?: text}
//   POST /backup/v1/run       a backup now, into the chosen folder (202; the status follows it)
//   POST /backup/v1/inspect   {"file", "passphrase"?} the backup's date, for the confirmation
//   POST /backup/v1/restore   {"file", "passphrase"?} a restore (202); the back end starts
//                             itself again when it is staged (see cluster/restore.hpp)
//
// Every request needs a live Admin of a school (a user's access token). Only the private cluster
// of this computer holding one school is the window's to back up and restore: elsewhere (a
// school's server, several schools in one database) the status tells the last backup the
// operator's schedule made, and the rest is refused with the operator's command.
//
// What it keeps in the data folder (never in a backup): backup-settings.json (the folder),
// backup-key (0600: the key derived from the passphrase, never the passphrase itself) and
// backup-status.json (the last good backup and the last failure,
// also written by `tarvelin-backend --backup`). Each backup and restore is written to the audit
// log (table_name "backups", action "backup" / "restore").
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/caller.hpp"
#include "cluster/backup.hpp"
#include "cluster/restore.hpp"
#include "http/types.hpp"

namespace tarvelin::db {
class Pool;
}

namespace tarvelin::backup {

struct BackupConfig {
  bool embedded = false;  // the private cluster of this computer
  std::string conninfo;   // the database the back end serves from
  cluster::RestoreTarget target;
};

// The key the school's passphrase gave (backup-key of `data_dir`), or nothing.
std::optional<cluster::BackupKey> stored_backup_key(const std::filesystem::path& data_dir);

// The status file of `data_dir` (empty object when there is none).
nlohmann::json read_status(const std::filesystem::path& data_dir);
// Records a finished backup (or its failure) in the status file.
void record_backup(const std::filesystem::path& data_dir, const std::expected<cluster::BackupWritten, cluster::BackupError>& result,
                   const std::filesystem::path& folder);

// Removes from `folder` the backups the generations rule no longer keeps; answers their names.
std::vector<std::string> prune_generations(const std::filesystem::path& folder);

// The most recent 07:00 of the local time at or before `now`.
std::chrono::system_clock::time_point last_daily_time(std::chrono::system_clock::time_point now);

// Why `folder` may not be written by a request from the window, or nothing: it must be an
// absolute path of an existing folder, reached without symbolic links, that the back end can write.
std::optional<std::string> folder_problem(const std::string& folder);

class BackupService {
 public:
  BackupService(BackupConfig config, db::Pool& pool, auth::AuthSettings auth);
  ~BackupService();
  BackupService(const BackupService&) = delete;
  BackupService& operator=(const BackupService&) = delete;

  http::Response handle(const http::Request& request, std::string_view path);

  // Starts the daily backup (embedded only). `restart` is called once a restore is staged: the
  // back end stops serving and starts itself again.
  void start(std::function<void()> restart);
  // Waits until no backup or restore runs (tests).
  void wait_idle();
  bool restart_requested() const { return restart_requested_; }

 private:
  struct Admin {
    std::string user_id;
    std::string school_id;
    std::string email;
  };
  std::expected<Admin, http::Response> admin_of(const http::Request& request);
  std::optional<std::string> shared_reason();
  nlohmann::json status_json();
  bool begin_job(const std::string& kind);
  void run_backup(std::optional<Admin> by);
  void audit(const std::string& conninfo, const std::string& action, const std::optional<Admin>& by, const nlohmann::json& values);
  std::optional<cluster::BackupKey> key() const;
  std::filesystem::path folder() const;
  void schedule_loop();

  BackupConfig config_;
  db::Pool& pool_;
  auth::AuthSettings auth_;
  std::function<void()> restart_;
  std::atomic<bool> restart_requested_{false};

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool running_ = false;
  nlohmann::json job_;  // {kind, percent, step} of the job running, or the last one's outcome
  std::chrono::system_clock::time_point retry_after_{};
  std::thread worker_;
  std::thread schedule_;
};

}  // namespace tarvelin::backup
