#include "platform/dir.hpp"
#include "platform/leftovers.hpp"
#include "child_process.hpp"
#include "temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

using tarvelin::test_support::TempDir;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

using test_support::ended_pid;
using test_support::waiting_copy;

}  // namespace

// A write or a conversion still going when the process ends (past the stop limit at close) leaves
// no half-made file: the names still tracked are removed as the process ends.
TEST(Leftovers, TrackedFilesAndFoldersAreRemovedAtExitAndUntrackedOnesStay) {
  TempDir t;
  auto dir = platform::Dir::open(t.path);
  ASSERT_TRUE(dir);
  const std::string partial = platform::private_name_prefix() + "7.part";
  touch(t.path / partial);
  fs::create_directories(t.path / "tarvelin-html" / "inner");
  touch(t.path / "tarvelin-html" / "inner" / "page.html");
  touch(t.path / "done.pdf");
  auto file = platform::Leftover::file(dir->fd(), partial);
  auto folder = platform::Leftover::folder(t.path / "tarvelin-html");
  {
    // One whose owner finished (renamed it into place) is forgotten and left alone.
    auto finished = platform::Leftover::file(dir->fd(), "done.pdf");
  }
  platform::remove_leftovers();
  EXPECT_FALSE(fs::exists(t.path / partial));
  EXPECT_FALSE(fs::exists(t.path / "tarvelin-html"));
  EXPECT_TRUE(fs::exists(t.path / "done.pdf"));
}

// A file written through Dir is tracked only while it is being written.
TEST(Leftovers, AFinishedWriteLeavesNothingTracked) {
  TempDir t;
  auto dir = platform::Dir::open(t.path);
  ASSERT_TRUE(dir);
  ASSERT_TRUE(dir->replace_file("a.csv", "1;2\n"));
  touch(t.path / (platform::private_name_prefix() + "0.part"));  // a name the write no longer holds
  touch(t.path / "keep.txt");
  platform::remove_leftovers();
  EXPECT_TRUE(fs::exists(t.path / "a.csv"));
  EXPECT_TRUE(fs::exists(t.path / "keep.txt"));
}

// A process killed outright leaves its half-made files; the next start removes those of processes
// that no longer run this program, and nothing else.
TEST(Leftovers, StaleNamesOfEndedProcessesAreRemovedAtTheNextStart) {
  TempDir t;
  const std::string dead = std::to_string(ended_pid());
  // A live process of this program: a fork keeps the program's name.
  const pid_t live = waiting_copy();
  const std::string alive = std::to_string(live);
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases{
      {".tarvelin-" + dead + "-0.part", true},
      {".tarvelin-" + dead + "-0f1e2d3c-aaaa-4bbb-8ccc-123456789abc.pdf", true},
      {".tarvelin-" + alive + "-3.part", false},
      {platform::private_name_prefix() + "5.part", false},  // this process's own
      {".tarvelin-bundle", false},
      {".tarvelin-abc-1.part", false},
      {"raport.part", false},
      {".tarvelin-" + dead + "-0.txt", false},
  };
  fs::create_directories(t.path / "documents" / "s1");
  for (const auto& c : cases) {
    touch(t.path / c.name);
    touch(t.path / "documents" / "s1" / c.name);
  }
  // A link with a stale name is not followed into its target.
  touch(t.path / "target.txt");
  fs::create_symlink(t.path / "target.txt", t.path / (".tarvelin-" + dead + "-9.part"));

  platform::remove_stale_partials(t.path, false);
  platform::remove_stale_partials(t.path / "documents", true);
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(t.path / c.name), !c.removed);
    EXPECT_EQ(fs::exists(t.path / "documents" / "s1" / c.name), !c.removed);
  }
  EXPECT_TRUE(fs::exists(t.path / "target.txt"));
}
