// Linux implementation of the platform interface.
#include "platform/platform.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/eventfd.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include "common/ignore.hpp"
#include "common/text.hpp"

extern char** environ;

namespace tarvelin::platform {

namespace {

// An empty variable counts as unset, so callers fall back to their defaults in both cases.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

[[nodiscard]] std::expected<fs::path, std::string> home() {
  auto h = env("HOME");
  // A relative HOME is refused, since paths built on it would change with the working directory.
  if (!h || !fs::path(*h).is_absolute()) return std::unexpected(std::string("unknown path"));
  return fs::path(*h);
}

std::string trim(std::string s) {
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  // The search runs from the back, and base() turns its result into the position just after the
  // last non-space. Text of spaces alone is already empty after the first erase.
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  return s;
}

std::string unquote(std::string s) {
  s = trim(std::move(s));
  // A lone quote character stays as it is: two characters are the least that can hold an opening
  // and a closing quote.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

std::expected<fs::path, std::string> data_home() {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  auto h = home();
  if (!h) return std::unexpected(h.error());
  return *h / ".local" / "share";
}

std::expected<fs::path, std::string> app_data_dir(std::string_view identifier) {
  auto base = data_home();
  if (!base) return base;
  return *base / std::string(identifier);
}

std::expected<fs::path, std::string> downloads_dir() {
  auto h = home();
  if (!h) return std::unexpected(h.error());
  fs::path config_home = *h / ".config";
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) config_home = *xdg;
  std::ifstream dirs(config_home / "user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    line = trim(line);
    if (!line.starts_with("XDG_DOWNLOAD_DIR=")) continue;
    std::string value = unquote(line.substr(std::strlen("XDG_DOWNLOAD_DIR=")));
    // The file is read as plain text, so a leading $HOME is the only variable expanded: with
    // HOME=/home/u, "$HOME/Files" gives /home/u/Files. The first XDG_DOWNLOAD_DIR line decides;
    // later ones are not looked at.
    if (value.starts_with("$HOME")) value = h->string() + value.substr(5);
    fs::path p(value);
    // "$HOME/" alone means the user disabled the folder; fall back to ~/Downloads then.
    if (p.is_absolute() && fs::path(value).lexically_normal() != h->lexically_normal() &&
        fs::path(value).lexically_normal() != (*h / "").lexically_normal())
      return p;
    break;
  }
  return *h / "Downloads";
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::nullopt;
  return bytes;
}

fs::path temp_dir() {
  if (auto t = env("TMPDIR"); t && fs::path(*t).is_absolute()) return fs::path(*t);
  return fs::path("/tmp");
}

std::expected<fs::path, std::string> executable_path() {
  std::error_code ec;
  // The kernel keeps this link to the running binary, so the answer depends neither on argv[0] nor
  // on PATH.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the running program: " + ec.message());
  return p;
}

std::expected<fs::path, std::string> helper_program(std::string_view name) {
  // A helper beside the running program wins over one of the same name on PATH. When the program's
  // own path cannot be read, the search simply goes on with PATH.
  if (auto exe = executable_path()) {
    fs::path beside = exe->parent_path() / std::string(name);
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  if (auto path = env("PATH")) {
    std::stringstream dirs(*path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (dir.empty()) continue;
      fs::path candidate = fs::path(dir) / std::string(name);
      if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
    }
  }
  return std::unexpected("helper program " + std::string(name) + " not found");
}

// ---- opening -------------------------------------------------------------------------------

std::expected<void, std::string> open_with_system(std::string_view target) {
  std::string uri;
  std::string t(target);
  bool has_scheme = false;
  if (auto colon = t.find(':'); colon != std::string::npos && colon > 1) {
    has_scheme = std::all_of(t.begin(), t.begin() + colon, [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
  }
  if (has_scheme) {
    uri = t;
  } else {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(t), ec);
    if (ec) return std::unexpected(ec.message());
    if (!fs::exists(p, ec)) return std::unexpected("No such file or directory: " + p.string());
    // The GFile and the string from g_file_get_uri both belong to this function, and the text is
    // copied into uri before it is freed. Going through GFile also escapes characters such as
    // spaces.
    GFile* file = g_file_new_for_path(p.c_str());
    char* u = g_file_get_uri(file);
    uri = u;
    g_free(u);
    g_object_unref(file);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    // The GError belongs to the caller, so its message is copied before the error is freed.
    std::string message = error ? error->message : "cannot open " + uri;
    if (error) g_error_free(error);
    return std::unexpected(message);
  }
  return {};
}

// ---- closing -------------------------------------------------------------------------------

namespace {

// cancel_running_work sets this under finishing_mutex, while running work reads it without the
// lock; the release store and the acquire loads pair up.
std::atomic<bool> cancelled{false};

// Finishing work (installations) and closing meet under this lock: a token is handed out only
// while closing has not begun.
std::mutex finishing_mutex;
std::condition_variable finishing_done;
// Tokens handed out and not yet given back; read and changed only under finishing_mutex.
int finishing_count = 0;

// Readable from the moment work is cancelled, so that a wait on a child wakes at once.
int cancel_fd() {
  // One eventfd for the process, made on first use and kept open. Waiters poll it without reading
  // it, so one write wakes them all and it stays readable until the reset for tests. If it cannot
  // be made, -1 is kept and callers go without it.
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

std::string closing() { return std::string(kClosingMessage); }

}  // namespace

void cancel_running_work() {
  {
    // The lock settles the order with begin_finishing_work: either its token was counted before
    // this point, and wait_for_finishing_work sees it, or it finds the flag set and gets none.
    std::lock_guard lock(finishing_mutex);
    cancelled.store(true, std::memory_order_release);
  }
  // The flag is stored before the eventfd is written, so a waiter woken by the write finds the
  // cancellation when it checks.
  std::uint64_t one = 1;
  if (int fd = cancel_fd(); fd >= 0)
    ignore_result(write(fd, &one, sizeof one), "the counter is full only when a cancel is already pending");
}

bool running_work_cancelled() { return cancelled.load(std::memory_order_acquire); }

FinishingWork::~FinishingWork() {
  if (!held_) return;
  std::lock_guard lock(finishing_mutex);
  if (--finishing_count == 0) finishing_done.notify_all();
}

std::optional<FinishingWork> begin_finishing_work() {
  std::lock_guard lock(finishing_mutex);
  if (cancelled.load(std::memory_order_acquire)) return std::nullopt;
  ++finishing_count;
  FinishingWork token;
  token.held_ = true;
  return token;
}

// Answers true as soon as the count is 0, at once when nothing is held, and false when the limit
// passes first. After cancel_running_work the count can only fall, so a true answer then stays
// true.
bool wait_for_finishing_work(std::chrono::milliseconds limit) {
  std::unique_lock lock(finishing_mutex);
  return finishing_done.wait_for(lock, limit, [] { return finishing_count == 0; });
}

void resume_running_work_for_tests() {
  // Reading takes the counter back to zero; otherwise each later poll on it would wake at once
  // although the flag is clear again.
  std::uint64_t count = 0;
  if (int fd = cancel_fd(); fd >= 0)
    ignore_result(read(fd, &count, sizeof count), "an empty counter has nothing to take back");
  cancelled.store(false, std::memory_order_release);
}

// ---- child processes -----------------------------------------------------------------------

namespace {

// The search is done here, before the fork, because start_child uses execve, which does not look
// at PATH. An unset or empty PATH falls back to a fixed list of system folders.
std::optional<fs::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    // X_OK also succeeds for a folder that may be entered, hence the second check.
    if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
  }
  return std::nullopt;
}

// What the child needs, as raw pointers and numbers made ready before fork(), so that the child
// allocates nothing. The pointers borrow from run_process's locals and arguments, which the child
// has in its own copy of the memory.
struct ChildStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_dir;
  int in, out, err, exec_report;
  // The host's id taken before the fork; a different getppid() in the child shows that the host
  // ended in between.
  pid_t host;
};

// The parent-death signal of a group's guard; the guard ends its whole group when it arrives.
constexpr int kHostGoneSignal = SIGUSR2;

// Sends errno as one int, which a pipe takes whole. _exit leaves alone the exit handlers and the
// unwritten stdio buffers that the child copied from the host.
[[noreturn]] void report_and_exit(int fd, int error) {
  ignore_result(write(fd, &error, sizeof error), "a parent that reads no error still sees exit status 127");
  _exit(127);
}

// Target 0 means the caller's own process group, the guard included. kill() may be called from a
// signal handler.
void end_own_group(int) { kill(0, SIGKILL); }

// Runs in the child of fork(), so only async-signal-safe calls. The child becomes a guard that
// leads a process group of its own and starts the program in it. The guard is told when the host
// ends, whatever ends it (a crash, SIGKILL, a power-off of the session), by the parent-death
// signal, and then kills the whole group: the program and whatever it started never outlive the
// host. (The signal belongs to the thread that forked; run_process waits on that same thread, so
// it lives as long as the child.) A host already gone before the signal was set is seen by the
// parent id. The guard ends as the program ended: the same exit status, or the same signal.
[[noreturn]] void start_child(const ChildStart& c) {
  // The new group has to come first: end_own_group and the parent check below kill the caller's
  // group, which until this call is still the one inherited from the host.
  setpgid(0, 0);
  struct sigaction gone {};
  gone.sa_handler = end_own_group;
  sigemptyset(&gone.sa_mask);
  sigaction(kHostGoneSignal, &gone, nullptr);
  // Ignored signals and the signal mask survive an exec, so both are put back before the program
  // starts; otherwise it would inherit whatever the host had set for itself.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(SIGPIPE, &plain, nullptr);
  // The empty mask also lets kHostGoneSignal reach the guard, even when the forking thread had it
  // blocked.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The signal is asked for before the parent id is read. A host that ends after this line sends
  // it, and one that ended earlier shows in the id; in the other order, an end between the two
  // steps would be missed.
  prctl(PR_SET_PDEATHSIG, kHostGoneSignal);
  if (getppid() != c.host) kill(0, SIGKILL);
  // The copies dup2 makes do not carry the close-on-exec flag of the pipes, which lets 0, 1 and 2
  // pass on to the program.
  if (dup2(c.in, 0) < 0 || dup2(c.out, 1) < 0 || dup2(c.err, 2) < 0 || dup2(c.exec_report, 3) < 0)
    report_and_exit(c.exec_report, errno);
  // Nothing else of the host's (other children's pipes, locks, the display) stays open here.
  if (syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
    // The way for a kernel without close_range: numbers that are not open merely make close()
    // fail.
    for (int fd = 4; fd < 65536; ++fd) close(fd);
  }
  if (c.working_dir && chdir(c.working_dir) != 0) report_and_exit(3, errno);
  const pid_t program = fork();
  if (program < 0) report_and_exit(3, errno);
  if (program == 0) {
    // The program: no parent-death signal of its own (its guard ends it), the guard's handler
    // gone with the exec.
    fcntl(3, F_SETFD, FD_CLOEXEC);
    // On success the flag on descriptor 3 closes it, and the host reads end of file as "started".
    // execve returns only on failure, and errno then goes through the pipe.
    execve(c.program, c.argv, c.envp);
    report_and_exit(3, errno);
  }
  // The guard gives up its own copies: while it held the write ends, the host would see no end of
  // file after the program finished, and an open descriptor 3 would keep the host waiting for the
  // result of the exec.
  close(0), close(1), close(2), close(3);
  int status = 0;
  while (waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) _exit(127);
  }
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  // Dying of the same signal makes the host's waitpid see what happened to the program. The
  // default action is put back first because the guard handles kHostGoneSignal itself; for SIGKILL
  // this call fails and is not needed. The _exit below is reached only if the signal did not end
  // the guard.
  sigaction(sig, &plain, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      const ProcessOptions& options) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(std::string("no program to run"));
  // This holds for finish_on_close too: once closing has begun no new child starts, and the option
  // only lets one already running go on.
  if (running_work_cancelled()) return std::unexpected(closing());
  const int cancel = cancel_fd();
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC is set in the same step as the pipe is made, so a program started by another thread
  // at that moment cannot inherit an end and keep the pipe open.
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
  // A name with a slash is used as it is. The exec comes after the chdir, so a relative one is
  // resolved from working_dir.
  if (program.find('/') == std::string::npos) {
    if (auto found = on_path(program)) program = found->string();
    else {
      close(in_pipe[1]), close(out_pipe[0]), close(err_pipe[0]);
      close(in_pipe[0]), close(out_pipe[1]), close(err_pipe[1]);
      return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(ENOENT));
    }
  }
  // The pointers borrow from argv, which outlives the fork. execve does not write to the strings,
  // so the const_cast changes nothing, and it needs the closing nullptr.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int exec_pipe[2];  // the child's reason when the program could not be started
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    // Kept first, because the close() calls may overwrite errno.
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
  // The host drops the child's ends at once: a write end left open here would keep the reads below
  // from ever meeting end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(exec_pipe[1]);
  int rc = pid < 0 ? fork_error : 0;
  if (pid > 0) {
    // The read waits until the start is decided: a whole int is the errno of a failed step, while
    // end of file means nothing was reported and the run goes on.
    int reported = 0;
    ssize_t n;
    while ((n = read(exec_pipe[0], &reported, sizeof reported)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof reported)) {
      rc = reported;
      // A child that reported an error is on its way out with status 127. It is reaped here
      // because the wait at the end is not reached on this path.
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
  // With nothing to send, closing the write end gives the program end of file at once instead of a
  // wait for input.
  if (options.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write could stop here on a full pipe while the child, itself blocked on full
    // output, waits for the host to read; neither would move again.
    fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  }
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&result.stdout_text, &result.stderr_text};
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buffer[65536];
  bool killed_for_closing = false;
  // Goes on until both outputs are at end of file and the input is closed. A background process
  // that inherited an output therefore keeps the loop going after the program itself has ended,
  // until the timeout or a cancellation.
  while (fds[0] >= 0 || fds[1] >= 0 || in_fd >= 0) {
    if (!options.finish_on_close && running_work_cancelled()) {
      killed_for_closing = true;
      // The negative id addresses the group, so the guard, the program and what it started there
      // end together.
      kill(-pid, SIGKILL);
      break;
    }
    pollfd polls[4];
    int n = 0;
    // polls is filled without gaps, so index_of records what each slot is: 0 stdout, 1 stderr, 2
    // stdin, 3 the cancel eventfd. With stdout closed, stderr sits in slot 0 and index_of[0] is 1.
    int index_of[4];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) index_of[n] = i, polls[n++] = {fds[i], POLLIN, 0};
    if (in_fd >= 0) index_of[n] = 2, polls[n++] = {in_fd, POLLOUT, 0};
    if (cancel >= 0 && !options.finish_on_close) index_of[n] = 3, polls[n++] = {cancel, POLLIN, 0};
    int wait_ms = -1;
    // A timeout of zero or less means no limit: wait_ms stays -1 and poll waits until something
    // happens.
    if (options.timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        kill(-pid, SIGKILL);
        break;
      }
      // The cap keeps the value within an int, and the time left is worked out anew on each pass:
      // 2500 ms of silence are waited as about 1000, 1000 and 500.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
    }
    int ready = poll(polls, n, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int k = 0; k < n; ++k) {
      // Hang-up and error events count as well: a closed pipe may report only those, and the read
      // or write that follows then closes the descriptor.
      if (!polls[k].revents) continue;
      int i = index_of[k];
      if (i == 3) continue;  // the check at the top of the loop ends the child
      if (i == 2) {
        ssize_t w = write(in_fd, options.stdin_data.data() + written, options.stdin_data.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // An error such as EPIPE means the program no longer takes input. The rest is counted as
        // written, which closes the pipe without failing the run; EAGAIN and EINTR are tried again
        // on a later pass.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.stdin_data.size();
        if (written >= options.stdin_data.size()) close(in_fd), in_fd = -1;
        continue;
      }
      ssize_t r = read(fds[i], buffer, sizeof buffer);
      if (r > 0) {
        // Output over the limit is still read but dropped, so the child does not block on a full
        // pipe. With a limit of 100 and 90 bytes kept, a read of 50 adds 10.
        std::size_t room = options.output_limit > sinks[i]->size() ? options.output_limit - sinks[i]->size() : 0;
        sinks[i]->append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(r)));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  // Descriptors are still open here when a timeout, a cancellation or a poll error left the loop
  // early.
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
    // A child ended by a signal has no exit status, so -1 stands in its place and signal tells
    // which one it was.
    result.exit_code = -1;
    result.signal = WTERMSIG(status);
  }
  // A run cut short by closing gives up the output read so far, whereas a timeout returns it with
  // timed_out set.
  if (killed_for_closing) return std::unexpected(closing());
  return result;
}

// ---- operating system ----------------------------------------------------------------------

OsInfo os_info() {
  OsInfo info;
  utsname u{};
  if (uname(&u) == 0) {
    info.kernel = std::string(u.sysname) + " " + u.release;
    info.arch = u.machine;
    info.hostname = u.nodename;
    // Stands only until a PRETTY_NAME line replaces it.
    info.name = u.sysname;
  }
  // The first file that opens is the only one read, so the second path serves just when
  // /etc/os-release cannot be opened.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("PRETTY_NAME=")) info.name = unquote(line.substr(12));
      if (line.starts_with("VERSION_ID=")) info.version = unquote(line.substr(11));
    }
    break;
  }
  return info;
}

