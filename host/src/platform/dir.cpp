/*
 * Reaches folders through open descriptors and writes files into them so that a final name never
 * shows half-written content. A write goes to a private name, is flushed and closed, and only then
 * gets its final name, by a replacing rename, by one that refuses an existing name, or by trying
 * numbered names until one is free. Folders below the base are opened one from another, each step
 * refusing links. Each Dir owns its descriptor, and errors travel back as error codes taken from
 * errno.
 */
#include "platform/dir.hpp"

#include "platform/leftovers.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tarvelin::platform {

namespace fs = std::filesystem;

namespace {

// Must be called before any other system call, such as a close or unlink, can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::unexpected<std::error_code> fail(std::errc e) { return std::unexpected(std::make_error_code(e)); }

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A name no other writer uses: ".tarvelin-", the process id, a counter, ".part".
std::string private_name() {
  static std::atomic<unsigned long> counter{0};
  return private_name_prefix() + std::to_string(counter.fetch_add(1)) + ".part";
}

[[nodiscard]] std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
  // interruption by a signal is simply tried again.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// renameat2 with RENAME_NOREPLACE; where the file system lacks it, a hard link (which never
// replaces either) and the removal of the private name.
int rename_no_replace(int dir, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  // Only these two codes lead to the fallback. Others, EEXIST above all, are the real answer and
  // stay in errno for the caller, which tells a taken name from a failure by it.
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  if (::linkat(dir, from, dir, to, 0) != 0) return -1;
  ::unlinkat(dir, from, 0);
  // The file already has its final name here, so a failure to remove the private one is not
  // reported.
  return 0;
}

constexpr std::size_t kMaxNameBytes = 255;
constexpr int kMaxFreeNameAttempts = 10'000;

// Cuts `text` to at most `bytes` without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte left out; while it is a continuation byte the cut would split a
  // character. "aț" (61 C8 9B) cut to 2 bytes steps back from 9B to C8 and keeps "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Writes `bytes` into a new private file of the folder `dir`, flushed to disk, then lets `place`
// give it its final name. Until then the file is one of this process's leftovers (removed should
// the process end first); on any failure it is removed at once.
template <class Place>
auto write_private_then(int dir, std::string_view bytes, mode_t mode, Place place) -> decltype(place(std::string())) {
  const std::string temp = private_name();
  // O_EXCL makes the creation fail if anything has this name, even a link, so existing content is
  // never opened for writing.
  int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_error());
  const Leftover partial = Leftover::file(dir, temp);
  // The error is passed in as a value, because the unlink here could change errno.
  auto drop = [&](std::error_code ec) {
    ::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected(ec);
  };
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    return drop(written.error());
  }
  // The content must reach the disk before the rename; otherwise a crash could leave the final
  // name on an incomplete file.
  if (::fsync(fd) != 0) {
    std::error_code ec = last_error();
    ::close(fd);
    return drop(ec);
  }
  // close can still report a delayed write error, so the file is not given its final name before
  // this succeeds.
  if (::close(fd) != 0) return drop(last_error());
  auto placed = place(temp);
  if (!placed) return drop(placed.error());
  return placed;
}

}  // namespace

std::string free_name_candidate(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  // Only the last extension counts: "archive.tar.gz" becomes "archive.tar (1).gz". A leading dot
  // begins no extension.
  const std::string ext = fs::path(std::string(name)).extension().string();
  std::string_view stem = name.substr(0, name.size() - ext.size());
  const std::string number = " (" + std::to_string(n) + ")";
  // The room left for the stem: with " (1)" and ".pdf" it is 255 - 4 - 4 = 247 bytes. The
  // comparison keeps the unsigned subtraction from wrapping around.
  const std::size_t room = kMaxNameBytes > number.size() + ext.size() ? kMaxNameBytes - number.size() - ext.size() : 0;
  return std::string(cut_utf8(stem, room)) + number + ext;
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A slash would lead out of the folder, and a NUL would cut the name short once it is passed as
  // a C string.
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool is_link_refusal(const std::error_code& ec) { return ec == std::errc::too_many_symbolic_link_levels; }

std::expected<Dir, std::error_code> Dir::open(const fs::path& base, const std::vector<std::string>& below,
                                              Create create) {
  if (base.empty()) return fail(std::errc::no_such_file_or_directory);
  if (create == Create::Yes) {
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) return std::unexpected(ec);
  }
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  Dir dir(fd, base);
  for (const auto& name : below) {
    auto next = dir.child(name, create);
    if (!next) return std::unexpected(next.error());
    // The assignment closes the descriptor of the folder above; the child no longer needs it.
    dir = std::move(*next);
  }
  return dir;
}

