#pragma once
// When the daily backup is due, and what the data folder keeps of the last ones:
// backup-status.json (the last good backup and the last failure, written by the back end and by
// `tarvelin-backend --backup`).
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backup/create.hpp"

namespace tarvelin::backup {

// The most recent 07:00 of the school's time (Europe/Bucharest) at or before `now`.
std::chrono::system_clock::time_point last_daily_time(std::chrono::system_clock::time_point now);

// The status file of `data_dir` (empty object when there is none).
nlohmann::json read_status(const std::filesystem::path& data_dir);
// Records a finished backup (or its failure) in the status file; answers why it could not be
// written (a backup whose status cannot be kept is reported as failed).
std::optional<std::string> record_backup(const std::filesystem::path& data_dir,
                                         const std::expected<BackupWritten, BackupError>& result,
                                         const std::filesystem::path& folder);

}  // namespace tarvelin::backup
