#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "cluster/backup.hpp"
#include "cluster/generations.hpp"
#include "cluster/migrate.hpp"
#include "cluster/restore.hpp"
#include "db_fixture.hpp"

using namespace tarvelin;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

std::string name_of(year_month_day d, int n = 0) {
  char b[48];
  std::snprintf(b, sizeof b, "tarvelin-%04d-%02u-%02u-0705%s.tbak", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()), n ? ("-" + std::to_string(n)).c_str() : "");
  return b;
}

// A year of daily backups, each followed by the pruning a checked backup allows; `off` says
// which days the computer was off. What is left at the end, by month-day.
std::set<std::string> after_a_year(const std::function<bool(year_month_day)>& off, sys_days last = sys_days{2026y / 12 / 31}) {
  std::vector<cluster::BackupEntry> folder;
  for (sys_days d = sys_days{2026y / 1 / 1}; d <= last; d += days{1}) {
    year_month_day ymd{d};
    if (off(ymd)) continue;
    folder.push_back({name_of(ymd), d + hours{7} + minutes{5}});
    auto gone = cluster::generations_to_remove(folder);
    std::set<std::string> g(gone.begin(), gone.end());
    std::erase_if(folder, [&](const auto& b) { return g.count(b.name) > 0; });
    EXPECT_FALSE(g.count(name_of(ymd))) << "the newest backup is never removed";
  }
  std::set<std::string> left;
  for (const auto& b : folder) left.insert(b.name.substr(14, 5));  // "MM-DD"
  return left;
}

