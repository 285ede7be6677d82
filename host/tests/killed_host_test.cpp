// A host that does not end the orderly way (a crash, SIGKILL, a power-off of the session) while a
// conversion or an installation runs: the helper program it started, and whatever that started,
// end with it; the next start removes what the dead host left wherever it made it, and never what
// a host still running holds.
#include "documents/html_to_pdf.hpp"
#include "platform/dir.hpp"
#include "platform/leftovers.hpp"
#include "platform/platform.hpp"
#include "child_process.hpp"
#include "temp_dir.hpp"
#include "updater/install.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include "common/ignore.hpp"

using namespace tarvelin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tarvelin::test_support::TempDir;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

using test_support::ended_pid;
using test_support::ended_within;
using test_support::process_ended;
using test_support::waiting_copy;

bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(p);
    std::string line;
    if (in && std::getline(in, line) && !line.empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::vector<pid_t> pids_in(const fs::path& p) {
  std::ifstream in(p);
  std::vector<pid_t> out;
  for (pid_t pid; in >> pid;) out.push_back(pid);
  return out;
}

// A shell script for a helper that records its own id and that of a process it starts, then runs
// on for minutes.
std::string long_helper(const fs::path& pid_file) {
  return "sleep 300 >/dev/null 2>&1 & echo $$ $! > '" + pid_file.string() + "'; exec sleep 300";
}

}  // namespace

// The host dies in a way no handler of its own sees: the helper and what it started end all the
// same, at once, instead of running on (and writing a document after the next start cleaned up).
TEST(KilledHost, TheHelperAndWhatItStartedEndWithTheHost) {
  TempDir t;
  const std::vector<std::pair<const char*, int>> deaths{{"SIGKILL", SIGKILL}, {"a crash (SIGSEGV)", SIGSEGV}};
  for (const auto& [name, sig] : deaths) {
    SCOPED_TRACE(name);
    const fs::path pid_file = t.path / "helper.pids";
    fs::remove(pid_file);
    const pid_t host = fork();
    if (host == 0) {
      // The "host": a helper as a conversion runs one, from a thread of its own.
      std::thread conversion([&] {
        ignore_result(platform::run_process({"sh", "-c", long_helper(pid_file)}),
                      "this process is killed while the helper runs");
      });
      conversion.join();
      _exit(0);
    }
    ASSERT_TRUE(wait_for_file(pid_file, 5000ms)) << "the helper never started";
    const auto helpers = pids_in(pid_file);
    ASSERT_EQ(helpers.size(), 2u);
    kill(host, sig);
    waitpid(host, nullptr, 0);
    for (pid_t pid : helpers) {
      EXPECT_TRUE(ended_within(pid, 2000ms)) << "process " << pid << " runs on after the host died";
      if (!process_ended(pid)) kill(pid, SIGKILL);
    }
  }
}