std::expected<Dir, std::error_code> Dir::child(std::string_view name_view, Create create) const {
  if (!is_plain_name(name_view)) return fail(std::errc::invalid_argument);
  const std::string name(name_view);
  int fd = ::openat(fd_, name.c_str(), kDirFlags);
  // Opening is tried first and a folder is made only when the name is missing.
  if (fd < 0 && errno == ENOENT && create == Create::Yes) {
    // EEXIST means someone else made the name in the meantime. The second open, with the same
    // flags, then decides whether it is a folder.
    if (::mkdirat(fd_, name.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(last_error());
    fd = ::openat(fd_, name.c_str(), kDirFlags);
  }
  if (fd < 0) {
    // O_DIRECTORY may be checked before O_NOFOLLOW: a link to a file then reads as "not a folder".
    std::error_code ec = last_error();
    struct stat st {};
    // Looking at the name itself, without following it, tells a link from an ordinary file, so
    // that is_link_refusal recognizes both forms of the refusal.
    if (ec == std::errc::not_a_directory && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    return std::unexpected(ec);
  }
  return Dir(fd, path_ / name);
}

std::expected<void, std::error_code> Dir::write_then_rename(std::string_view name_view, std::string_view bytes,
                                                            mode_t mode, bool replace) const {
  if (!is_plain_name(name_view)) return fail(std::errc::invalid_argument);
  const std::string name(name_view);
  return write_private_then(fd_, bytes, mode, [&](const std::string& temp) -> std::expected<void, std::error_code> {
    // Both names lie in the same folder, so the rename is one atomic step.
    const int renamed = replace ? ::renameat(fd_, temp.c_str(), fd_, name.c_str())
                                : rename_no_replace(fd_, temp.c_str(), name.c_str());
    if (renamed != 0) return std::unexpected(last_error());
    return {};
  });
}

std::expected<void, std::error_code> Dir::replace_file(std::string_view name, std::string_view bytes,
                                                       mode_t mode) const {
  return write_then_rename(name, bytes, mode, true);
}

std::expected<void, std::error_code> Dir::create_file(std::string_view name, std::string_view bytes,
                                                      mode_t mode) const {
  return write_then_rename(name, bytes, mode, false);
}

std::expected<std::string, std::error_code> Dir::move_to_free_name(std::string_view from_view,
                                                                 std::string_view name) const {
  if (!is_plain_name(from_view) || !is_plain_name(name)) return fail(std::errc::invalid_argument);
  const std::string from(from_view);
  for (int n = 0; n < kMaxFreeNameAttempts; ++n) {
    const std::string candidate = free_name_candidate(name, n);
    // The rename itself tests whether the name is free, so nobody can take it between a check and
    // the move. With "Contract.pdf" and "Contract (1).pdf" present, the third try gives "Contract
    // (2).pdf".
    if (rename_no_replace(fd_, from.c_str(), candidate.c_str()) == 0) return candidate;
    // Only a taken name is worth another try; any other error would meet the next candidate too or
    // needs reporting.
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return fail(std::errc::file_exists);
}

std::expected<std::string, std::error_code> Dir::create_file_under_free_name(std::string_view name,
                                                                           std::string_view bytes, mode_t mode) const {
  if (!is_plain_name(name)) return fail(std::errc::invalid_argument);
  // The bytes are written once, however many names are tried; if none can be taken, the private
  // file is removed.
  return write_private_then(fd_, bytes, mode, [&](const std::string& temp) { return move_to_free_name(temp, name); });
}

bool Dir::has_regular_file(std::string_view name) const {
  if (!is_plain_name(name)) return false;
  struct stat st {};
  return ::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
Dir::Dir(Dir&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

Dir& Dir::operator=(Dir&& other) noexcept {
  // Without this check, assigning an object to itself would close the descriptor it goes on
  // holding.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Dir::~Dir() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::string, std::error_code> read_regular_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that is read, even if
  // the path changes meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::error_code ec = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                             : std::make_error_code(std::errc::invalid_argument);
    ::close(fd);
    return std::unexpected(ec);
  }
  std::string out;
  // The size is just a hint that saves reallocations; the loop reads until the end, so a file that
  // grows or shrinks meanwhile is still read to its end.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::error_code ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace tarvelin::platform
