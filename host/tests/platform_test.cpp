/*
 * Tests the platform layer against the real system: folder lookup through environment variables,
 * child processes, system information and HTTP. Failures are expected back as values holding a
 * message, and a child that runs out of time still yields a result. Cancellation is a state shared
 * by the whole process: once set, running children and transfers end and new work is refused until
 * it is lifted. Tests that cancel therefore have to resume before they finish.
 */
#include "platform/platform.hpp"
#include "child_process.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

// Sets environment variables for one test and puts the old values back.
class Env {
 public:
  // Only the first call for a name saves the old value, so a test may set the same variable
  // repeatedly and still get the original back. Passing nullopt removes the variable.
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // Copies the text, since the pointer from getenv() may no longer hold after setenv(). A
      // stored nullopt records that the variable was not set, so the destructor unsets it instead
      // of leaving it empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~Env() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

using tarvelin::test_support::TempDir;

}  // namespace

TEST(PlatformPaths, DataFolderFollowsXdgThenHome) {
  Env env;
  env.set("XDG_DATA_HOME", "/x/data");
  env.set("HOME", "/home/u");
  EXPECT_EQ(platform::app_data_dir("ro.ostek.tarvelin").value(), fs::path("/x/data/ro.ostek.tarvelin"));
  // A relative XDG_DATA_HOME is ignored as if it were not set, and the path is built from HOME.
  env.set("XDG_DATA_HOME", "relative/not/allowed");
  EXPECT_EQ(platform::app_data_dir("ro.ostek.tarvelin").value(), fs::path("/home/u/.local/share/ro.ostek.tarvelin"));
  env.set("XDG_DATA_HOME", std::nullopt);
  // With neither variable there is nothing to build on, and the lookup returns an error rather
  // than a guessed path.
  env.set("HOME", std::nullopt);
  auto none = platform::app_data_dir("ro.ostek.tarvelin");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "unknown path");
}

TEST(PlatformPaths, DownloadsFolderComesFromUserDirsElseHomeDownloads) {
  TempDir dir;
  Env env;
  env.set("HOME", dir.path.string());
  env.set("XDG_CONFIG_HOME", (dir.path / "cfg").string());
  // The configuration folder does not exist at this point, so this covers the fallback for a
  // missing user-dirs file.
  EXPECT_EQ(platform::downloads_dir().value(), dir.path / "Downloads");
  fs::create_directories(dir.path / "cfg");
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next lookup reads it. The comment line and the desktop entry must be skipped. The folder named
  // here is never created, so the lookup does not depend on its existence.
  std::ofstream(dir.path / "cfg" / "user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                    << "XDG_DOWNLOAD_DIR=\"$HOME/Descărcări\"\n";
  EXPECT_EQ(platform::downloads_dir().value(), dir.path / "Descărcări");
  std::ofstream(dir.path / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/\"\n";  // disabled
  EXPECT_EQ(platform::downloads_dir().value(), dir.path / "Downloads");
}

TEST(ChildProcess, BothPipesAreDrainedSoAChattyChildNeverBlocks) {
  // 1 MiB on each stream is far beyond a pipe's buffer: reading one after the other would hang.
  auto result = platform::run_process(
      {"sh", "-c", "head -c 1048576 /dev/zero | tr '\\0' a; head -c 1048576 /dev/zero | tr '\\0' b >&2; exit 3"});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->stdout_text.size(), 1048576u);
  EXPECT_EQ(result->stderr_text.size(), 1048576u);
  // stderr should hold nothing but "b"; an "a" would mean the two streams got mixed.
  EXPECT_EQ(result->stderr_text.find('a'), std::string::npos);
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  platform::ProcessOptions options;
  // cat ends only at end of input, so the child finishes only if its stdin is closed after this
  // text is written.
  options.stdin_data = "from stdin";
  // The "sh" after the script becomes $0, and the three arguments after it fill "$@". printf
  // repeats its format for each of them, giving "a b|", "$(x)|" and ";rm|", before cat adds the
  // input. Had the arguments been parsed as shell text, "$(x)" would have been run.
  auto result = platform::run_process({"sh", "-c", "printf '%s|' \"$@\"; cat", "sh", "a b", "$(x)", ";rm"}, options);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_text, "a b|$(x)|;rm|from stdin");
}

TEST(ChildProcess, MissingProgramAndTimeoutAreReported) {
  auto missing = platform::run_process({"/nonexistent/tarvelin-helper"});
  ASSERT_FALSE(missing.has_value());
  // The message has to name the program, so that a missing helper can be recognised from the error
  // alone.
  EXPECT_NE(missing.error().find("/nonexistent/tarvelin-helper"), std::string::npos);

  platform::ProcessOptions options;
  options.timeout = std::chrono::milliseconds(200);
  auto start = std::chrono::steady_clock::now();
  auto slow = platform::run_process({"sleep", "10"}, options);
  // Running out of time is not an error value: the result is there, with timed_out set and the
  // signal that ended the child.
  ASSERT_TRUE(slow.has_value());
  EXPECT_TRUE(slow->timed_out);
  EXPECT_NE(slow->signal, 0);
  // Five seconds leaves room for a slow machine yet stays well under the ten that sleep would
  // take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(OperatingSystem, InfoIsReadWithoutAChildProcess) {
  auto info = platform::os_info();
  // The values differ between machines, so only their presence is checked.
  EXPECT_FALSE(info.kernel.empty());
  EXPECT_FALSE(info.arch.empty());
  EXPECT_FALSE(info.name.empty());
}

