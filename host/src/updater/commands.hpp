#pragma once
// The update commands' logic, apart from the bridge (updater_commands.cpp reads the arguments).
//
// check_for_updates: asks the update server; stores a found update in PendingUpdate (or empties
//   it), starts the update-check report in the background after every successful check, answers
//   UpdateCheckResult {available, version, current_version, message}.
// install_update: takes the stored update (or checks once more when none is stored), downloads,
//   verifies and installs it; "Update installed successfully. Please restart the application."
//   Only one installation runs at a time; a second call meanwhile is refused.
#include "updater/options.hpp"
#include "updater/pending_update.hpp"
#include "updater/report.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tarvelin::updater {

struct UpdateCheckResult {
  bool available = false;
  std::optional<std::string> version;
  std::string current_version;
  std::string message;

  nlohmann::ordered_json to_json() const;
};

inline constexpr const char* kInstalledMessage = "Update installed successfully. Please restart the application.";

struct ReportTarget {
  std::string school_id;
  std::string backend_url;
  std::string public_key;
  std::string access_token;
};

// How a report is started (tests pass their own to wait for it); default: report_update_check.
using ReportStarter = std::function<void(ReportRequest, ReportOptions)>;

[[nodiscard]] std::expected<UpdateCheckResult, std::string> check_for_updates(const ReportTarget& target,
                                                                              PendingUpdate& pending,
                                                                              const UpdaterOptions& options,
                                                                              const ReportOptions& report,
                                                                              const ReportStarter& start_report = {});

[[nodiscard]] std::expected<std::string, std::string> install_update(PendingUpdate& pending,
                                                                     const UpdaterOptions& options);

}  // namespace tarvelin::updater
