#include "platform/leftovers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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

std::string comm_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string line;
  std::getline(in, line);
  return line;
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

bool is_stale_host(long pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  if (ended_unreaped(pid)) return true;
  // A live process of that id that is not this program (the id was given out again, after a
  // restart of the computer) made nothing here.
  static const std::string own = comm_of("self");
  return comm_of(std::to_string(pid)) != own;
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

bool is_stale_private_name(std::string_view name) {
  if (!(name.ends_with(".part") || name.ends_with(".pdf"))) return false;
  return is_stale_host(pid_after(name, ".tarvelin-"));
}

int remove_stale_temporaries(const fs::path& dir, std::initializer_list<std::string_view> prefixes) {
  int removed = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool stale = false;
    for (std::string_view prefix : prefixes) stale = stale || is_stale_host(pid_after(name, prefix));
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
    if (!is_stale_private_name(entry.path().filename().string())) return;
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
