/*
 * Gives the backup code its file operations and the rules for making them last through a crash.
 * The low-level calls go through a replaceable Files object, which files() hands out and
 * FilesOverride swaps for a time. On top of it, write_file_durably writes and syncs a temporary
 * file, then durable_rename moves it into place and syncs the folders, so a reader finds the old
 * content or the new, not half of it. Failures travel as errno values until error_text words them
 * for the user.
 */
#include "backup/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tarvelin::backup {

namespace fs = std::filesystem;

namespace {

Files real_files;
// Atomic so that threads calling files() during a swap get one object or the other.
std::atomic<Files*> current{&real_files};

}  // namespace

// Answers a descriptor, or -1 with the reason in errno; write, fsync and rename answer the error
// number itself, with 0 for success.
int Files::open(const fs::path& file, int flags, mode_t mode) { return ::open(file.c_str(), flags | O_CLOEXEC, mode); }

// Repeats until the whole buffer is out, since one write may take only part of it. A signal's
// interruption is retried, and a write that takes nothing is reported as a full disk instead of
// looping forever.
int Files::write(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return ENOSPC;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

int Files::fsync(int fd) {
  if (::fsync(fd) == 0) return 0;
  // A folder of some file systems (FAT through FUSE, CIFS) cannot be synced; its entries are
  // written by the file system's own rules then. A file's fsync failing is always a failure.
  return errno;
}

int Files::rename(const fs::path& from, const fs::path& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  // The kernel refuses an existing target in one step. Only when the file system or kernel lacks
  // this option does the code go on to look for the name itself; other errors, EEXIST among them,
  // are final.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP && err != ENOTSUP) return err;
  struct stat st{};
  // lstat also finds a symbolic link that leads nowhere, so such a name counts as taken.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Files& files() { return *current.load(); }

// Keeps the object it displaced and puts it back at the end, so nested overrides must end in
// reverse order.
FilesOverride::FilesOverride(Files& stand_in) : previous_(current.exchange(&stand_in)) {}
FilesOverride::~FilesOverride() { current.store(previous_); }

int sync_folder(const fs::path& folder) {
  int fd = files().open(folder, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return errno;
  int err = files().fsync(fd);
  ::close(fd);
  // Folders that cannot be synced at all (EINVAL) keep their entries by the file system's rules.
  return err == EINVAL ? 0 : err;
}

// Syncs the target's folder before the source's, so the new entry is on disk before the old one's
// removal is. An error can come after the rename itself succeeded: the file then has its new name,
// but that may not outlast a crash.
int durable_rename(const fs::path& from, const fs::path& to, bool replace) {
  if (int err = files().rename(from, to, replace)) return err;
  fs::path to_dir = to.parent_path(), from_dir = from.parent_path();
  if (int err = sync_folder(to_dir.empty() ? "." : to_dir)) return err;
  if (from_dir != to_dir)
    if (int err = sync_folder(from_dir.empty() ? "." : from_dir)) return err;
  return 0;
}

std::optional<std::string> write_file_durably(const fs::path& file, const std::string& text, mode_t mode) {
  // Placed beside the target, because a rename cannot cross file systems; the process id keeps two
  // processes from sharing one temporary file.
  fs::path tmp = file.string() + ".tmp" + std::to_string(::getpid());
  int fd = files().open(tmp, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return file.string() + " nu poate fi scris: " + error_text(errno) + ".";
  int err = files().write(fd, text.data(), text.size());
  if (!err) err = files().fsync(fd);
  // Some file systems report a failed write only at close, so its error counts, but it does not
  // hide an earlier one.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err) err = durable_rename(tmp, file, true);
  if (err) {
    ::unlink(tmp.c_str());
    return file.string() + " nu poate fi scris: " + error_text(err) + ".";
  }
  return std::nullopt;
}

// EOPNOTSUPP has no case of its own: on Linux it equals ENOTSUP, and a second label with the same
// value would not compile.
std::string error_text(int err) {
  switch (err) {
    case ENOSPC: return "nu mai este loc pe disc";
    case EDQUOT: return "s-a atins spațiul permis utilizatorului pe acest disc";
    case EFBIG: return "fișierul este prea mare pentru acest disc (FAT32 primește cel mult 4 GB într-un fișier)";
    case EACCES:
    case EPERM: return "programul nu are dreptul să facă asta aici";
    case EROFS: return "discul poate fi doar citit";
    case EIO: return "eroare de citire sau scriere pe disc (a fost scos discul?)";
    case ENODEV:
    case ENXIO: return "discul nu mai este conectat";
    case ENOENT: return "fișierul sau dosarul nu există";
    case EEXIST: return "numele este deja folosit";
    case ENOTDIR: return "o parte a căii nu este un dosar";
    case EISDIR: return "calea este un dosar";
    case ENAMETOOLONG: return "numele este prea lung";
    case ENOTEMPTY: return "dosarul nu este gol";
    case EXDEV: return "locurile sunt pe discuri diferite";
    case EBUSY: return "fișierul este folosit de alt program";
    // A stick's or disk's driver that went away (FUSE: its daemon gone, or its connection
    // aborted) is no network folder.
    case ENOTCONN:
    case ECONNABORTED: return "stick-ul sau discul nu mai răspunde (a fost scos?)";
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNRESET: return "dosarul din rețea nu răspunde";
    case EINVAL:
    case ENOTSUP: return "operația nu este posibilă pe acest tip de disc";
    case EMFILE:
    case ENFILE: return "sunt deschise prea multe fișiere";
    case ENOMEM: return "memorie insuficientă";
    default: return "eroare de sistem " + std::to_string(err);
  }
}

}  // namespace tarvelin::backup
