#pragma once
// Which backups a folder keeps: the newest of each of the 7 latest days that have one, of each
// of the 4 latest weeks (Monday to Sunday) and of each of the 12 latest months. The days, weeks
// and months are those with a backup, not the calendar's, so a computer that was off for a while
// still keeps its last seven.
#include <chrono>
#include <string>
#include <vector>

namespace tarvelin::cluster {

struct BackupEntry {
  std::string name;
  std::chrono::sys_seconds time;  // the local time the name states
};

inline constexpr int kKeepDaily = 7;
inline constexpr int kKeepWeekly = 4;
inline constexpr int kKeepMonthly = 12;

// The names of `backups` the rule does not keep (any order in, name order out).
std::vector<std::string> generations_to_remove(std::vector<BackupEntry> backups);

}  // namespace tarvelin::cluster