// The helper's exit status and signal reach the caller as before, through the helper's guard.
TEST(KilledHost, TheHelpersOwnEndStillReachesTheCaller) {
  auto exited = platform::run_process({"sh", "-c", "echo out; echo err >&2; exit 7"});
  ASSERT_TRUE(exited) << exited.error();
  EXPECT_EQ(exited->exit_code, 7);
  EXPECT_EQ(exited->stdout_text, "out\n");
  EXPECT_EQ(exited->stderr_text, "err\n");
  auto signalled = platform::run_process({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(signalled) << signalled.error();
  EXPECT_EQ(signalled->exit_code, -1);
  EXPECT_EQ(signalled->signal, SIGTERM);
  auto missing = platform::run_process({"/nonexistent/wkhtmltopdf", "x"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

// A conversion cut off by SIGKILL: the converter ends with the host, and the next start removes
// the page's HTML (with the student's data) from the temporary folder and the hidden PDF from the
// target folder.
TEST(KilledHost, TheNextStartRemovesTheDeadConversionsFiles) {
  TempDir t;
  const fs::path temp = t.path / "tmp";
  const fs::path downloads = t.path / "Downloads";
  fs::create_directories(temp);
  fs::create_directories(downloads);
  const fs::path pid_file = t.path / "converter.pids";
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string saved_tmpdir = old_tmpdir ? old_tmpdir : "";
  setenv("TMPDIR", temp.c_str(), 1);

  const pid_t host = fork();
  if (host == 0) {
    documents::ConverterSetup setup;
    setup.locate = [] { return fs::path("/bin/sh"); };
    setup.needs_zoom = [] { return false; };
    setup.temp_root = temp;
    // Starts writing its PDF, then takes as long as a very large document would.
    setup.run = [&](const std::vector<std::string>& argv, const auto&) -> std::expected<documents::ConverterRun, std::string> {
      const std::string script = "printf '%%PDF-1.4\\n' > '" + argv.back() + "'; " + long_helper(pid_file);
      auto r = platform::run_process({"sh", "-c", script});
      if (!r) return std::unexpected(r.error());
      return documents::ConverterRun{r->exit_code, r->stdout_text, r->stderr_text};
    };
    auto folder = platform::Dir::open(downloads);
    std::thread conversion([&] {
      ignore_result(documents::convert_html_to_pdf(setup, "<p>Ion Popescu, CNP 1900101123456</p>", *folder,
                                                   "contract.pdf", "contract.html"),
                    "this process is killed while the conversion runs");
    });
    conversion.join();
    _exit(0);
  }
  ASSERT_TRUE(wait_for_file(pid_file, 5000ms)) << "the converter never started";
  const auto converter = pids_in(pid_file);
  // A second window of the program runs a conversion at the same time: its files stay.
  const fs::path live_folder = temp / (platform::temporary_name(documents::kConversionFolderPrefix) + "live01");
  fs::create_directories(live_folder);
  touch(live_folder / "page.html");
  const std::string live_pdf = platform::private_name_prefix() + "0f1e2d3c.pdf";
  touch(downloads / live_pdf);

  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  for (pid_t pid : converter) {
    EXPECT_TRUE(ended_within(pid, 2000ms)) << "the converter's process " << pid << " runs on";
    if (!process_ended(pid)) kill(pid, SIGKILL);
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(temp)) left.push_back(e.path().filename().string());
  ASSERT_EQ(left.size(), 2u) << "the dead conversion's folder and the live one";

  documents::remove_stale_conversion_leftovers();
  platform::remove_stale_partials(downloads, false);

  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(temp)) kept.push_back(e.path().filename().string());
  EXPECT_EQ(kept, std::vector<std::string>{live_folder.filename().string()});
  std::vector<std::string> in_downloads;
  for (const auto& e : fs::directory_iterator(downloads)) in_downloads.push_back(e.path().filename().string());
  EXPECT_EQ(in_downloads, std::vector<std::string>{live_pdf});
  if (old_tmpdir) setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  else unsetenv("TMPDIR");
}

// Which temporary names count as a dead host's: only the host's own forms, with the id of a
// process that no longer runs this program; a folder goes with what it holds, a link is not
// followed.
TEST(KilledHost, StaleTemporariesAreTheDeadHostsOnly) {
  TempDir t;
  const std::string dead = std::to_string(ended_pid());
  const pid_t live = waiting_copy();
  const std::string alive = std::to_string(live);
  // A live process of another program (another build of the host, the tests' own processes) that
  // was running when its name was made: its files stay too.
  pid_t other = fork();
  if (other == 0) {
    execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string another = std::to_string(other);
  std::this_thread::sleep_for(1100ms);  // the names below are made after it started
  // A host that has died and waits for its parent to collect it (a killed window's process until
  // the desktop reaps it) made leftovers as well.
  pid_t unreaped = fork();
  if (unreaped == 0) _exit(0);
  while (true) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(unreaped), &info, WEXITED | WNOWAIT) == 0 || errno != EINTR) break;
  }
  const std::string zombie = std::to_string(unreaped);
  struct Case {
    std::string name;
    bool folder;
    bool removed;
  };
  const std::vector<Case> cases{
      {"tarvelin-" + zombie + "-k9", true, true},
      {"tarvelin-" + dead + "-a1B2c3", true, true},
      {"tarvelin-update-" + dead + "-Zz9", true, true},
      {".tarvelin.update-" + dead + "-Qq1", false, true},  // a new package beside the program
      {"tarvelin-" + alive + "-a1B2c3", true, false},     // another window's conversion
      {"tarvelin-" + another + "-a1B2c3", true, false},   // another program's, still running
      {platform::temporary_name("tarvelin-") + "x", true, false},
      {"tarvelin-e2e-123-x", true, false},
      {"tarvelin-a1B2c3", true, false},  // not a name of this form
      {"other-" + dead + "-x", true, false},
  };
  for (const auto& c : cases) {
    if (c.folder) {
      fs::create_directories(t.path / c.name / "inner");
      touch(t.path / c.name / "inner" / "page.html");
    } else {
      touch(t.path / c.name);
    }
  }
  fs::create_directories(t.path / "target");
  touch(t.path / "target" / "keep.txt");
  fs::create_directory_symlink(t.path / "target", t.path / ("tarvelin-" + dead + "-link"));

  platform::remove_stale_temporaries(t.path, {"tarvelin-", "tarvelin-update-", ".tarvelin.update-"});
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  waitpid(unreaped, nullptr, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(t.path / c.name), !c.removed);
  }
  EXPECT_TRUE(fs::exists(t.path / "target" / "keep.txt"));
}

// An installation cut off part-way leaves its new package beside the program and its installer's
// folder in the temporary folder: the next start removes both, those of a running host stay.
TEST(KilledHost, TheNextStartRemovesADeadInstallationsFiles) {
  TempDir t;
  const fs::path temp = t.path / "tmp";
  const fs::path app = t.path / "opt" / "tarvelin";
  fs::create_directories(temp);
  fs::create_directories(app);
  touch(app / "tarvelin");
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string saved_tmpdir = old_tmpdir ? old_tmpdir : "";
  setenv("TMPDIR", temp.c_str(), 1);
  const std::string dead = std::to_string(ended_pid());
  const std::vector<fs::path> stale{temp / ("tarvelin-update-" + dead + "-a1b2c3"), app / (".tarvelin.update-" + dead + "-q1w2e3"),
                                    t.path / "opt" / (".tarvelin.update-" + dead + "-r4t5y6")};
  const std::vector<fs::path> live{temp / (platform::temporary_name(updater::kInstallerFolderPrefix) + "a1b2c3"),
                                   app / (platform::temporary_name(".tarvelin.update-") + "q1w2e3")};
  for (const auto& p : stale) fs::create_directories(p / "x");
  for (const auto& p : live) fs::create_directories(p / "x");

  updater::remove_stale_installation_leftovers({"tar", app / "tarvelin", app});
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : live) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(app / "tarvelin"));
  if (old_tmpdir) setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  else unsetenv("TMPDIR");
}
