/*
 * Runs the update check and the installation, which hand a found update to each other through
 * PendingUpdate. A check asks the Updater, fills or empties the slot, starts the report and builds
 * its answer. An installation uses the stored update or makes its own check, and empties the slot
 * only after success, so a failed download leaves the update there for another try.
 */
#include "updater/commands.hpp"

#include "updater/updater.hpp"

#include <mutex>

namespace tarvelin::updater {

namespace {

// Held by install_update from start to end. check_for_updates does not take it, so a check can
// change the pending slot while an installation runs.
std::mutex installation_mutex;

}  // namespace

nlohmann::ordered_json UpdateCheckResult::to_json() const {
  nlohmann::ordered_json out;
  out["available"] = available;
  // A missing version is written as null, so the key is present in both outcomes.
  out["version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr);
  out["current_version"] = current_version;
  out["message"] = message;
  return out;
}

std::expected<UpdateCheckResult, std::string> check_for_updates(const ReportTarget& target, PendingUpdate& pending,
                                                                const UpdaterOptions& options,
                                                                const ReportOptions& report,
                                                                const ReportStarter& start_report) {
  const std::string running = options.current_version;
  auto updater = Updater::create(options);
  if (!updater) return std::unexpected("Failed to initialize updater: " + updater.error());
  auto found = updater->check();
  if (!found) return std::unexpected("Failed to check for updates: " + found.error());

  // A poisoned slot is passed over: the answer does not depend on it.
  if (*found) pending.set(*found);
  else pending.clear();

  // Filled by position: the values must keep the order of ReportRequest's fields.
  ReportRequest request{target.school_id, running, target.backend_url, target.public_key, target.access_token};
  if (start_report) start_report(std::move(request), report);
  else report_update_check(std::move(request), report);

  UpdateCheckResult result;
  result.current_version = running;
  if (*found) {
    result.available = true;
    result.version = (*found)->version;
    result.message = "Update available: v" + (*found)->version;
  } else {
    result.message = "You are using the latest version";
  }
  return result;
}

std::expected<std::string, std::string> install_update(PendingUpdate& pending, const UpdaterOptions& options) {
  // Tries the lock without waiting: a second caller is refused at once instead of queueing up to
  // install again. Each return releases it.
  std::unique_lock one_at_a_time(installation_mutex, std::try_to_lock);
  if (!one_at_a_time.owns_lock())
    return std::unexpected(std::string("Failed to install update: another installation is already running"));

  auto stored = pending.get();
  if (!stored) return std::unexpected("Update cache poisoned: " + stored.error());
  PendingUpdate::Handle update = *stored;
  if (!update) {
    auto updater = Updater::create(options);
    if (!updater) return std::unexpected("Failed to initialize updater: " + updater.error());
    auto found = updater->check();
    if (!found) return std::unexpected("Failed to check for updates: " + found.error());
    if (!*found) return std::unexpected(std::string("No update available"));
    update = *found;
    // Stored before the download starts, so after a failure the next call finds it and needs no
    // new check.
    pending.set(update);
  }
  if (auto ok = download_and_install(*update); !ok) return std::unexpected("Failed to install update: " + ok.error());
  pending.clear();
  return std::string(kInstalledMessage);
}

}  // namespace tarvelin::updater
