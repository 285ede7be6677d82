// Child processes: each program runs under a guard that ends its whole process group with the host.
#include "platform/platform.hpp"
#include "platform/linux/parts.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/ignore.hpp"

namespace tarvelin::platform {

using namespace linux_parts;

namespace {

std::optional<fs::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
  }
  return std::nullopt;
}

struct ChildStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_dir;
  int in, out, err, exec_report;
  pid_t host;
};

// The parent-death signal of a group's guard; the guard ends its whole group when it arrives.
constexpr int kHostGoneSignal = SIGUSR2;

[[noreturn]] void report_and_exit(int fd, int error) {
  ignore_result(write(fd, &error, sizeof error), "a parent that reads no error still sees exit status 127");
  _exit(127);
}

void end_own_group(int) { kill(0, SIGKILL); }

// Runs in the child of fork(), so only async-signal-safe calls. The child becomes a guard that
// leads a process group of its own and starts the program in it. The guard is told when the host
// ends, whatever ends it (a crash, SIGKILL, a power-off of the session), by the parent-death
// signal, and then kills the whole group: the program and whatever it started never outlive the
// host. (The signal belongs to the thread that forked; run_process waits on that same thread, so
// it lives as long as the child.) A host already gone before the signal was set is seen by the
// parent id. The guard ends as the program ended: the same exit status, or the same signal.
[[noreturn]] void start_child(const ChildStart& c) {
  setpgid(0, 0);
  struct sigaction gone {};
  gone.sa_handler = end_own_group;
  sigemptyset(&gone.sa_mask);
  sigaction(kHostGoneSignal, &gone, nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(SIGPIPE, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  prctl(PR_SET_PDEATHSIG, kHostGoneSignal);
  if (getppid() != c.host) kill(0, SIGKILL);
  if (dup2(c.in, 0) < 0 || dup2(c.out, 1) < 0 || dup2(c.err, 2) < 0 || dup2(c.exec_report, 3) < 0)
    report_and_exit(c.exec_report, errno);
  // Nothing else of the host's (other children's pipes, locks, the display) stays open here.
  if (syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
    for (int fd = 4; fd < 65536; ++fd) close(fd);
  }
  if (c.working_dir && chdir(c.working_dir) != 0) report_and_exit(3, errno);
  const pid_t program = fork();
  if (program < 0) report_and_exit(3, errno);
  if (program == 0) {
    // The program: no parent-death signal of its own (its guard ends it), the guard's handler
    // gone with the exec.
    fcntl(3, F_SETFD, FD_CLOEXEC);
    execve(c.program, c.argv, c.envp);
    report_and_exit(3, errno);
  }
  close(0), close(1), close(2), close(3);
  int status = 0;
  while (waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) _exit(127);
  }
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  sigaction(sig, &plain, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      const ProcessOptions& options) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(std::string("no program to run"));
  if (running_work_cancelled()) return std::unexpected(closing());
  const int cancel = cancel_fd();
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]), close(in_pipe[1]);
    return std::unexpected(std::string(std::strerror(errno)));
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]), close(in_pipe[1]), close(out_pipe[0]), close(out_pipe[1]);
    return std::unexpected(std::string(std::strerror(errno)));
  }

  // The program and its environment are prepared here: between fork and exec only calls that are
  // safe in the child of a threaded process are made.
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    if (auto found = on_path(program)) program = found->string();
    else {
      close(in_pipe[1]), close(out_pipe[0]), close(err_pipe[0]);
      close(in_pipe[0]), close(out_pipe[1]), close(err_pipe[1]);
      return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(ENOENT));
    }
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int exec_pipe[2];  // the child's reason when the program could not be started
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    const int why = errno;
    close(in_pipe[1]), close(out_pipe[0]), close(err_pipe[0]);
    close(in_pipe[0]), close(out_pipe[1]), close(err_pipe[1]);
    return std::unexpected(std::string(std::strerror(why)));
  }
  ChildStart start{program.c_str(), args.data(), environ, options.working_dir ? options.working_dir->c_str() : nullptr,
                   in_pipe[0], out_pipe[1], err_pipe[1], exec_pipe[1], getpid()};
  const pid_t pid = fork();
  if (pid == 0) start_child(start);  // does not return
  const int fork_error = errno;
  if (pid > 0) setpgid(pid, pid);  // as the child does, so that the group exists before it is ended
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(exec_pipe[1]);
  int rc = pid < 0 ? fork_error : 0;
  if (pid > 0) {
    int reported = 0;
    ssize_t n;
    while ((n = read(exec_pipe[0], &reported, sizeof reported)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof reported)) {
      rc = reported;
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  close(exec_pipe[0]);
  if (rc != 0) {
    close(in_pipe[1]), close(out_pipe[0]), close(err_pipe[0]);
    return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(rc));
  }

  ProcessResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (options.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  }
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buffer[65536];
  bool killed_for_closing = false;
  while (fds[0] >= 0 || fds[1] >= 0 || in_fd >= 0) {
    if (!options.finish_on_close && running_work_cancelled()) {
      killed_for_closing = true;
      kill(-pid, SIGKILL);
      break;
    }
    pollfd polls[4];
    int n = 0;
    int index_of[4];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) index_of[n] = i, polls[n++] = {fds[i], POLLIN, 0};
    if (in_fd >= 0) index_of[n] = 2, polls[n++] = {in_fd, POLLOUT, 0};
    if (cancel >= 0 && !options.finish_on_close) index_of[n] = 3, polls[n++] = {cancel, POLLIN, 0};
    int wait_ms = -1;
    if (options.timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        kill(-pid, SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
    }
    int ready = poll(polls, n, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int k = 0; k < n; ++k) {
      if (!polls[k].revents) continue;
      int i = index_of[k];
      if (i == 3) continue;  // the check at the top of the loop ends the child
      if (i == 2) {
        ssize_t w = write(in_fd, options.stdin_data.data() + written, options.stdin_data.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.stdin_data.size();
        if (written >= options.stdin_data.size()) close(in_fd), in_fd = -1;
        continue;
      }
      ssize_t r = read(fds[i], buffer, sizeof buffer);
      if (r > 0) {
        std::size_t room = options.output_limit > sinks[i]->size() ? options.output_limit - sinks[i]->size() : 0;
        sinks[i]->append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(r)));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  if (in_fd >= 0) close(in_fd);
  // The child is waited for without being reaped, so that its id still names its group while
  // whatever it left running there is ended; then it is reaped.
  siginfo_t ended{};
  while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = -1;
    result.signal = WTERMSIG(status);
  }
  if (killed_for_closing) return std::unexpected(closing());
  return result;
}

}  // namespace tarvelin::platform
