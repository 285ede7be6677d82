#pragma once
// The one way the back end starts a program (PostgreSQL's server and tools).
//
// posix_spawn does the fork and exec (no code of ours runs in the child), with the child's
// signal mask emptied and every signal's disposition back to its default (the back end blocks
// SIGTERM, SIGINT and SIGHUP in all its threads and ignores SIGPIPE; a child must not keep
// that), standard input on /dev/null, standard output and error on the given descriptor and
// every other descriptor closed. Its arguments and environment are prepared before. What
// posix_spawn cannot do, a small helper (tarvelin-exec, beside the back end's executable) does
// in the child before it becomes the program: the switch to the `postgres` user (as root) and
// the parent-death signal, set after the switch (a change of credentials clears it), then a
// check that the parent is still there. The helper is single-threaded, so nothing it calls
// can meet a lock another thread held at the fork.
//
// The parent-death signal is sent when the thread that started the child ends: a program that
// outlives one call is started from a thread that outlives it (the cluster from the main thread).
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvelin::cluster {

struct RunAs {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// What `postgres` runs as: the `postgres` system user when the back end is root, else itself.
[[nodiscard]] std::expected<RunAs, std::string> postgres_runner();

struct ProcessLaunch {
  std::vector<std::string> argv;  // argv[0]: the program's absolute path
  std::vector<std::string> env;   // the child's whole environment ("NAME=value")
  int output_fd = -1;             // standard output and error; -1: /dev/null
  RunAs as;
  int parent_death_signal = 0;    // 0: none
};

// An environment made for a child: PATH, the locale, TZ when the back end has one, and `extra`.
// Nothing else of the back end's environment (a passphrase, the mail password) reaches it.
std::vector<std::string> child_environment(const std::vector<std::string>& extra = {});

// Starts the program; answers its process id.
[[nodiscard]] std::expected<pid_t, std::string> spawn_process(const ProcessLaunch& launch);

struct ProcessEnd {
  int status = 0;          // exit code, or 128 + the signal that ended it
  bool timed_out = false;  // it was stopped at its time limit
  bool stopped = false;    // it was stopped because `stop` was asked
};

// Waits for `pid` until it ends, `deadline` passes or `stop` is asked; then SIGTERM, and SIGKILL
// after `grace`. Always reaps it.
ProcessEnd wait_process(pid_t pid, std::chrono::steady_clock::time_point deadline, std::stop_token stop = {},
                        std::chrono::milliseconds grace = std::chrono::seconds(5), int first_signal = 15);

// spawn_process, then wait_process with a time limit.
[[nodiscard]] std::expected<ProcessEnd, std::string> run_process(const ProcessLaunch& launch,
                                                                 std::chrono::seconds limit, std::stop_token stop = {});

// Where the helper is: beside the running executable.
std::filesystem::path exec_helper_path();

}  // namespace tarvelin::cluster
