/*
 * Guards an installation with flock() on a file whose path is kept under a mutex: the installer
 * waits for the exclusive lock, while the probe asks for a shared one without waiting.
 */
#include "platform/installation_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tarvelin::platform {

namespace {

std::mutex mutex;
std::filesystem::path lock_file;

int open_lock_file() {
  std::lock_guard lock(mutex);
  if (lock_file.empty()) return -1;
  return ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

void set_installation_lock_file(std::filesystem::path file) {
  std::lock_guard lock(mutex);
  lock_file = std::move(file);
}

InstallationLock::~InstallationLock() {
  if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
}

InstallationLock hold_installation_lock() {
  InstallationLock held;
  const int fd = open_lock_file();
  if (fd < 0) return held;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return held;
    }
  }
  held.fd_ = fd;
  return held;
}

bool installation_under_way() {
  const int fd = open_lock_file();
  if (fd < 0) return false;
  // flock() ties a lock to the open file description, so this fresh descriptor also collides with
  // a lock held elsewhere in this same process.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace tarvelin::platform
