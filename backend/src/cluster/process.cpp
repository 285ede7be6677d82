/*
 * Starts child programs through the helper executable and waits for them to end. run_process
 * chains the two halves: spawn_process turns a ProcessLaunch into a process id, and wait_process
 * polls that id until the child is reaped. postgres_runner and child_environment prepare the
 * launch's user and environment, so a caller uses them first. The process id is all that links a
 * start to its wait.
 */
#include "cluster/process.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tarvelin::cluster {

namespace fs = std::filesystem;

std::expected<RunAs, std::string> postgres_runner() {
  RunAs r;
  // The default RunAs has switch_user false, so a back end that is not root needs no `postgres`
  // account.
  if (::geteuid() != 0) return r;
  struct passwd* pw = ::getpwnam("postgres");
  if (!pw) return std::unexpected("running as root, but there is no `postgres` system user to run PostgreSQL as");
  r.switch_user = true;
  r.uid = pw->pw_uid;
  r.gid = pw->pw_gid;
  return r;
}

std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

fs::path exec_helper_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::path(".") : self.parent_path()) / "tarvelin-exec";
}

std::expected<pid_t, std::string> spawn_process(const ProcessLaunch& launch) {
  if (launch.argv.empty()) return std::unexpected("no program to start");
  fs::path helper = exec_helper_path();
  // The helper's own arguments, then the program's.
  std::vector<std::string> args = {helper.string(), std::to_string(::getpid()),
                                   launch.as.switch_user ? std::to_string(launch.as.uid) : "-",
                                   launch.as.switch_user ? std::to_string(launch.as.gid) : "-",
                                   std::to_string(launch.parent_death_signal)};
  args.insert(args.end(), launch.argv.begin(), launch.argv.end());
  // These hold pointers into args and env, so neither may grow once its pointers are taken. Both
  // lists must end with a null pointer.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = launch.env;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (launch.output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, launch.output_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, launch.output_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // File actions run in the order they are added: output_fd is copied to 1 and 2 first, because
  // once closed here it could no longer be copied.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these two flags posix_spawn ignores the mask and the signal set stored in attr.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, helper.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return std::unexpected("cannot start " + launch.argv[0] + " through " + helper.string() + ": " + std::strerror(err));
  return pid;
}

ProcessEnd wait_process(pid_t pid, std::chrono::steady_clock::time_point deadline, std::stop_token stop,
                        std::chrono::milliseconds grace, int first_signal) {
  ProcessEnd end;
  // Empty until the first signal is sent, then the time at which SIGKILL is due.
  std::optional<std::chrono::steady_clock::time_point> kill_at;
  auto pause = std::chrono::milliseconds(2);
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
      end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return end;
    }
    // No exit status can be had any more, for instance when pid is not a child of this process, so
    // the wait ends with 255.
    if (done < 0 && errno != EINTR) {
      end.status = 255;
      return end;
    }
    auto now = std::chrono::steady_clock::now();
    if (!kill_at && (now >= deadline || stop.stop_requested())) {
      // A stop already asked for outranks a passed deadline. The flags say why the signal was
      // sent; status still tells how the child ended, which may be 0.
      end.timed_out = now >= deadline && !stop.stop_requested();
      end.stopped = stop.stop_requested();
      ::kill(pid, first_signal);
      kill_at = now + grace;
    } else if (kill_at && now >= *kill_at) {
      ::kill(pid, SIGKILL);
      // One SIGKILL is enough, so the next is put far off while the loop goes on to reap the
      // child.
      kill_at = now + std::chrono::hours(1);
    }
    std::this_thread::sleep_for(pause);
    // The pauses run 2, 4, 8, 16, 32 and then 64 ms, so a short program is noticed quickly and a
    // long one costs few wake-ups.
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
}

std::expected<ProcessEnd, std::string> run_process(const ProcessLaunch& launch, std::chrono::seconds limit, std::stop_token stop) {
  auto pid = spawn_process(launch);
  if (!pid) return std::unexpected(pid.error());
  // The limit counts from after the start and excludes the grace: with 60 seconds, a child that
  // ignores SIGTERM gets SIGKILL after about 65.
  return wait_process(*pid, std::chrono::steady_clock::now() + limit, stop);
}

}  // namespace tarvelin::cluster
