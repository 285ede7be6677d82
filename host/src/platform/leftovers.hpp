#pragma once
// The host's own half-made files: the private names a file is written under before it is renamed
// into place (".tarvelin-<pid>-<n>.part"), the converter's output before it becomes the document
// (".tarvelin-<pid>-<id>.pdf"), and the temporary folders holding a document's HTML. Each is
// tracked while it exists; remove_leftovers(), called as the process ends, removes every one still
// there (a task that outlived the stop limit at close leaves none behind), and
// remove_stale_partials() and remove_stale_temporaries() remove those a process that has since
// ended left (one killed outright, by the system or a power cut).
#include <ctime>
#include <filesystem>
#include <optional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tarvelin::platform {

class Leftover {
 public:
  Leftover() = default;
  // `name` inside the folder held open by `dir_fd` (the descriptor is duplicated).
  static Leftover file(int dir_fd, std::string_view name);
  // A whole folder, removed with what it holds.
  static Leftover folder(const std::filesystem::path& path);
  Leftover(Leftover&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  Leftover& operator=(Leftover&& other) noexcept;
  Leftover(const Leftover&) = delete;
  Leftover& operator=(const Leftover&) = delete;
  // Stops tracking (the owner has removed or renamed it).
  ~Leftover();

 private:
  explicit Leftover(unsigned long id) : id_(id) {}
  unsigned long id_ = 0;
};

// Removes every tracked leftover that is still there. Called once the process is ending.
void remove_leftovers();

// The prefix of every private name: ".tarvelin-" and this process's id, then "-".
std::string private_name_prefix();

// Whether `name` is one of the host's private names (".tarvelin-<pid>-….part" or
// ".tarvelin-<pid>-….pdf") whose process is stale (see is_stale_host); `made`: when the file was
// made.
bool is_stale_private_name(std::string_view name, std::optional<std::time_t> made);

// The name of a temporary file or folder of this process: `prefix`, this process's id, "-", then
// whatever the caller adds (mkdtemp's XXXXXX).
std::string temporary_name(std::string_view prefix);

// Whether the process `pid` that made a name at `made` has ended (or waits to be reaped), or its
// id now belongs to a process that started after the name was made: what such a process made is
// a leftover. A process that was running when the name was made is never stale, whatever program
// it runs, nor is this process.
bool is_stale_host(long pid, std::optional<std::time_t> made);

// Removes, from `dir` itself (not below it), the entries named `<prefix><pid>-…` (see
// temporary_name) for any of `prefixes` whose process is stale: a folder with all it holds. Only
// this user's entries, never through a link. Answers how many were removed.
int remove_stale_temporaries(const std::filesystem::path& dir, std::initializer_list<std::string_view> prefixes);

// Removes the stale private names in `dir`, and below it when `recursive` (links are not followed).
// Answers how many were removed.
int remove_stale_partials(const std::filesystem::path& dir, bool recursive);

}  // namespace tarvelin::platform
