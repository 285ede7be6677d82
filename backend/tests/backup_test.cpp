/*
 * Checks how backups are named, timed, pruned, written, read back and restored, and how the helper
 * processes are started and ended. The pruning and naming tests mostly work on plain lists of
 * names. The backup and restore tests share a fixture that gives each of them a migrated scratch
 * database and a folder tree of its own, make a real backup there, then damage it or let a chosen
 * file operation fail. After a failure they look at what is left on disk and in the server, not
 * just at the error. Some tests change the time zone, the signal mask or the environment of the
 * whole process, so they put these back before they end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "backup/create.hpp"
#include "backup/files.hpp"
#include "backup/medium.hpp"
#include "backup/key.hpp"
#include "backup/schedule.hpp"
#include "cluster/process.hpp"
#include "backup/generations.hpp"
#include "backup/restore.hpp"
#include "cluster/migrate.hpp"
#include "db_fixture.hpp"
#include "common/ignore.hpp"

using namespace tarvelin;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// The time in the name is fixed at 07:05, so two names differ by day and number alone. For 10
// March 2026, n = 0 gives "tarvelin-2026-03-10-0705.tbak" and n = 2 gives
// "tarvelin-2026-03-10-0705-2.tbak".
std::string name_of(year_month_day d, int n = 0) {
  char b[48];
  // The temporary string behind c_str() lives until the end of this full expression, so the
  // pointer is still valid while snprintf reads it.
  std::snprintf(b, sizeof b, "tarvelin-%04d-%02u-%02u-0705%s.tbak", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()), n ? ("-" + std::to_string(n)).c_str() : "");
  return b;
}

// A year of daily backups, each followed by the pruning a checked backup allows; `off` says
// which days the computer was off. What is left at the end, by month-day.
std::set<std::string> after_a_year(const std::function<bool(year_month_day)>& off, sys_days last = sys_days{2026y / 12 / 31}) {
  std::vector<backup::BackupEntry> folder;
  // The last day is included in the loop, so its backup is part of the result.
  for (sys_days d = sys_days{2026y / 1 / 1}; d <= last; d += days{1}) {
    year_month_day ymd{d};
    if (off(ymd)) continue;
    folder.push_back({name_of(ymd), d + hours{7} + minutes{5}});
    // Pruning runs after each new backup, as in real use, and not once at the end. A file dropped
    // in March cannot come back in December, so the rule must keep a month's newest backup on
    // every run in between.
    auto gone = backup::generations_to_remove(folder);
    std::set<std::string> g(gone.begin(), gone.end());
    std::erase_if(folder, [&](const auto& b) { return g.count(b.name) > 0; });
    EXPECT_FALSE(g.count(name_of(ymd))) << "the newest backup is never removed";
  }
  std::set<std::string> left;
  // "tarvelin-" takes 9 characters and "2026-" another 5, so the month and day begin at offset 14.
  // The year is dropped, which is unambiguous only because the simulated days all fall in 2026.
  for (const auto& b : folder) left.insert(b.name.substr(14, 5));  // "MM-DD"
  return left;
}

// One backup can fill several roles, so fewer files stay than 7 + 4 + 12. With a backup on every
// day of 2026, 31 December is the newest of its day, week and month, and 27 December is both a
// daily and a weekly one: 7 daily, 2 further weekly and 11 further monthly files make 20.
TEST(BackupGenerations, AYearOfDaysKeepsSevenDailyFourWeeklyTwelveMonthly) {
  struct Case {
    const char* what;
    std::function<bool(year_month_day)> off;
    sys_days last;
    std::set<std::string> kept;
  };
  auto never = [](year_month_day) { return false; };
  // Weeks run from Monday to Sunday. 31 December 2026 is a Thursday, so the four weeks' newest are
  // the 31st, 27th, 20th and 13th, and the first two already stay as daily backups.
  const std::vector<Case> cases = {
      {"every day of 2026", never, sys_days{2026y / 12 / 31},
       {"12-25", "12-26", "12-27", "12-28", "12-29", "12-30", "12-31",  // the last 7 days
        "12-20", "12-13",                                                 // the newest of the weeks before
        "11-30", "10-31", "09-30", "08-31", "07-31", "06-30", "05-31", "04-30", "03-31", "02-28", "01-31"}},
      // Off from 1 August to 15 September, the year ending on Monday 21 December.
      {"a holiday and an early end",
       [](year_month_day d) {
         // No August backup exists, so that month has no entry and no other file stands in for it.
         // September is still represented, since backups resume on the 16th and reach the 30th.
         // With the year cut at Monday the 21st, the weeks' newest are 21, 20, 13 and 6 December.
         return (d.month() == August) || (d.month() == September && d.day() <= 15d);
       },
       sys_days{2026y / 12 / 21},
       {"12-15", "12-16", "12-17", "12-18", "12-19", "12-20", "12-21", "12-13", "12-06", "11-30", "10-31", "09-30",
        "07-31", "06-30", "05-31", "04-30", "03-31", "02-28", "01-31"}},
      // Weekends off: the weeks' and months' newest are Fridays (or the month's last weekday).
      {"weekdays only",
       [](year_month_day d) {
         // The seven daily backups are the last seven days that have one, not the last seven
         // calendar days. Without weekends they reach back from 31 to 23 December, skipping the
         // 26th and 27th.
         weekday w{sys_days{d}};
         return w == Saturday || w == Sunday;
       },
       sys_days{2026y / 12 / 31},
       {"12-23", "12-24", "12-25", "12-28", "12-29", "12-30", "12-31", "12-18", "12-11", "11-30", "10-30", "09-30",
        "08-31", "07-31", "06-30", "05-29", "04-30", "03-31", "02-27", "01-30"}},
  };
  for (const auto& c : cases) {
    auto left = after_a_year(c.off, c.last);
    EXPECT_EQ(left, c.kept) << c.what;
  }
}

// With both files on one day, the later one is also the newest of its week and month, so nothing
// is left to hold the earlier one.
TEST(BackupGenerations, TwoBackupsOfOneDayKeepTheLaterAndOtherFilesAreNotBackups) {
  auto day = sys_days{2026y / 3 / 10};
  std::vector<backup::BackupEntry> folder = {
      {"tarvelin-2026-03-10-0705.tbak", day + hours{7} + minutes{5}},
      {"tarvelin-2026-03-10-1530.tbak", day + hours{15} + minutes{30}},
  };
  EXPECT_EQ(backup::generations_to_remove(folder), std::vector<std::string>{"tarvelin-2026-03-10-0705.tbak"});

  // Only the program's own names count as backups (the folder may hold the school's other files).
  struct Name {
    const char* name;
    bool backup;
  };
  // A number in a name starts at 2 and has no leading zero, so "-2" and "-10" pass while "-1" and
  // "-02" do not. Digits in the right places are not enough: 30 February and the time 25:61 are
  // refused too.
  for (auto [n, ok] : std::vector<Name>{{"tarvelin-2026-03-10-0705.tbak", true},
                                        {"tarvelin-2026-03-10-0705-2.tbak", true},
                                        {"tarvelin-2026-03-10-0705-10.tbak", true},
                                        {"tarvelin-2026-03-10-0705-copie.tbak", false},
                                        {"tarvelin-2026-03-10-0705-1.tbak", false},
                                        {"tarvelin-2026-03-10-0705-02.tbak", false},
                                        {".tarvelin-2026-03-10-0705-123.part", false},
                                        {"tarvelin-2026-03-10-0705.tbak.old", false},
                                        {"tarvelin-2026-02-30-0705.tbak", false},
                                        {"tarvelin-2026-03-10-2561.tbak", false},
                                        {"contract.pdf", false}})
    EXPECT_EQ(backup::parse_backup_name(n).has_value(), ok) << n;
}

// Holds what a backup reads: a database with one school, and two stored files named by rows. The
// tests write beneath root_, which goes away with the test, while db_ must stay alive as long as a
// test connects to it.
class BackupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::unique_ptr<db::Connection> conn;
    TARVELIN_MIGRATED_SCRATCH(db_, conn);
    // The restore tests count this row afterwards: finding exactly one shows that the live
    // database still answers with its old contents.
    ASSERT_TRUE(conn->exec("insert into public.schools (name) values ('Școala Martor')"));
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("tarvelin-backup-test-" + std::to_string(rd()));
    fs::create_directories(root_ / "objects" / "scoala");
    fs::create_directories(root_ / "out");
    // The fixed seed gives the same 300000 bytes on every run, and bytes like these hardly
    // compress, so the backup stays large enough to be cut or altered well inside its contents.
    std::mt19937 gen(7);
    std::string big(300000, '\0');
    for (auto& c : big) c = static_cast<char>(gen());
    // The unnamed stream is closed at the end of the statement, so the bytes are on disk before a
    // backup reads them.
    std::ofstream(root_ / "objects" / "scoala" / "logo.png", std::ios::binary) << big;
    std::ofstream(root_ / "objects" / "scoala" / "stampila.png", std::ios::binary) << "stampila";
    // The stored files a backup holds are those the rows name.
    ASSERT_TRUE(conn->exec("insert into storage.objects (bucket_id, name, version) values "
                           "('school-assets', 'scoala/logo.png', 'scoala/logo.png'), "
                           "('school-assets', 'scoala/stampila.png', 'scoala/stampila.png')"));
    // The medium's jobs in this process, where the stand-in file systems act.
    backup::run_medium_jobs_in_process(true);
  }
  void TearDown() override {
    std::error_code ec;
    // SetUp can end early at a failed assertion, before root_ is set, and the check keeps an empty
    // path away from remove_all. The error code overload keeps a failed clean-up from throwing out
    // of TearDown.
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  // An empty passphrase means a readable backup in "plain", any other an encrypted one in
  // "sealed", so the two kinds never share a folder. A failure is recorded with EXPECT, since
  // ASSERT cannot be used in a function returning a value, and the empty path returned then is
  // what callers must test for.
  fs::path backup(const std::string& passphrase) {
    fs::path dir = root_ / "out" / (passphrase.empty() ? "plain" : "sealed");
    fs::create_directories(dir);
    std::optional<backup::BackupKey> key;
    if (!passphrase.empty()) key = *backup::derive_backup_key(passphrase);
    fs::create_directories(root_ / "data");
    auto made = backup::create_backup({db_->conninfo(), root_ / "objects", TARVELIN_SQL_DIR, root_ / "data"}, dir, key);
    EXPECT_TRUE(made) << made.error().message;
    return made ? made->file : fs::path();
  }

  // Gives an empty string for a file that cannot be opened, so a comparison with expected contents
  // fails instead of throwing.
  static std::string bytes_of(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::unique_ptr<testdb::ScratchDatabase> db_;
  fs::path root_;
};

TEST_F(BackupFileTest, ATruncatedOrAlteredFileOrAWrongPassphraseIsRefusedBeforeAnythingChanges) {
  const std::string pass = "o parolă lungă de copie";
  for (const std::string& p : {std::string(), pass}) {
    fs::path good = backup(p);
    ASSERT_FALSE(good.empty());
    // The undamaged file is read first. Without this, a reader that refuses everything would pass
    // the damage cases below.
    auto whole = backup::read_backup(good, p);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->encrypted, !p.empty());
    EXPECT_EQ(whole->parts.count("files/scoala/logo.png"), 1u);
    const std::string bytes = bytes_of(good);

    struct Damage {
      const char* what;
      std::function<std::string(std::string)> apply;
    };
    // The functions take the bytes by value, so each damage starts from the good file and they do
    // not add up. The changes use XOR with a nonzero mask, which alters the byte whatever it was;
    // storing a fixed value could leave it as it was.
    const std::vector<Damage> damages = {
        {"cut in half", [](std::string s) { return s.substr(0, s.size() / 2); }},
        {"last byte missing", [](std::string s) { return s.substr(0, s.size() - 1); }},
        {"one byte more", [](std::string s) { return s + "x"; }},
        {"a byte changed in the middle", [](std::string s) { s[s.size() * 2 / 5] ^= 0x20; return s; }},
        {"a byte changed near the end", [](std::string s) { s[s.size() - 40] ^= 0x01; return s; }},
        {"the header only", [](std::string s) { return s.substr(0, 9); }},
    };
    for (const auto& d : damages) {
      fs::path bad = root_ / "out" / "damaged.tbak";
      // Truncation matters here, because the same file is reused: without it a shorter case such
      // as the nine-byte one would keep the tail of the case before.
      std::ofstream(bad, std::ios::binary | std::ios::trunc) << d.apply(bytes);
      auto r = backup::read_backup(bad, p);
      ASSERT_FALSE(r) << d.what << (p.empty() ? " (readable)" : " (encrypted)");
      EXPECT_EQ(r.error().kind, backup::BackupError::Kind::Damaged) << d.what << ": " << r.error().message;

      // and a restore of it changes nothing: the database, its files, no database beside it
      fs::path data = root_ / "data";
      fs::create_directories(data / "storage" / "objects");
      // Stands for a file the school already has. It is not in the backup, so finding it unchanged
      // after the refused restore shows that the live folder was not swapped or emptied.
      std::ofstream(data / "storage" / "objects" / "kept") << "kept";
      backup::RestoreTarget target{data, data / "storage" / "objects", data / "secrets", TARVELIN_SQL_DIR, db_->conninfo()};
      auto restored = backup::restore_backup(target, bad, p);
      ASSERT_FALSE(restored) << d.what;
      auto conn = db_->connect();
      auto n = conn->exec("select count(*)::text as n from public.schools where name = 'Școala Martor'");
      ASSERT_TRUE(n);
      EXPECT_EQ(n->get(0, "n"), "1") << d.what;
      // In LIKE a bare underscore matches any character. The backslash makes it a literal one, so
      // the pattern asks for this database's name followed by "_" and more, as a restore's extra
      // databases are called.
      auto beside = conn->exec("select count(*)::text as n from pg_database where datname like $1",
                               {db_->name() + "\\_%"});
      EXPECT_EQ(beside->get(0, "n"), "0") << d.what;
      EXPECT_EQ(bytes_of(data / "storage" / "objects" / "kept"), "kept") << d.what;
      EXPECT_FALSE(fs::exists(data / "storage" / "objects.restoring")) << d.what;
      if (!p.empty()) break;  // each key derivation takes a second: one damaged case suffices here
    }
  }

  fs::path sealed = root_ / "out" / "sealed";
  // The loop's second pass left exactly one file in this folder, so the first entry is the good
  // encrypted backup. The damaged copies were written one level up.
  fs::path file = fs::directory_iterator(sealed)->path();
  auto wrong = backup::read_backup(file, "alta parola");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, backup::BackupError::Kind::WrongPassphrase);
  EXPECT_NE(wrong.error().message.find("Parola nu este"), std::string::npos);
  // An absent passphrase has its own error kind, apart from a wrong one, so a caller can ask for
  // it instead of reporting a mistake.
  auto none = backup::peek_backup(file, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, backup::BackupError::Kind::NeedsPassphrase);
  // the sealed file shows nothing of what it holds
  EXPECT_EQ(bytes_of(file).find("manifest.json"), std::string::npos);
  // The name and the contents of the small stored file both contain this word, so its absence
  // covers the two at once.
  EXPECT_EQ(bytes_of(file).find("stampila"), std::string::npos);
}

TEST(BackupGenerations, OfOneMinuteTheHighestNumberIsTheNewestAndTheSchoolsOwnCopiesStay) {
  auto day = sys_days{2026y / 3 / 10};
  std::vector<backup::BackupEntry> folder;
  for (const char* n : {"tarvelin-2026-03-10-0705.tbak", "tarvelin-2026-03-10-0705-2.tbak", "tarvelin-2026-03-10-0705-10.tbak",
                        "tarvelin-2026-03-10-0705-9.tbak"})
    folder.push_back(*backup::parse_backup_name(n));
  // Index 2 is the "-10" file. The number in a name leaves the time alone, so all four entries are
  // at 07:05 and only the number can rank them.
  EXPECT_EQ(folder[2].time, day + hours{7} + minutes{5});
  // Numbers are compared as numbers: 10 beats 9 and 2, though as text "-10" would sort before
  // both. The file without a number ranks lowest. The result itself comes in name order, where "-"
  // sorts before ".", so the plain name is last.
  EXPECT_EQ(backup::generations_to_remove(folder),
            (std::vector<std::string>{"tarvelin-2026-03-10-0705-2.tbak", "tarvelin-2026-03-10-0705-9.tbak",
                                      "tarvelin-2026-03-10-0705.tbak"}));

  // On disk: the school's renamed copy and other files are never removed.
  fs::path dir = fs::temp_directory_path() / ("tarvelin-prune-" + std::to_string(::getpid()));
  // The process id in the folder's name keeps test runs going on at the same time out of each
  // other's files.
  fs::create_directories(dir);
  for (const char* n : {"tarvelin-2026-01-01-0700.tbak", "tarvelin-2026-01-01-0700-copie.tbak", "tarvelin-2026-03-10-0705.tbak",
                        "tarvelin-2026-03-10-0705-2.tbak", "notite.txt"})
    std::ofstream(dir / n) << "x";
  // 1 January stays as the only backup of its day, and of 10 March only the "-2" file stays. The
  // copy named "-copie" is no backup name, so it is neither counted nor removed.
  auto gone = backup::prune_generations(dir);
  EXPECT_EQ(gone, std::vector<std::string>{"tarvelin-2026-03-10-0705.tbak"});
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"tarvelin-2026-01-01-0700.tbak", "tarvelin-2026-01-01-0700-copie.tbak",
                                         "tarvelin-2026-03-10-0705-2.tbak", "notite.txt"}));

  // The window's backup of 07:05 ends after the command line's "-2" of the same minute: its own
  // file stays, though the rule ranks it below; the next backup's pruning takes it.
  std::ofstream(dir / "tarvelin-2026-03-10-0705.tbak") << "x";
  // The second argument names the backup just made, which is exempt from this one pruning even
  // when the rule would drop it. Naming the "-2" file instead, two lines on, lifts that protection
  // and the 07:05 file goes.
  EXPECT_EQ(backup::prune_generations(dir, "tarvelin-2026-03-10-0705.tbak"), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(dir / "tarvelin-2026-03-10-0705.tbak"));
  EXPECT_EQ(backup::prune_generations(dir, "tarvelin-2026-03-10-0705-2.tbak"), std::vector<std::string>{"tarvelin-2026-03-10-0705.tbak"});

  // The other order: the command line's 07:05 ends while the window's "-2" is being written. The
  // rule ranks the window's above it, but the window prunes only what was there when it began:
  // both stay, and the day's older backup that was there goes.
  fs::remove(dir / "tarvelin-2026-03-10-0705-2.tbak");
  std::ofstream(dir / "tarvelin-2026-03-10-0701.tbak") << "x";
  // This snapshot must be taken before the two files below appear, since pruning may remove only
  // names found in it. The copy and the text file are left out of it because they are not backup
  // names.
  const auto when_the_window_began = backup::backup_names(dir);
  EXPECT_EQ(when_the_window_began, (std::set<std::string>{"tarvelin-2026-01-01-0700.tbak", "tarvelin-2026-03-10-0701.tbak"}));
  std::ofstream(dir / "tarvelin-2026-03-10-0705.tbak") << "x";
  std::ofstream(dir / "tarvelin-2026-03-10-0705-2.tbak") << "x";
  EXPECT_EQ(backup::prune_generations(dir, "tarvelin-2026-03-10-0705-2.tbak", &when_the_window_began),
            std::vector<std::string>{"tarvelin-2026-03-10-0701.tbak"});
  EXPECT_TRUE(fs::exists(dir / "tarvelin-2026-03-10-0705.tbak"));
  EXPECT_TRUE(fs::exists(dir / "tarvelin-2026-03-10-0705-2.tbak"));
  fs::remove_all(dir);
}

TEST(BackupSchedule, NamesAndTheDailyTimeAreTheSchoolsWhateverTheComputersZone) {
  // A zone far from Bucharest would show up in the results if local time slipped into a name. The
  // C library reads a changed TZ only after tzset, hence the pair of calls here and at the end.
  setenv("TZ", "America/New_York", 1);
  tzset();
  struct Case {
    const char* what;
    sys_seconds now;
    const char* name;
    sys_seconds daily;  // the last 07:00 of Bucharest, in UTC
  };
  // Bucharest is 2 hours ahead of UTC in winter and 3 in summer, so 07:00 there is 05:00 or 04:00
  // UTC. In the summer case now is exactly 07:00 and counts as reached. On 29 March 01:00 UTC is
  // already 04:00 local time, and the last 07:00 lies on the day before, still in winter time, at
  // 05:00 UTC.
  const std::vector<Case> cases = {
      {"winter, after seven", sys_days{2026y / 12 / 16} + hours{5} + minutes{30}, "tarvelin-2026-12-16-0730.tbak",
       sys_days{2026y / 12 / 16} + hours{5}},
      {"winter, before seven", sys_days{2026y / 12 / 16} + hours{4} + minutes{59}, "tarvelin-2026-12-16-0659.tbak",
       sys_days{2026y / 12 / 15} + hours{5}},
      {"summer", sys_days{2026y / 7 / 1} + hours{4}, "tarvelin-2026-07-01-0700.tbak", sys_days{2026y / 7 / 1} + hours{4}},
      {"the night the clocks go forward", sys_days{2026y / 3 / 29} + hours{1}, "tarvelin-2026-03-29-0400.tbak",
       sys_days{2026y / 3 / 28} + hours{5}},
      {"the morning the clocks go back", sys_days{2026y / 10 / 25} + hours{5}, "tarvelin-2026-10-25-0700.tbak",
       sys_days{2026y / 10 / 25} + hours{5}},
      {"Bucharest's next day, New York's evening", sys_days{2026y / 12 / 31} + hours{22} + minutes{15},
       "tarvelin-2027-01-01-0015.tbak", sys_days{2026y / 12 / 31} + hours{5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backup::backup_file_name(c.now), c.name) << c.what;
    EXPECT_EQ(backup::last_daily_time(c.now), c.daily) << c.what;
  }
  EXPECT_EQ(backup::backup_file_name(cases[0].now, 10), "tarvelin-2026-12-16-0730-10.tbak");
  unsetenv("TZ");
  tzset();
}

// A file system that fails on cue: the n-th write (a full disk), the n-th rename with a given error.
class FailingFiles : public backup::Files {
 public:
  // Zero switches a failure off, so a fresh object behaves like the real file system until a test
  // sets a field. The positions count from 1.
  int write_fails_at = 0, rename_fails_at = 0, rename_error = EPERM, fsync_error = 0;
  bool every_rename = false;  // else only those giving a backup its name
  int writes = 0, renames = 0;
  // Operations return 0 or an errno value. Once the limit is reached, later writes fail as well,
  // because a full disk stays full: with write_fails_at = 3, two writes pass and the third and
  // those after it give ENOSPC.
  int write(int fd, const void* p, std::size_t n) override {
    if (write_fails_at && ++writes >= write_fails_at) return ENOSPC;
    return Files::write(fd, p, n);
  }
  int rename(const fs::path& from, const fs::path& to, bool replace) override {
    // Unlike writes, only one rename fails, since the test is for equality: the renames that undo
    // a half-done restore must be able to succeed. Renames to other names are not counted unless
    // every_rename is set, so 1 means the first rename to a ".tbak" name.
    if (rename_fails_at && (every_rename || to.extension() == ".tbak") && ++renames == rename_fails_at) return rename_error;
    return Files::rename(from, to, replace);
  }
  int fsync(int fd) override { return fsync_error ? fsync_error : Files::fsync(fd); }
};

TEST_F(BackupFileTest, AFullDiskOrARefusedNameLeavesNothingUnderABackupsNameAndSaysWhyInRomanian) {
  fs::path dir = root_ / "out" / "media";
  fs::create_directories(dir);
  backup::BackupSource source{db_->conninfo(), root_ / "objects", TARVELIN_SQL_DIR, root_ / "data"};
  fs::create_directories(root_ / "data");
  struct Case {
    const char* what;
    std::function<void(FailingFiles&)> set;
    const char* said;
  };
  // The expected pieces of text say, in order, that there is no more room on the disk, that
  // reading or writing failed, and that the right to do it is missing.
  const std::vector<Case> cases = {
      {"the disk fills up", [](FailingFiles& f) { f.write_fails_at = 3; }, "nu mai este loc pe disc"},
      {"the file cannot be synced", [](FailingFiles& f) { f.fsync_error = EIO; }, "eroare de citire sau scriere"},
      {"the name cannot be given", [](FailingFiles& f) { f.rename_fails_at = 1; f.rename_error = EACCES; }, "nu are dreptul"},
  };
  for (const auto& c : cases) {
    FailingFiles failing;
    c.set(failing);
    // The replacement lasts as long as this object. Declared after the file system it points to,
    // it is destroyed first, and the next round starts from the real operations again.
    backup::FilesOverride over(failing);
    auto made = backup::create_backup(source, dir, std::nullopt);
    ASSERT_FALSE(made) << c.what;
    EXPECT_NE(made.error().message.find(c.said), std::string::npos) << c.what << ": " << made.error().message;
    EXPECT_TRUE(fs::is_empty(dir)) << c.what << ": no backup, no temporary file";
    EXPECT_TRUE(fs::is_empty(root_ / "data" / "backup-work")) << c.what << ": no dump left";
  }
  // A name taken by the time the file is done: the next free one, the other file untouched.
  auto now = std::chrono::system_clock::now();
  std::set<std::string> taken;
  // The minute may turn while the backup is being made, so the names of this minute and the next
  // are both occupied, with and without a number. Whichever minute counts, the backup has to move
  // on to another name.
  for (auto t : {now, now + std::chrono::minutes(1)})
    for (int n : {1, 2}) taken.insert(backup::backup_file_name(t, n));
  for (const auto& n : taken) std::ofstream(dir / n) << "the school's";
  auto made = backup::create_backup(source, dir, std::nullopt);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_FALSE(taken.count(made->file.filename().string())) << made->file;
  EXPECT_TRUE(backup::parse_backup_name(made->file.filename().string())) << made->file;
  // Checks the contents and not just the presence, as a rename that replaces its target would
  // leave the name there with the backup's bytes in it.
  for (const auto& n : taken) EXPECT_EQ(bytes_of(dir / n), "the school's") << n;
}

TEST_F(BackupFileTest, AFileDamagedInItsFirstChunkIsToldFromAWrongPassphrase) {
  const std::string pass = "o parolă lungă de copie";
  fs::path good = backup(pass);
  ASSERT_FALSE(good.empty());
  std::string bytes = bytes_of(good);
  fs::path bad = root_ / "out" / "damaged.tbak";
  bytes[200] ^= 0x10;  // inside the first sealed chunk
  std::ofstream(bad, std::ios::binary | std::ios::trunc) << bytes;
  auto damaged = backup::read_backup(bad, pass);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, backup::BackupError::Kind::Damaged) << damaged.error().message;
  auto wrong = backup::read_backup(good, "alta parola lunga");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, backup::BackupError::Kind::WrongPassphrase);

  // A header asking for more work than the writer ever does is damage, not a gibibyte per try.
  std::string greedy = bytes_of(good);
  std::uint64_t mem = 1ull << 30;
  // Writes the number as eight bytes, lowest first, at offset 33 of the header. 2^30 has only bit
  // 30 set, so the byte for i = 3 becomes 0x40 and the other seven are zero.
  for (int i = 0; i < 8; ++i) greedy[9 + 16 + 8 + i] = static_cast<char>((mem >> (8 * i)) & 0xff);
  std::ofstream(bad, std::ios::binary | std::ios::trunc) << greedy;
  // Peeking is enough for this case. The right passphrase is given, so the refusal can only come
  // from the altered header.
  auto refused = backup::peek_backup(bad, pass);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, backup::BackupError::Kind::Damaged);
}

TEST(BackupKeyFile, AKeyThatWasSetAndCannotBeReadIsAnErrorNeverNoEncryption) {
  fs::path data = fs::temp_directory_path() / ("tarvelin-key-" + std::to_string(::getpid()));
  fs::create_directories(data);
  auto none = backup::stored_backup_key(data);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value()) << "no passphrase ever set: readable backups";
  backup::BackupKey key{std::string(16, 's'), 3, 1 << 20, std::string(32, 'k')};
  // The call returns something that tests false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(backup::store_backup_key(data, key));
  auto kept = backup::stored_backup_key(data);
  // Two layers are checked: the outer one says whether the key could be looked up at all, the
  // inner one whether there is a key.
  ASSERT_TRUE(kept && kept->has_value());
  EXPECT_EQ((*kept)->key, key.key);
  // Three ways to lose a key: contents that are no key, an empty file, and no file at all. The
  // last looks like the start of the test, where the key file is missing too, yet must give an
  // error. That a key was once set therefore has to be known from something other than this file.
  for (const auto& damage : std::vector<std::function<void()>>{
           [&] { std::ofstream(data / "backup-key", std::ios::trunc) << "{\"salt\": \"zz\"}"; },
           [&] { std::ofstream(data / "backup-key", std::ios::trunc) << ""; },
           [&] { fs::remove(data / "backup-key"); }}) {
    damage();
    auto k = backup::stored_backup_key(data);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().message, backup::kUnreadableKey);
  }
  fs::remove_all(data);
}

TEST(ProcessRunner, AChildGetsDefaultSignalsAnEmptyMaskItsOwnEnvironmentAndATimeLimit) {
  // The back end blocks these in every thread and ignores SIGPIPE; a child must not keep that.
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGHUP);
  // A blocked signal and an ignored one both survive fork and exec, so without a reset in the
  // child they would carry over to the program it runs. The old mask is kept to be put back at the
  // end.
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
  setenv("TARVELIN_BACKUP_PASSPHRASE", "secret", 1);

  char out_name[] = "/tmp/tarvelin-runner-XXXXXX";
  int fd = ::mkstemp(out_name);
  ASSERT_GE(fd, 0);
  cluster::ProcessLaunch launch;
  // The child reports on itself: grep prints its own signal masks, env the environment it was
  // given, and ls the open descriptors. All of it lands in the temporary file for the checks
  // below.
  launch.argv = {"/bin/sh", "-c", "grep -E '^(SigBlk|SigIgn)' /proc/self/status; env; ls /proc/self/fd"};
  launch.env = cluster::child_environment({"EXTRA=1"});
  launch.output_fd = fd;
  launch.parent_death_signal = SIGTERM;
  auto end = cluster::run_process(launch, std::chrono::seconds(20));
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(end->status, 0);
  std::string out;
  {
    // Opened again by name, so reading starts at the beginning wherever the offset of fd now
    // stands.
    std::ifstream in(out_name);
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
  }
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  // none of the standard signals ignored (glibc keeps two of its own real-time ones)
  auto ign = out.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << out;
  // The label and its tab are 8 characters, followed by 16 hexadecimal digits in which signal n is
  // bit n - 1. The mask keeps bits 0 to 30. An inherited SIGPIPE, signal 13, would show up as
  // 0x1000.
  EXPECT_EQ(std::stoull(out.substr(ign + 8, 16), nullptr, 16) & 0x7fffffffull, 0u) << out;  // signals 1 to 31
  EXPECT_NE(out.find("EXTRA=1"), std::string::npos) << out;
  EXPECT_EQ(out.find("TARVELIN_BACKUP_PASSPHRASE"), std::string::npos) << out;
  // descriptors 0, 1, 2 and the one ls opens: nothing of the parent's
  EXPECT_EQ(out.find("\n4\n"), std::string::npos) << out;
  ::close(fd);
  ::unlink(out_name);

  // a program that does not end is ended at its limit; one that ignores SIGTERM, by SIGKILL
  auto t0 = std::chrono::steady_clock::now();
  auto slow = cluster::run_process({{"/bin/sleep", "30"}, cluster::child_environment(), -1, {}, SIGTERM}, std::chrono::seconds(1));
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
  // The sleep would last 30 seconds and the limit is one, so four leaves room for ending the child
  // while still showing that it was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  std::stop_source stop;
  std::thread stopper([&] {
    // The pause gives the shell time to set its trap. A stop arriving earlier would let SIGTERM
    // end it, and the status would be 143 instead of 137.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  auto stubborn = cluster::spawn_process({{"/bin/sh", "-c", "trap '' TERM; sleep 30"}, cluster::child_environment(), -1, {}, 0});
  ASSERT_TRUE(stubborn);
  // The deadline of 30 seconds is far off, so it is the stop request that ends the wait. The child
  // ignores SIGTERM, and after the 500 milliseconds of grace SIGKILL follows, about 0.8 seconds in
  // all.
  auto ended = cluster::wait_process(*stubborn, std::chrono::steady_clock::now() + std::chrono::seconds(30), stop.get_token(),
                                     std::chrono::milliseconds(500));
  stopper.join();
  EXPECT_TRUE(ended.stopped);
  EXPECT_EQ(ended.status, 128 + SIGKILL);

  unsetenv("TARVELIN_BACKUP_PASSPHRASE");
  ::signal(SIGPIPE, old_pipe);
  // Sets the saved mask as a whole instead of unblocking the three signals, so one that was
  // blocked before the test stays blocked.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// On Linux the parent death signal is tied to the thread that created the child, not to the whole
// process. Whoever starts a child with it must keep the starting thread alive for as long as the
// child is needed.
TEST(ProcessRunner, AChildEndsWithTheThreadThatStartedIt) {
  pid_t child = -1;
  std::thread starter([&] {
    auto pid = cluster::spawn_process({{"/bin/sleep", "30"}, cluster::child_environment(), -1, {}, SIGTERM});
    ASSERT_TRUE(pid) << pid.error();
    child = *pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the helper has set the signal
  });
  starter.join();
  // A failed assertion inside the thread returns only from its lambda. The child's id then stays
  // -1 and the test stops here, before waiting on it.
  ASSERT_GT(child, 0);
  auto end = cluster::wait_process(child, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  // The limit of 10 seconds is shorter than the child's sleep of 30, so an end without a timeout
  // shows that it did not just run out. The status is 128 plus the signal, here 143.
  EXPECT_FALSE(end.timed_out);
  EXPECT_EQ(end.status, 128 + SIGTERM);
}

TEST_F(BackupFileTest, ARestoreFailingAtAnyOfItsRenamesLeavesTheDatabaseUnderItsNameAndTheFilesInPlace) {
  fs::path file = backup("");
  ASSERT_FALSE(file.empty());
  fs::path data = root_ / "data";
  fs::create_directories(data);
  // Each round lets a different rename fail and uses a storage folder of its own, so what one
  // round leaves behind cannot make the next one pass.
  for (int k = 1; k <= 3; ++k) {
    fs::path storage = data / ("storage-" + std::to_string(k));
    fs::create_directories(storage / "scoala");
    std::ofstream(storage / "scoala" / "kept") << "kept";
    FailingFiles failing;
    // A restore's renames do not lead to ".tbak" names, so without this flag none would be counted
    // and the restore would succeed.
    failing.every_rename = true;
    failing.rename_fails_at = k;
    failing.rename_error = EIO;
    backup::RestoreTarget target{data, storage, data / "secrets", TARVELIN_SQL_DIR, db_->conninfo()};
    {
      // The override ends with this block, so the checks after it see the real file system.
      backup::FilesOverride over(failing);
      auto restored = backup::restore_backup(target, file, "");
      EXPECT_FALSE(restored) << "rename " << k;
    }
    // Connects anew by the database's name, which fails if the restore had moved the old database
    // aside and not brought it or the new one back.
    auto conn = db_->connect();
    ASSERT_TRUE(conn) << "rename " << k << ": a database under the live name";
    auto n = conn->exec("select count(*)::text as n from public.schools where name = 'Școala Martor'");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->get(0, "n"), "1") << "rename " << k;
    // the files in place: the old ones (the restore undone at its failure)
    EXPECT_TRUE(fs::exists(storage / "scoala" / "kept")) << "rename " << k;
    auto beside = conn->exec("select count(*)::text as n from pg_database where datname like $1", {db_->name() + "\\_restoring%"});
    EXPECT_EQ(beside->get(0, "n"), "0") << "rename " << k << ": its own new database is dropped";
  }
  auto admin = db::Connection::open(testdb::test_server());
  ASSERT_TRUE(admin);
  // Databases set aside by a restore have names of their own, so dropping the scratch database
  // does not cover them. This goes through a connection to the server's own test database, not to
  // the one being cleaned up after.
  auto aside = (*admin)->exec("select datname from pg_database where datname like $1", {db_->name() + "\\_before\\_restore%"});
  for (const auto& r : aside->rows)
    ignore_result((*admin)->exec("drop database if exists \"" + *r[0] + "\" with (force)"),
                  "a database left behind is dropped with the test cluster");
}

}  // namespace

namespace {

TEST(BackupNames, ACopyBeforeARestoreKeepsItsDatabasesWholeNameOrADigestOfItWithinPostgresLimit) {
  EXPECT_EQ(backup::aside_database_stem("tarvelin"), "tarvelin");
  // Up to 30 bytes a name stays whole. The suffix with the time takes 33 more, which together is
  // exactly the 63 bytes PostgreSQL allows for a name.
  EXPECT_EQ(backup::aside_database_stem(std::string(30, 'a')), std::string(30, 'a'));
  // The two names share their first 37 characters, so simply cutting them at 30 would give both
  // the same stem, and one database's copies would pass for the other's.
  const std::string north = "scoala_de_soferi_din_municipiul_cluj_nord", south = "scoala_de_soferi_din_municipiul_cluj_sud";
  auto n = backup::aside_database_stem(north), s = backup::aside_database_stem(south);
  EXPECT_NE(n, s) << "two long names that begin alike keep copies of their own";
  EXPECT_EQ(n, backup::aside_database_stem(north)) << "the same name gives the same stem";
  for (const auto& stem : {n, s}) EXPECT_LE(stem.size() + std::string("_before_restore_2026_12_16_070000").size(), 63u) << stem;
  // never half a character
  auto ro = backup::aside_database_stem("școala_șoferilor_din_târgu_mureș_și_împrejurimi");
  EXPECT_LE(ro.size(), 30u);
  // 0xC8 is the first of the two UTF-8 bytes of "ș". The search begins at the byte just before the
  // last ten, where a cut through the middle of that letter would leave it alone.
  EXPECT_EQ(ro.find('\xC8', ro.size() - 10 - 1), std::string::npos) << ro;  // no lead byte right before the digest
}

TEST(BackupMessages, AStickWhoseDriverWentAwayIsNotCalledANetworkFolder) {
  // The usual wording for both errors speaks of a connection, but an unplugged stick gives them
  // too. The text must therefore name the stick and avoid "rețea", the word for network, which
  // stays right for ETIMEDOUT below.
  for (int err : {ENOTCONN, ECONNABORTED}) {
    EXPECT_EQ(backup::error_text(err).find("rețea"), std::string::npos) << err;
    EXPECT_NE(backup::error_text(err).find("stick"), std::string::npos) << err;
  }
  EXPECT_NE(backup::error_text(ETIMEDOUT).find("rețea"), std::string::npos);
  EXPECT_EQ(backup::medium_stalled_text("/media/stick", std::chrono::seconds(60)).find("rețea"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(BackupFileTest, AFolderNoLongerOnTheFileSystemItWasChosenOnIsRefusedAndNothingIsWrittenThere) {
  fs::path dir = root_ / "out" / "stick";
  fs::create_directories(dir);
  fs::create_directories(root_ / "data");
  backup::BackupSource source{db_->conninfo(), root_ / "objects", TARVELIN_SQL_DIR, root_ / "data"};
  // chosen on another mount (a stick since pulled out, its mount point left bare)
  backup::FolderIdentity stick{dir.string(), "exfat", "/dev/sdb1", "A1B2-C3D4", false};
  auto refused = backup::create_backup(source, dir, std::nullopt, {}, {}, {.identity = stick});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, backup::medium_gone_text(dir.string()));
  // The folder itself exists and can be written to, so only the comparison of identities can have
  // stopped the backup.
  EXPECT_TRUE(fs::is_empty(dir));
  // chosen here: written, and the backup says what it found
  auto made = backup::create_backup(source, dir, std::nullopt);
  ASSERT_TRUE(made) << made.error().message;
  auto here = made->identity;
  EXPECT_FALSE(here.mount_point.empty());
  // The identity a backup reports must be accepted when handed back for the next one, or a folder
  // chosen once would be refused from then on.
  EXPECT_TRUE(backup::create_backup(source, dir, std::nullopt, {}, {}, {.identity = here}));
  // the folder itself removed, its medium still there: told as the folder, not the medium
  fs::remove_all(dir);
  auto gone = backup::create_backup(source, dir, std::nullopt, {}, {}, {.identity = here});
  ASSERT_FALSE(gone);
  // The text looked for means "does not exist". Reporting the medium as gone would send the user
  // looking for a stick that is still plugged in.
  EXPECT_NE(gone.error().message.find("nu există"), std::string::npos) << gone.error().message;
}

}  // namespace