// ---- HTTP ----------------------------------------------------------------------------------

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // on_header stores names in lower case, so lowering the asked name makes the match ignore case.
  // Of repeated headers the first is answered.
  const std::string lower = common::lower(name);
  for (const auto& [k, v] : headers)
    if (k == lower) return v;
  return std::nullopt;
}

namespace {

// What the curl callbacks share with http_request through their user pointer. It borrows the
// request and the response, which outlive the transfer; the flags let http_request name the real
// cause of a stop.
struct Transfer {
  const HttpRequest* request;
  HttpResponse* response;
  bool too_large = false;
  bool cancelled = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Checked before the append, so the body never grows past max_body. Answering 0 for a non-empty
  // piece makes curl end the transfer with a write error.
  if (t->response->body.size() + n > t->request->max_body) {
    t->too_large = true;
    return 0;
  }
  t->response->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->response->headers.clear();  // a new response (after a redirect or 100-continue)
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = common::lower(line.substr(0, colon));
    // trim takes off both the space after the colon and the line end. The blank line that closes
    // the headers has no colon and is passed over.
    t->response->headers.emplace_back(name, trim(line.substr(colon + 1)));
  }
  return size * count;
}

// curl gives total as 0 while the length is unknown. Any answer but 0 would abort the transfer.
int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->on_progress)
    t->request->on_progress(static_cast<std::size_t>(now), static_cast<std::size_t>(total));
  return 0;
}

