/*
 * Works out when the latest daily backup was due and keeps a small JSON status of how backups
 * went. record_backup() reads the status, changes it and writes it back under a lock held for the
 * whole step.
 */
#include "backup/schedule.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "backup/files.hpp"
#include "backup/generations.hpp"

namespace tarvelin::backup {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono;

// The day is cut in school time: at 06:30 on the 16th the answer is 07:00 on the 15th, at 07:00
// exactly it is that same moment.
system_clock::time_point last_daily_time(system_clock::time_point now) {
  sys_seconds local = school_time(now);
  sys_days day = floor<days>(local);
  if (local - day < hours{7}) day -= days{1};
  return from_school_time(day + hours{7});
}

// A missing or damaged file gives an empty object, so callers can use keys at once.
json read_status(const fs::path& data_dir) {
  std::ifstream in(data_dir / "backup-status.json");
  if (!in) return json::object();
  json j = json::parse(in, nullptr, false);
  return j.is_object() ? j : json::object();
}

std::optional<std::string> record_backup(const fs::path& data_dir, const std::expected<BackupWritten, BackupError>& result,
                                         const fs::path& folder) {
  // The window's back end and `--backup` may finish together: the read and the write of the
  // status are one step under a lock on the data folder, so neither result is lost.
  int lock_fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock_fd >= 0)
    while (::flock(lock_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  struct Unlock {
    int fd;
    ~Unlock() {
      if (fd >= 0) ::close(fd);
    }
  } unlock{lock_fd};
  // Read only after the lock is asked for; an earlier read could miss the other process's result.
  json status = read_status(data_dir);
  if (result) {
    status["lastGood"] = {{"at", result->manifest.created_at},
                          {"file", result->file.string()},
                          {"name", result->file.filename().string()},
                          {"size", result->size},
                          {"folder", folder.string()},
                          {"encrypted", result->manifest.encrypted},
                          {"sameDisk", result->identity.same_disk}};
    // A success clears the last failure, while a failure leaves lastGood standing.
    status.erase("lastFailure");
  } else {
    status["lastFailure"] = {{"at", iso_utc(system_clock::now())}, {"message", result.error().message}, {"folder", folder.string()}};
  }
  if (auto problem = write_file_durably(data_dir / "backup-status.json", status.dump(2) + "\n"))
    return "Starea copiilor nu a putut fi păstrată: " + *problem;
  // Says that the status was saved, not that the backup succeeded.
  return std::nullopt;
}

}  // namespace tarvelin::backup
