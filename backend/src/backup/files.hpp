#pragma once
// The file-system calls of durable work (backups, restores, the key, the status and settings
// files) go through one small seam, so a test can make a write, an fsync or a rename fail where
// a real disk would (a full stick, a drive pulled out, a file system without some call).
//
// Every call answers 0 or the errno of its failure. A rename that others rely on is made
// durable as PostgreSQL makes it: the file synced, renamed, its folder synced.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tarvelin::backup {

class Files {
 public:
  virtual ~Files() = default;
  // open(2); answers the descriptor, or -1 with errno set.
  virtual int open(const std::filesystem::path& file, int flags, mode_t mode);
  // Writes all of `n` bytes (a short write that cannot go on is ENOSPC).
  virtual int write(int fd, const void* data, std::size_t n);
  virtual int fsync(int fd);
  // Gives `from` the name `to`. With `replace` false an existing `to` is never replaced (EEXIST):
  // renameat2(RENAME_NOREPLACE) where the file system has it (ext4, exFAT, tmpfs), else a rename
  // after a fresh check that the name is free (FUSE file systems: FAT through fusefat, NTFS
  // through ntfs-3g, exFAT through exfat-fuse; CIFS). link(2), the other never-replacing way,
  // is refused by FAT and exFAT.
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);
};

// The seam in use (the real file system unless a test put another in).
Files& files();
// A test's stand-in for as long as it lives.
class FilesOverride {
 public:
  explicit FilesOverride(Files& stand_in);
  ~FilesOverride();
  FilesOverride(const FilesOverride&) = delete;
  FilesOverride& operator=(const FilesOverride&) = delete;

 private:
  Files* previous_;
};

// fsync of a folder (its entries), 0 or the errno.
int sync_folder(const std::filesystem::path& folder);
// The rename, then the folder of `to` synced (and that of `from` when it is another).
int durable_rename(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);
// `text` as the whole of `file` (mode `mode`), never half written: a temporary file beside it,
// synced, renamed over it, the folder synced. Answers nothing, or the reason in Romanian.
std::optional<std::string> write_file_durably(const std::filesystem::path& file, const std::string& text, mode_t mode = 0600);

// A system error in Romanian ("nu mai este loc pe disc"), for the messages the page shows.
std::string error_text(int err);

}  // namespace tarvelin::backup
