/*
 * Names backups by the school's clock, reads those names back and decides from them alone which
 * files a folder drops. Wall-clock times are held as time points read as UTC, so sorting and
 * calendar arithmetic need no time zone data. prune_generations drives the rest: backup_names
 * lists the folder, generations_to_remove ranks the parsed entries, and what remains after the
 * exemptions is unlinked.
 */
#include "backup/generations.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <set>

namespace tarvelin::backup {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// 01:00 UTC of the last Sunday of `m` in year `y`.
sys_seconds last_sunday_one_utc(int y, unsigned m) {
  sys_days last{year{y} / month{m} / std::chrono::last};
  // The weekday difference is 0 to 6 days: 31 October 2026 is a Saturday, six days past Sunday,
  // which gives the 25th.
  sys_days sunday = last - (weekday{last} - Sunday);
  return sunday + hours{1};
}

}  // namespace

sys_seconds school_time(system_clock::time_point t) {
  auto s = floor<seconds>(t);
  int y = static_cast<int>(year_month_day{floor<days>(s)}.year());
  // Start inclusive, end exclusive: at 01:00:00 UTC the new offset already applies. The UTC year
  // is enough, as both changes lie far from New Year.
  bool summer = s >= last_sunday_one_utc(y, 3) && s < last_sunday_one_utc(y, 10);
  return s + hours{summer ? 3 : 2};
}

sys_seconds from_school_time(sys_seconds local) {
  // Summer's offset goes first so that a repeated hour gives its earlier instant: 03:30 on 25
  // October 2026 matches at 00:30 UTC before 01:30 UTC is tried.
  for (int offset : {3, 2}) {
    sys_seconds candidate = local - hours{offset};
    if (school_time(candidate) == local) return candidate;
  }
  return local - hours{3};  // the hour the clock skips: its first instant after
}

std::string school_time_text(system_clock::time_point t, const char* format) {
  std::time_t tt = system_clock::to_time_t(school_time(t));
  std::tm tm{};
  // The offset is already in tt, so it is split as UTC; localtime_r would add the machine's zone
  // on top.
  gmtime_r(&tt, &tm);
  char b[64];
  std::strftime(b, sizeof b, format, &tm);
  return b;
}

std::string backup_file_name(system_clock::time_point when, int sequence) {
  std::string base = "tarvelin-" + school_time_text(when, "%Y-%m-%d-%H%M");
  return sequence <= 1 ? base + ".tbak" : base + "-" + std::to_string(sequence) + ".tbak";
}

std::optional<BackupEntry> parse_backup_name(const std::string& name) {
  // "tarvelin-" 9, "YYYY-MM-DD-HHMM" 15, ".tbak" 5
  if (name.size() < 29 || name.rfind("tarvelin-", 0) != 0 || !name.ends_with(".tbak")) return std::nullopt;
  std::string stamp = name.substr(9, 15);
  std::string tail = name.substr(24, name.size() - 24 - 5);
  const char* shape = "dddd-dd-dd-dddd";
  for (std::size_t i = 0; i < stamp.size(); ++i)
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != shape[i]) return std::nullopt;
  int sequence = 1;
  if (!tail.empty()) {
    // "-N": N from 2, no leading zero, digits only
    if (tail.size() < 2 || tail.size() > 7 || tail[0] != '-' || tail[1] == '0') return std::nullopt;
    for (std::size_t i = 1; i < tail.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(tail[i]))) return std::nullopt;
    // At most six digits get here, so stoi cannot overflow. "-1" is refused because sequence 1 is
    // written without a number.
    sequence = std::stoi(tail.substr(1));
    if (sequence < 2) return std::nullopt;
  }
  int y = std::stoi(stamp.substr(0, 4)), mo = std::stoi(stamp.substr(5, 2)), d = std::stoi(stamp.substr(8, 2));
  int hm = std::stoi(stamp.substr(11, 4));
  auto ymd = year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)};
  // ok() turns down dates such as 30 February; 0745 splits into 7 and 45.
  if (!ymd.ok() || hm / 100 > 23 || hm % 100 > 59) return std::nullopt;
  return BackupEntry{name, sys_days{ymd} + hours{hm / 100} + minutes{hm % 100}, sequence};
}

std::vector<std::string> generations_to_remove(std::vector<BackupEntry> backups) {
  std::sort(backups.begin(), backups.end(), [](const BackupEntry& a, const BackupEntry& b) {
    if (a.time != b.time) return a.time > b.time;
    if (a.sequence != b.sequence) return a.sequence > b.sequence;
    return a.name > b.name;
  });
  std::set<std::string> keep;
  // Walks newest first: the first backup of each new period is that period's newest.
  auto keep_newest_per = [&](int count, const std::function<long long(sys_days)>& period) {
    std::set<long long> periods;
    for (const auto& b : backups) {
      long long p = period(floor<days>(b.time));
      if (periods.count(p)) continue;
      // The list is sorted, so once `count` periods are full the rest is older still.
      if (static_cast<int>(periods.size()) == count) break;
      periods.insert(p);
      keep.insert(b.name);
    }
  };
  keep_newest_per(kKeepDaily, [](sys_days d) { return static_cast<long long>(d.time_since_epoch().count()); });
  keep_newest_per(kKeepWeekly, [](sys_days d) {
    // Wednesday 16 December 2026 goes back two days to Monday the 14th; a week across New Year
    // stays one week.
    auto monday = d - (weekday{d} - Monday);
    return static_cast<long long>(monday.time_since_epoch().count());
  });
  keep_newest_per(kKeepMonthly, [](sys_days d) {
    year_month_day ymd{d};
    return static_cast<long long>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month());
  });
  std::vector<std::string> out;
  for (const auto& b : backups)
    if (!keep.count(b.name)) out.push_back(b.name);
  std::sort(out.begin(), out.end());
  return out;
}

std::set<std::string> backup_names(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // is_regular_file follows links, hence the second test. An entry that cannot be examined is
    // skipped, and increment then sets ec anew.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    if (auto e = parse_backup_name(it->path().filename().string())) out.insert(e->name);
  }
  return out;
}

std::vector<std::string> prune_generations(const fs::path& folder, const std::string& written,
                                           const std::set<std::string>* present_before) {
  std::vector<BackupEntry> entries;
  for (const auto& name : backup_names(folder))
    if (auto e = parse_backup_name(name)) entries.push_back(*e);
  auto gone = generations_to_remove(entries);
  // Exempted only after the ranking, so `written` still takes its place among the kept periods.
  std::erase(gone, written);
  if (present_before) std::erase_if(gone, [&](const std::string& name) { return !present_before->count(name); });
  for (const auto& name : gone) ::unlink((folder / name).c_str());
  return gone;
}

}  // namespace tarvelin::backup