TEST(HttpClient, TransportFailureIsAValueNotAnException) {
  platform::HttpRequest request;
  // Nothing is expected to listen on this port, and the timeout limits the wait if the connection
  // is not refused at once.
  request.url = "http://127.0.0.1:1/unreachable";
  request.timeout = std::chrono::seconds(2);
  auto response = platform::http_request(request);
  EXPECT_FALSE(response.has_value());
  request.url = "file:///etc/passwd";  // only http and https are spoken
  EXPECT_FALSE(platform::http_request(request).has_value());
}

// Closing the window cancels what is still running: a child is killed and a transfer aborted at
// once instead of when it would end (a converter may take 120 s, an update download minutes).
TEST(ClosingWindow, RunningChildrenAndTransfersEndSoonAfterCancellation) {
  // A server that takes the connection and never answers.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The port was left at 0, so the system picks a free one. Connections are completed from the
  // backlog without accept(), so the client connects and then waits for an answer that never
  // comes.
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  // Overwrites address with the port actually chosen, which the transfer thread puts into its URL.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  // Each thread writes its own variables, and they are read only after both joins, so no lock is
  // needed.
  std::expected<platform::ProcessResult, std::string> child;
  std::expected<platform::HttpResponse, std::string> transfer;
  std::chrono::steady_clock::time_point child_end, transfer_end;
  std::thread run_child([&] {
    child = platform::run_process({"sleep", "30"});
    child_end = std::chrono::steady_clock::now();
  });
  std::thread run_transfer([&] {
    platform::HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/package";
    request.timeout = std::chrono::seconds(30);
    transfer = platform::http_request(request);
    transfer_end = std::chrono::steady_clock::now();
  });
  // Gives both threads time to be in the middle of their work; cancelling earlier would only test
  // that new work is refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto cancelled_at = std::chrono::steady_clock::now();
  platform::cancel_running_work();
  run_child.join();
  run_transfer.join();
  EXPECT_TRUE(platform::running_work_cancelled());
  // Later work does not start at all.
  auto later = platform::run_process({"true"});
  // Comes before the assertions, because a failing ASSERT leaves the function and would keep work
  // cancelled for the tests that follow.
  platform::resume_running_work_for_tests();
  close(listener);

  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), platform::kClosingMessage);
  EXPECT_LT(child_end - cancelled_at, std::chrono::milliseconds(500));
  ASSERT_FALSE(transfer.has_value());
  EXPECT_EQ(transfer.error(), platform::kClosingMessage);
  EXPECT_LT(transfer_end - cancelled_at, std::chrono::milliseconds(500));
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), platform::kClosingMessage);
  EXPECT_TRUE(platform::run_process({"true"}).has_value()) << "work runs again once resumed";
}

namespace {

using test_support::ended_within;
using test_support::process_ended;

pid_t first_number(const std::string& text) { return static_cast<pid_t>(std::atol(text.c_str())); }

}  // namespace

// A helper that starts a process of its own (wkhtmltopdf's, an installer's) must not leave it
// running: however the helper ends, what it started in its group ends with it.
TEST(ChildProcesses, WhatAChildStartedEndsWithIt) {
  // A timeout of 0 means no limit: the cancel case relies on its child running until it is
  // cancelled.
  struct Case {
    const char* name;
    const char* then;  // what the child does after starting the sleeper
    std::chrono::milliseconds timeout;
    bool cancel;
  };
  // exec replaces the shell with a long sleep, so the child itself keeps running beside the
  // sleeper it started in the background.
  const std::vector<Case> cases{
      {"the child ends by itself", "exit 0", std::chrono::milliseconds(0), false},
      {"the child runs past its time limit", "exec sleep 300", std::chrono::milliseconds(1000), false},
      {"the window closes while it runs", "exec sleep 300", std::chrono::milliseconds(0), true},
  };
  char pattern[] = "/tmp/tarvelin-pgroup-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir(pattern);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pid_file = dir / "left.pid";
    // Removes the previous case's file; otherwise the wait below would end at once, and an old pid
    // could be checked.
    fs::remove(pid_file);
    platform::ProcessOptions options;
    options.timeout = c.timeout;
    // The sleeper's output goes to /dev/null so that it does not hold the child's pipes open after
    // the shell has exited. $! is the sleeper's pid.
    const std::string script =
        "sleep 300 >/dev/null 2>&1 & echo $! > '" + pid_file.string() + "'; " + std::string(c.then);
    std::expected<platform::ProcessResult, std::string> result;
    std::thread run([&] { result = platform::run_process({"sh", "-c", script}, options); });
    if (c.cancel) {
      // Waits up to 100 × 20 ms = 2 s for the pid file, so that the sleeper exists before
      // cancellation strikes.
      for (int i = 0; i < 100 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      platform::cancel_running_work();
    }
    run.join();
    if (c.cancel) platform::resume_running_work_for_tests();
    // Ending normally and running out of time both give a result; only cancellation gives an
    // error.
    EXPECT_EQ(result.has_value(), !c.cancel);
    std::ifstream in(pid_file);
    pid_t left = 0;
    in >> left;
    // Stops if no pid was read: kill() with 0 would signal the test's own process group.
    ASSERT_GT(left, 0);
    EXPECT_TRUE(ended_within(left, std::chrono::milliseconds(2000))) << "pid " << left << " still runs";
    // After a failure the sleeper would live on for up to 300 seconds, so it is killed here.
    if (!process_ended(left)) kill(left, SIGKILL);
  }
  fs::remove_all(dir);
}