TEST(BackupGenerations, AYearOfDaysKeepsSevenDailyFourWeeklyTwelveMonthly) {
  struct Case {
    const char* what;
    std::function<bool(year_month_day)> off;
    sys_days last;
    std::set<std::string> kept;
  };
  auto never = [](year_month_day) { return false; };
  const std::vector<Case> cases = {
      {"every day of 2026", never, sys_days{2026y / 12 / 31},
       {"12-25", "12-26", "12-27", "12-28", "12-29", "12-30", "12-31",  // the last 7 days
        "12-20", "12-13",                                                 // the newest of the weeks before
        "11-30", "10-31", "09-30", "08-31", "07-31", "06-30", "05-31", "04-30", "03-31", "02-28", "01-31"}},
      // Off from 1 August to 15 September, the year ending on Monday 21 December.
      {"a holiday and an early end",
       [](year_month_day d) {
         return (d.month() == August) || (d.month() == September && d.day() <= 15d);
       },
       sys_days{2026y / 12 / 21},
       {"12-15", "12-16", "12-17", "12-18", "12-19", "12-20", "12-21", "12-13", "12-06", "11-30", "10-31", "09-30",
        "07-31", "06-30", "05-31", "04-30", "03-31", "02-28", "01-31"}},
      // Weekends off: the weeks' and months' newest are Fridays (or the month's last weekday).
      {"weekdays only",
       [](year_month_day d) {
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

TEST(BackupGenerations, TwoBackupsOfOneDayKeepTheLaterAndOtherFilesAreNotBackups) {
  auto day = sys_days{2026y / 3 / 10};
  std::vector<cluster::BackupEntry> folder = {
      {"tarvelin-2026-03-10-0705.tbak", day + hours{7} + minutes{5}},
      {"tarvelin-2026-03-10-1530.tbak", day + hours{15} + minutes{30}},
  };
  EXPECT_EQ(cluster::generations_to_remove(folder), std::vector<std::string>{"tarvelin-2026-03-10-0705.tbak"});

  // Only the program's own names count as backups (the folder may hold the school's other files).
  struct Name {
    const char* name;
    bool backup;
  };
  for (auto [n, ok] : std::vector<Name>{{"tarvelin-2026-03-10-0705.tbak", true},
                                        {"tarvelin-2026-03-10-0705-2.tbak", true},
                                        {".tarvelin-2026-03-10-0705-123.part", false},
                                        {"tarvelin-2026-03-10-0705.tbak.old", false},
                                        {"tarvelin-2026-02-30-0705.tbak", false},
                                        {"tarvelin-2026-03-10-2561.tbak", false},
                                        {"contract.pdf", false}})
    EXPECT_EQ(cluster::backup_name_time(n).has_value(), ok) << n;
}

class BackupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<testdb::ScratchDatabase>(testdb::ScratchDatabase::Start::migrated);
    TARVELIN_REQUIRE_SCRATCH(db_);
    auto conn = db_->connect();
    ASSERT_TRUE(conn);
    auto applied = cluster::apply_migrations(*conn, TARVELIN_SQL_DIR);
    ASSERT_TRUE(applied) << applied.error();
    ASSERT_TRUE(conn->exec("insert into public.schools (name) values ('Școala Martor')"));
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("tarvelin-backup-test-" + std::to_string(rd()));
    fs::create_directories(root_ / "objects" / "scoala");
    fs::create_directories(root_ / "out");
    std::mt19937 gen(7);
    std::string big(300000, '\0');
    for (auto& c : big) c = static_cast<char>(gen());
    std::ofstream(root_ / "objects" / "scoala" / "logo.png", std::ios::binary) << big;
    std::ofstream(root_ / "objects" / "scoala" / "stampila.png", std::ios::binary) << "stampila";
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  fs::path backup(const std::string& passphrase) {
    fs::path dir = root_ / "out" / (passphrase.empty() ? "plain" : "sealed");
    fs::create_directories(dir);
    auto made = cluster::create_backup({db_->conninfo(), root_ / "objects", TARVELIN_SQL_DIR}, dir, passphrase);
    EXPECT_TRUE(made) << made.error().message;
    return made ? made->file : fs::path();
  }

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
    auto whole = cluster::read_backup(good, p);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->encrypted, !p.empty());
    EXPECT_EQ(whole->parts.count("files/scoala/logo.png"), 1u);
    const std::string bytes = bytes_of(good);

    struct Damage {
      const char* what;
      std::function<std::string(std::string)> apply;
    };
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
      std::ofstream(bad, std::ios::binary | std::ios::trunc) << d.apply(bytes);
      auto r = cluster::read_backup(bad, p);
      ASSERT_FALSE(r) << d.what << (p.empty() ? " (readable)" : " (encrypted)");
      EXPECT_EQ(r.error().kind, cluster::BackupError::Kind::Damaged) << d.what << ": " << r.error().message;

      // and a restore of it changes nothing: the database, its files, no database beside it
      fs::path data = root_ / "data";
      fs::create_directories(data / "storage" / "objects");
      std::ofstream(data / "storage" / "objects" / "kept") << "kept";
      cluster::RestoreTarget target{data, data / "storage" / "objects", data / "secrets", TARVELIN_SQL_DIR, db_->conninfo()};
      auto restored = cluster::restore_backup(target, bad, p);
      ASSERT_FALSE(restored) << d.what;
      auto conn = db_->connect();
      auto n = conn->exec("select count(*)::text as n from public.schools where name = 'Școala Martor'");
      ASSERT_TRUE(n);
      EXPECT_EQ(n->get(0, "n"), "1") << d.what;
      auto beside = conn->exec("select count(*)::text as n from pg_database where datname like $1",
                               {db_->name() + "\\_%"});
      EXPECT_EQ(beside->get(0, "n"), "0") << d.what;
      EXPECT_EQ(bytes_of(data / "storage" / "objects" / "kept"), "kept") << d.what;
      EXPECT_FALSE(fs::exists(data / "storage" / "objects.restoring")) << d.what;
      if (!p.empty()) break;  // each key derivation takes a second: one damaged case suffices here
    }
  }

  fs::path sealed = root_ / "out" / "sealed";
  fs::path file = fs::directory_iterator(sealed)->path();
  auto wrong = cluster::read_backup(file, "alta parola");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, cluster::BackupError::Kind::WrongPassphrase);
  EXPECT_NE(wrong.error().message.find("Parola nu este"), std::string::npos);
  auto none = cluster::peek_backup(file, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, cluster::BackupError::Kind::NeedsPassphrase);
  // the sealed file shows nothing of what it holds
  EXPECT_EQ(bytes_of(file).find("manifest.json"), std::string::npos);
  EXPECT_EQ(bytes_of(file).find("stampila"), std::string::npos);
}

}  // namespace
