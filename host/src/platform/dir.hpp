#pragma once
// A folder held open by its descriptor, for every file the host writes.
//
// The folder is reached once: its base (the application data directory, the Downloads folder)
// is opened by path, and each folder below it is opened relative to the one above with
// O_NOFOLLOW, so a symbolic link placed inside the tree is refused instead of followed. Files are
// then written relative to the open descriptor: the bytes go to a fresh private name
// (O_CREAT | O_EXCL | O_NOFOLLOW) and are renamed over the final name inside the same folder. A
// link already standing at the final name is replaced, never written through, and a reader
// sees either the old file or the whole new one.
//
// Failures are the system's error codes: a link where a folder is expected gives
// std::errc::too_many_symbolic_link_levels (see is_link_refusal), a name that is not a single
// file name std::errc::invalid_argument.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarvelin::platform {

class Dir {
 public:
  enum class Create { No, Yes };

  // Opens `base` (following links: the base is the user's own choice of place), creating it
  // with its parents when `create` says so, then each of `below` in turn without following
  // links, creating missing ones.
  [[nodiscard]] static std::expected<Dir, std::error_code> open(const std::filesystem::path& base,
                                                                const std::vector<std::string>& below = {},
                                                                Create create = Create::Yes);

  // The folder `name` inside this one, opened without following a link; created when missing
  // and `create` says so.
  [[nodiscard]] std::expected<Dir, std::error_code> child(std::string_view name, Create create = Create::Yes) const;

  // Writes `bytes` under `name`, replacing whatever has that name (a file or a link).
  [[nodiscard]] std::expected<void, std::error_code> replace_file(std::string_view name, std::string_view bytes,
                                                                  mode_t mode = 0644) const;
  // Writes `bytes` under `name`, which must not exist yet (not even as a dangling link).
  [[nodiscard]] std::expected<void, std::error_code> create_file(std::string_view name, std::string_view bytes,
                                                                 mode_t mode = 0644) const;
  // Writes `bytes` under the first of free_name_candidate(name, 0, 1, ...) that nothing here
  // has (a file, a folder or a link), and answers that name. Whatever stands here stays as it
  // was: each candidate is taken by an exclusive creation, so a name taken meanwhile by someone
  // else is passed over, never replaced.
  [[nodiscard]] std::expected<std::string, std::error_code> create_file_under_free_name(std::string_view name,
                                                                                        std::string_view bytes,
                                                                                        mode_t mode = 0644) const;
  // Gives the file `from` of this folder (a private name of the caller's) the first free name
  // as above, by a rename that never replaces; answers that name. `from` is left when it fails.
  [[nodiscard]] std::expected<std::string, std::error_code> move_to_free_name(std::string_view from,
                                                                              std::string_view name) const;

  // Whether `name` is a regular file here (a link does not count).
  bool has_regular_file(std::string_view name) const;

  // The path this folder was reached by, for answers and messages; the writes never use it.
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

  Dir(Dir&& other) noexcept;
  Dir& operator=(Dir&& other) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

 private:
  Dir(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  [[nodiscard]] std::expected<void, std::error_code> write_then_rename(std::string_view name, std::string_view bytes,
                                                                       mode_t mode, bool replace) const;
  int fd_ = -1;
  std::filesystem::path path_;
};

// The n-th name tried for a new file called `name`: the name itself for 0, else the number
// before the last extension, "Contract.pdf" -> "Contract (1).pdf" (a name without extension, or
// a dot-file, takes it at the end: ".csv (1)"). The part before the number is cut, on a UTF-8
// character boundary, so that every candidate fits the system's limit of 255 bytes.
std::string free_name_candidate(std::string_view name, int n);

// One name that can stand for a file inside a folder: not empty, not "." or "..", no "/" or NUL.
bool is_plain_name(std::string_view name);

// Whether a failure of Dir means that a symbolic link stood where a folder or file was expected.
bool is_link_refusal(const std::error_code& ec);

// Reads the whole regular file at `path` (the final component is not followed when it is a
// link).
[[nodiscard]] std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path);

}  // namespace tarvelin::platform
