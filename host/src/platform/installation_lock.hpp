#pragma once
// The lock an installation of an update holds while it replaces the program's files, so that a
// start of the program in that time waits instead of running on files being replaced. It is a
// file in the user's data folder, locked with flock(): the system lets it go when the holding
// process ends in whatever way, so a host killed part-way never leaves it held.
#include <chrono>
#include <filesystem>
#include <optional>

namespace tarvelin::platform {

// Where the lock is; set once at start-up (the data folder's "update.lock"). Until it is set an
// installation takes no lock.
void set_installation_lock_file(std::filesystem::path file);

class InstallationLock {
 public:
  InstallationLock() = default;
  InstallationLock(InstallationLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstallationLock& operator=(InstallationLock&&) = delete;
  InstallationLock(const InstallationLock&) = delete;
  ~InstallationLock();

 private:
  friend InstallationLock hold_installation_lock();
  int fd_ = -1;
};

// Takes the lock for an installation (waiting for another one to end). Without a lock file, or
// where it cannot be opened, holds nothing: the installation goes on all the same.
InstallationLock hold_installation_lock();

// Whether an installation (of this or another process) holds the lock now.
bool installation_under_way();

}  // namespace tarvelin::platform
