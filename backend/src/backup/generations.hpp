#pragma once
// The backups' own names and which of them a folder keeps.
//
// A backup is named by the school's time (Europe/Bucharest) of its start:
// "tarvelin-YYYY-MM-DD-HHMM.tbak", and "tarvelin-YYYY-MM-DD-HHMM-N.tbak" (N = 2, 3, ...) for a
// further one of the same minute. Only files named so are the program's; a school's own copy
// under another name ("...-copie.tbak") is never touched.
//
// A folder keeps the newest of each of the 7 latest days that have one, of each of the 4 latest
// weeks (Monday to Sunday) and of each of the 12 latest months. The days, weeks and months are
// those with a backup, not the calendar's, so a computer that was off for a while still keeps
// its last seven. Newest means latest by the name's time, then by its number.
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvelin::backup {

struct BackupEntry {
  std::string name;
  std::chrono::sys_seconds time;  // the school's wall-clock time the name states
  int sequence = 1;               // 1 for "...-HHMM.tbak", N for "...-HHMM-N.tbak"
};

inline constexpr int kKeepDaily = 7;
inline constexpr int kKeepWeekly = 4;
inline constexpr int kKeepMonthly = 12;

// The school's wall-clock time at `t` (EET, EEST from the last Sunday of March to the last
// Sunday of October at 01:00 UTC), as a time point read as UTC.
std::chrono::sys_seconds school_time(std::chrono::system_clock::time_point t);
// The instant of the school's wall-clock `local` (the earlier one where the clock goes back).
std::chrono::sys_seconds from_school_time(std::chrono::sys_seconds local);
// strftime of the school's time.
std::string school_time_text(std::chrono::system_clock::time_point t, const char* format);

// "tarvelin-2026-12-16-0700.tbak" (sequence 1) or "tarvelin-2026-12-16-0700-2.tbak".
std::string backup_file_name(std::chrono::system_clock::time_point when, int sequence = 1);
// The entry a program's own name states, or nothing for another name.
std::optional<BackupEntry> parse_backup_name(const std::string& name);

// The names of `backups` the rule does not keep (any order in, name order out).
std::vector<std::string> generations_to_remove(std::vector<BackupEntry> backups);

// Removes from `folder` the backups the rule no longer keeps; answers their names. `written`, the
// backup just made there, is never among them: another backup of the same minute that finished
// first (the command line's beside the window's) may rank above it, and the file the status names
// must stay.
//
// `present_before`, where given: the backups that were in `folder` when this backup began. Only
// those may go; one that another backup wrote meanwhile (the command line's, finished while the
// window's ran) stays until a later backup's pruning, whichever of the two ranks higher.
std::vector<std::string> prune_generations(const std::filesystem::path& folder, const std::string& written = {},
                                           const std::set<std::string>* present_before = nullptr);

// The names of the backups in `folder` now (none when it cannot be read).
std::set<std::string> backup_names(const std::filesystem::path& folder);

}  // namespace tarvelin::backup