std::once_flag curl_once;

}  // namespace

std::expected<HttpResponse, std::string> http_request(const HttpRequest& request) {
  // curl's global set-up has to come before its other calls; call_once makes threads that arrive
  // together wait for the first one to finish it.
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (running_work_cancelled()) return std::unexpected(closing());
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(std::string("cannot create an HTTP client"));
  HttpResponse response;
  Transfer transfer{&request, &response};
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  // curl_slist_append copies the text, so the joined string may go at once, but the list itself
  // must live until the transfer is over.
  for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects get the same limit, so a server cannot send the client on to a file: address.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which would affect the whole threaded process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tarvelin/2.4.3");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.ca_file) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
    // Clearing the folder leaves the given file as the source of CA certificates instead of adding
    // to a default folder.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  if (request.on_progress) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  }
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Tells curl to expect no body, even when the headers of the answer announce a length.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // POST, PATCH and PUT send a body even when it is empty; another method, such as DELETE, gets
    // one only when there is something in it.
    if (!request.body.empty() || request.method == "POST" || request.method == "PATCH" || request.method == "PUT") {
      // curl keeps this pointer and makes no copy, so request.body must stay unchanged during the
      // transfer. The size is given apart, so zero bytes inside the body are sent too.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }
  // Driven by hand rather than curl_easy_perform, so that a cancellation is heard within 100 ms
  // even while the other side sends nothing.
  CURLcode code = CURLE_FAILED_INIT;
  // code keeps its starting value until a finished transfer reports a result, so a failed set-up
  // or an early break is not taken for success.
  if (CURLM* multi = curl_multi_init()) {
    curl_multi_add_handle(multi, curl);
    int running = 1;
    while (running) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      // Comes before the cancellation check, so a response that is already complete is not thrown
      // away.
      if (!running) break;
      if (running_work_cancelled()) {
        transfer.cancelled = true;
        break;
      }
      if (curl_multi_poll(multi, nullptr, 0, 100, nullptr) != CURLM_OK) break;
    }
    int left = 0;
    // The transfer's result arrives only as a message, which must be read before the handle is
    // removed. Removal in turn comes before both handles are cleaned up.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The causes known here come before curl's own text: a cancelled transfer has no result, and one
  // over the limit would show only as a write error.
  if (transfer.cancelled) return std::unexpected(closing());
  if (code == CURLE_FAILED_INIT && !error[0]) return std::unexpected(std::string("cannot create an HTTP client"));
  if (transfer.too_large) return std::unexpected(std::string("the response is too large"));
  if (code != CURLE_OK) return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(code)));
  // An HTTP status such as 404 is no error here; the caller finds it in status.
  return response;
}

}  // namespace tarvelin::platform
