#pragma once
// Backups as the window asks for them, and the daily backup of the embedded default.
//
//   GET  /backup/v1/status    the last good backup, the last failure, the folder, the job running
//   PUT  /backup/v1/settings  {"folder"?: absolute path, "passphrase"?: text}
//   POST /backup/v1/run       a backup now, into the chosen folder (202; the status follows it)
//   POST /backup/v1/inspect   {"file", "passphrase"?} the backup's date, for the confirmation
//   POST /backup/v1/restore   {"file", "passphrase"?} a restore (202); the back end starts
//                             itself again when it is staged (see restore.hpp)
//
// Every request needs a live Admin of a school (a user's access token). Only the private cluster
// of this computer holding one school is the window's to back up and restore: elsewhere (a
// school's server, several schools in one database) the status tells the last backup the
// operator's schedule made, and the rest is refused with the operator's command.
//
// What it keeps in the data folder (never in a backup): backup-settings.json (the folder),
// backup-key (0600: the key derived from the passphrase, never the passphrase itself; see
// key.hpp) and backup-status.json (see schedule.hpp). Each backup and restore is written to the
// audit log (table_name "backups", action "backup" / "restore"; a restore's once it is in place).
// A stop cancels the job running (its tools are ended) within seconds.
#include <atomic>
#include <chrono>
#include <stop_token>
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
#include "backup/create.hpp"
#include "backup/medium.hpp"
#include "backup/restore.hpp"
#include "http/types.hpp"

namespace tarvelin::db {
class Pool;
}

namespace tarvelin::backup {

struct BackupConfig {
  bool embedded = false;  // the private cluster of this computer
  std::string conninfo;   // the database the back end serves from
  RestoreTarget target;
};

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
  [[nodiscard]] std::expected<Admin, http::Response> admin_of(const http::Request& request);
  static nlohmann::json audit_values(nlohmann::json values, const std::optional<Admin>& by);
  std::optional<std::string> shared_reason();
  nlohmann::json status_json();
  bool begin_job(const std::string& kind);
  void run_backup(std::optional<Admin> by);
  [[nodiscard]] std::expected<std::optional<BackupKey>, BackupError> key() const;
  std::filesystem::path folder() const;
  std::optional<FolderIdentity> folder_identity() const;
  // A medium's job with the folders it must know of.
  nlohmann::json medium_job(nlohmann::json job) const;
  // A backup file of a medium copied into the work folder (at most `limit` bytes; 0: whole).
  [[nodiscard]] std::expected<std::filesystem::path, BackupError> copy_in(const std::string& file, const std::string& what,
                                                                         std::uint64_t limit,
                                                                         const BackupProgress& progress = {});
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
  std::stop_source stop_;
  std::thread worker_;
  std::thread schedule_;
};

}  // namespace tarvelin::backup
