#pragma once
// PendingUpdate: the update found by the last check, kept until it is installed.
//
// A lock around an optional shared handle. The lock is held only to copy, replace or clear the
// handle, never across a network wait; an installation takes its own reference and works on it
// even if a later check replaces the slot. Like a poisoning mutex, once code failed (threw) while
// holding the lock every later access reports "poisoned lock: another task failed inside".
#include "updater/options.hpp"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarvelin::updater {

// One update as the check produced it, with what its installation needs.
struct Update {
  std::string version;          // the new version, normalised ("2.5.0")
  std::string current_version;  // the running version
  std::string download_url;
  std::string signature;        // base64 of the .minisig file
  std::string target;           // the platform key it was found under ("" without platforms)
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  UpdaterOptions options;
};

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

class PendingUpdate {
 public:
  using Handle = std::shared_ptr<const Update>;

  // A new reference to the stored update (null when the slot is empty).
  [[nodiscard]] std::expected<Handle, std::string> get() const {
    return with_lock([&] { return slot_; });
  }

  // Replaces the stored update; false (slot untouched) when the lock is poisoned.
  bool set(Handle update) {
    return with_lock([&] {
             slot_ = std::move(update);
             return true;
           })
        .has_value();
  }
  bool clear() { return set(nullptr); }

  // Marks the lock as poisoned (what a failure inside the lock leaves behind).
  void poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  template <class F>
  [[nodiscard]] auto with_lock(F&& f) const -> std::expected<decltype(f()), std::string> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
    try {
      return f();
    } catch (...) {
      poisoned_ = true;
      return std::unexpected(std::string(kPoisonedLock));
    }
  }

  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  Handle slot_;
};

}  // namespace tarvelin::updater
