// Closing the window: running work is cancelled, and finishing work (an installation) is waited for.
#include "platform/platform.hpp"
#include "platform/linux/parts.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/ignore.hpp"

namespace tarvelin::platform {

using namespace linux_parts;

namespace {

std::atomic<bool> cancelled{false};

// Finishing work (installations) and closing meet under this lock: a token is handed out only
// while closing has not begun.
std::mutex finishing_mutex;
std::condition_variable finishing_done;
int finishing_count = 0;

}  // namespace

int linux_parts::cancel_fd() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

std::string linux_parts::closing() { return std::string(kClosingMessage); }

void cancel_running_work() {
  {
    std::lock_guard lock(finishing_mutex);
    cancelled.store(true, std::memory_order_release);
  }
  std::uint64_t one = 1;
  if (int fd = cancel_fd(); fd >= 0)
    ignore_result(write(fd, &one, sizeof one), "the counter is full only when a cancel is already pending");
}

bool running_work_cancelled() { return cancelled.load(std::memory_order_acquire); }

FinishingWork::~FinishingWork() {
  if (!held_) return;
  std::lock_guard lock(finishing_mutex);
  if (--finishing_count == 0) finishing_done.notify_all();
}

std::optional<FinishingWork> begin_finishing_work() {
  std::lock_guard lock(finishing_mutex);
  if (cancelled.load(std::memory_order_acquire)) return std::nullopt;
  ++finishing_count;
  FinishingWork token;
  token.held_ = true;
  return token;
}

bool wait_for_finishing_work(std::chrono::milliseconds limit) {
  std::unique_lock lock(finishing_mutex);
  return finishing_done.wait_for(lock, limit, [] { return finishing_count == 0; });
}

void resume_running_work_for_tests() {
  std::uint64_t count = 0;
  if (int fd = cancel_fd(); fd >= 0)
    ignore_result(read(fd, &count, sizeof count), "an empty counter has nothing to take back");
  cancelled.store(false, std::memory_order_release);
}

}  // namespace tarvelin::platform
