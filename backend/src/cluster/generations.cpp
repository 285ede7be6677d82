/*
 * Picks the backups to delete: those that are not the newest of a recent day, week or month, where
 * one kept by any of the three rules stays.
 */
#include "cluster/generations.hpp"

#include <algorithm>
#include <functional>
#include <set>

namespace tarvelin::cluster {

std::vector<std::string> generations_to_remove(std::vector<BackupEntry> backups) {
  using namespace std::chrono;
  std::sort(backups.begin(), backups.end(), [](const BackupEntry& a, const BackupEntry& b) {
    return a.time != b.time ? a.time > b.time : a.name > b.name;
  });
  std::set<std::string> keep;
  // Walks newest first: the first backup of each new period is that period's newest.
  auto keep_newest_per = [&](int count, const std::function<long long(sys_days)>& period) {
    // Holds only periods that have a backup, so days without one use up none of the count.
    std::set<long long> periods;
    for (const auto& b : backups) {
      long long p = period(floor<days>(b.time));
      if (periods.count(p)) continue;
      if (static_cast<int>(periods.size()) == count) break;
      periods.insert(p);
      keep.insert(b.name);
    }
  };
  keep_newest_per(kKeepDaily, [](sys_days d) { return static_cast<long long>(d.time_since_epoch().count()); });
  keep_newest_per(kKeepWeekly, [](sys_days d) {
    // Weekday differences run from 0 to 6: a Sunday goes back six days, a Monday none.
    auto monday = d - (weekday{d} - Monday);
    return static_cast<long long>(monday.time_since_epoch().count());
  });
  keep_newest_per(kKeepMonthly, [](sys_days d) {
    year_month_day ymd{d};
    // Months stay distinct across years: December 2026 gives 24324, January 2027 gives 24325.
    return static_cast<long long>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month());
  });
  std::vector<std::string> out;
  for (const auto& b : backups)
    if (!keep.count(b.name)) out.push_back(b.name);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tarvelin::cluster
