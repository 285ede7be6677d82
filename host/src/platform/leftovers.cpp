#include "platform/leftovers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

namespace tarvelin::platform {

namespace fs = std::filesystem;

namespace {

struct Entry {
  int dir_fd = -1;      // a file inside this folder, or
  std::string name;
  fs::path folder;      // a whole folder
};

std::mutex mutex;
std::map<unsigned long, Entry> entries;
unsigned long next_id = 1;

void remove_entry(const Entry& e) {
  std::error_code ec;
  if (e.dir_fd >= 0) ::unlinkat(e.dir_fd, e.name.c_str(), 0);
  else if (!e.folder.empty()) fs::remove_all(e.folder, ec);
}

unsigned long track(Entry e) {
  std::lock_guard lock(mutex);
  const unsigned long id = next_id++;
  entries.emplace(id, std::move(e));
  return id;
}

// When the process started, in seconds since the epoch; none when it cannot be read.
std::optional<double> process_start(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) ticks = std::strtoull(field.c_str(), nullptr, 10);
  }
  if (ticks == 0) return std::nullopt;
  static const long long boot = [] {
    std::ifstream stat("/proc/stat");
    std::string key;
    long long value = 0;
    while (stat >> key) {
      if (key == "btime" && stat >> value) return value;
    }
    return 0LL;
  }();
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (boot == 0 || per_second <= 0) return std::nullopt;
  return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(per_second);
}

// When the file or folder was made (its birth time where the file system keeps one, else the
// earlier of its change times), in seconds since the epoch.
std::optional<std::time_t> made_at(int dir_fd, const char* path) {
  struct statx sx {};
  if (::statx(dir_fd, path, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME | STATX_CTIME, &sx) != 0)
    return std::nullopt;
  if (sx.stx_mask & STATX_BTIME) return static_cast<std::time_t>(sx.stx_btime.tv_sec);
  return static_cast<std::time_t>(std::min(sx.stx_mtime.tv_sec, sx.stx_ctime.tv_sec));
}

}  // namespace

Leftover Leftover::file(int dir_fd, std::string_view name) {
  Entry e;
  e.dir_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (e.dir_fd < 0) return Leftover();
  e.name = std::string(name);
  return Leftover(track(std::move(e)));
}

Leftover Leftover::folder(const fs::path& path) {
  Entry e;
  e.folder = path;
  return Leftover(track(std::move(e)));
}

Leftover& Leftover::operator=(Leftover&& other) noexcept {
  if (this != &other) {
    Leftover gone(id_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

Leftover::~Leftover() {
  if (id_ == 0) return;
  std::lock_guard lock(mutex);
  auto it = entries.find(id_);
  if (it == entries.end()) return;
  if (it->second.dir_fd >= 0) ::close(it->second.dir_fd);
  entries.erase(it);
}

void remove_leftovers() {
  std::lock_guard lock(mutex);
  for (auto& [id, e] : entries) {
    remove_entry(e);
    if (e.dir_fd >= 0) ::close(e.dir_fd);
  }
  entries.clear();
}

std::string private_name_prefix() { return ".tarvelin-" + std::to_string(::getpid()) + "-"; }

std::string temporary_name(std::string_view prefix) {
  return std::string(prefix) + std::to_string(::getpid()) + "-";
}

// Whether the process has ended and only waits for its parent to collect its status.
static bool ended_unreaped(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool is_stale_host(long pid, std::optional<std::time_t> made) {
  if (pid <= 0 || pid == ::getpid()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  if (ended_unreaped(pid)) return true;
  // A live process of that id made it only if it had started by then: an id is given out again
  // only after its process has ended (after a restart of the computer, say). Whatever program it
  // runs, a process older than the name may be its maker (another window, another build of the
  // program), and its files stay.
  if (!made) return false;
  const auto started = process_start(pid);
  return started && *started > static_cast<double>(*made) + 1.0;
}

namespace {

// The process id that follows `head` in `name` and ends at a "-"; 0 when there is none.
long pid_after(std::string_view name, std::string_view head) {
  if (!name.starts_with(head)) return 0;
  std::string_view rest = name.substr(head.size());
  const auto dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos) return 0;
  long pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (ec != std::errc() || end != rest.data() + dash) return 0;
  return pid;
}

}  // namespace

bool is_stale_private_name(std::string_view name, std::optional<std::time_t> made) {
  if (!(name.ends_with(".part") || name.ends_with(".pdf"))) return false;
  return is_stale_host(pid_after(name, ".tarvelin-"), made);
}

int remove_stale_temporaries(const fs::path& dir, std::initializer_list<std::string_view> prefixes) {
  int removed = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto made = made_at(AT_FDCWD, it->path().c_str());
    bool stale = false;
    for (std::string_view prefix : prefixes) stale = stale || is_stale_host(pid_after(name, prefix), made);
    if (!stale) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) continue;
    std::error_code e;
    if (fs::remove_all(it->path(), e) > 0 && !e) ++removed;
  }
  return removed;
}

int remove_stale_partials(const fs::path& dir, bool recursive) {
  int removed = 0;
  std::error_code ec;
  auto remove_if_stale = [&](const fs::directory_entry& entry) {
    std::error_code e;
    if (!entry.is_regular_file(e) || entry.is_symlink(e)) return;
    if (!is_stale_private_name(entry.path().filename().string(), made_at(AT_FDCWD, entry.path().c_str()))) return;
    if (fs::remove(entry.path(), e)) ++removed;
  };
  if (recursive) {
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) remove_if_stale(*it);
  } else {
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) remove_if_stale(*it);
  }
  return removed;
}

}  // namespace tarvelin::platform
