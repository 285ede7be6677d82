// Linux installation of a verified package (see install.hpp).
#include "updater/install.hpp"

#include "platform/installation_lock.hpp"
#include "platform/leftovers.hpp"
#include "platform/platform.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

namespace tarvelin::updater {

namespace fs = std::filesystem;

namespace {

std::string os_error(const std::string& what) {
  return what + ": " + std::strerror(errno) + " (os error " + std::to_string(errno) + ")";
}

// Writes all bytes to fd, then flushes them to disk.
[[nodiscard]] std::expected<void, std::string> write_all(int fd, const std::string& bytes, const std::string& what) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("cannot write " + what));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return std::unexpected(os_error("cannot flush " + what));
  return {};
}

void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Folders that are never an application's own folder, so a bundle never replaces them.
bool shared_folder(const fs::path& dir) {
  static const char* refused[] = {"/", "/bin", "/sbin", "/usr", "/usr/bin", "/usr/sbin", "/usr/local",
                                  "/usr/local/bin", "/usr/local/sbin", "/opt", "/home", "/tmp", "/etc", "/var"};
  auto normal = dir.lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  for (const char* r : refused) {
    if (text == r) return true;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::string h = fs::path(home).lexically_normal().string();
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    if (text == h) return true;
  }
  return false;
}

// What the temporary files and folders made beside `installed` are named before the process id.
std::string beside_prefix(const fs::path& installed) { return "." + installed.filename().string() + ".update-"; }

[[nodiscard]] std::expected<void, std::string> replace_executable(const std::string& bytes, const fs::path& target) {
  if (target.empty() || !target.is_absolute())
    return std::unexpected(std::string("the installed application's path is unknown"));
  fs::path dir = target.parent_path();
  std::string pattern = (dir / (platform::temporary_name(beside_prefix(target)) + "XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::unexpected(os_error("cannot create the new package beside " + target.string()));
  fs::path temp(pattern);
  auto fail = [&](std::string text) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(text));
  };
  if (auto ok = write_all(fd, bytes, "the new package"); !ok) return fail(ok.error());
  if (::fchmod(fd, 0755) != 0) return fail(os_error("cannot make the new package executable"));
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(os_error("cannot close the new package"));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string text = os_error("cannot replace " + target.string());
    ::unlink(temp.c_str());
    return std::unexpected(text);
  }
  sync_dir(dir);
  return {};
}

// The folder inside the unpacked bundle that holds the application: the top itself, or its one
// folder when the archive wraps everything in one.
std::optional<fs::path> bundle_root(const fs::path& staging, const std::string& executable_name) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(staging / executable_name, ec))) return staging;
  std::optional<fs::path> only;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(staging, ec)) {
    ++count;
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) only = entry.path();
  }
  if (count == 1 && only && fs::is_regular_file(fs::symlink_status(*only / executable_name, ec))) return only;
  return std::nullopt;
}


// ---- the bundle's own files ----------------------------------------------------------------

// One entry of an unpacked bundle: its path below the bundle's top (with "/") and whether it is
// a folder (a link counts as a file: it is moved as it is, never followed).
struct BundleEntry {
  std::string relative;
  bool folder = false;
};

// The bundle's entries, each folder before what it holds, the marker left out. A name holding a
// line break cannot be written into the marker; such an entry is still installed, and is then
// counted as foreign by the next update (so that one replaces files and never the folder).
[[nodiscard]] std::expected<std::vector<BundleEntry>, std::string> bundle_entries(const fs::path& root) {
  std::vector<BundleEntry> entries;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string relative = it->path().lexically_relative(root).generic_string();
    if (relative == kBundleMarker) continue;
    entries.push_back({relative, it->is_directory(ec) && !it->is_symlink(ec)});
  }
  if (ec) return std::unexpected("the bundle could not be read: " + ec.message());
  return entries;
}

std::string marker_line(const BundleEntry& e) { return e.folder ? e.relative + "/" : e.relative; }

// The marker's lines (one entry each, a folder with a trailing "/"), or none when `dir` has no
// marker of this form.
std::optional<std::set<std::string>> read_marker(const fs::path& dir) {
  std::ifstream in(dir / kBundleMarker, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != kBundleMarkerHeader) return std::nullopt;
  std::set<std::string> lines;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

// Writes the marker naming `lines` into `dir`, through a fresh name renamed over the old one.
[[nodiscard]] std::expected<void, std::string> write_marker(const fs::path& dir, const std::set<std::string>& lines) {
  std::string text = std::string(kBundleMarkerHeader) + "\n";
  for (const auto& l : lines) {
    if (l.find('\n') == std::string::npos && l.find('\r') == std::string::npos) text += l + "\n";
  }
  std::string pattern = (dir / (std::string(kBundleMarker) + ".XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::unexpected(os_error("cannot write " + (dir / kBundleMarker).string()));
  auto ok = write_all(fd, text, "the bundle's list of files");
  if (ok && ::fchmod(fd, 0644) != 0) ok = std::unexpected(os_error("cannot write the bundle's list of files"));
  ::close(fd);
  if (ok && ::rename(pattern.c_str(), (dir / kBundleMarker).c_str()) != 0)
    ok = std::unexpected(os_error("cannot write " + (dir / kBundleMarker).string()));
  if (!ok) ::unlink(pattern.c_str());
  return ok;
}

// Whether `dir` holds nothing but what its marker names: a folder an earlier bundle made, into
// which nobody has put a file of their own. Only such a folder is swapped as a whole.
bool holds_only_a_bundle(const fs::path& dir) {
  auto marker = read_marker(dir);
  if (!marker) return false;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    BundleEntry e{it->path().lexically_relative(dir).generic_string(), it->is_directory(ec) && !it->is_symlink(ec)};
    if (e.relative == kBundleMarker) continue;
    if (!marker->contains(marker_line(e))) return false;
  }
  return !ec;
}

const char* kNothingChanged = " Nimic nu a fost schimbat.";

// Puts the bundle's own entries into `dir` one by one, leaving every other file there as it was.
// Everything is checked first, so a refusal changes nothing; a failure part-way puts back what
// had been replaced. The executable comes last, so the program that starts is never newer than
// the files it finds beside it.
[[nodiscard]] std::expected<void, std::string> replace_bundle_files(const fs::path& root, const fs::path& dir,
                                                                    std::vector<BundleEntry> entries,
                                                                    const std::string& executable,
                                                                    const fs::path& staging) {
  std::stable_partition(entries.begin(), entries.end(), [&](const BundleEntry& e) { return e.relative != executable; });
  const std::string prefix = "Actualizarea nu a fost instalată: ";
  if (::access(dir.c_str(), W_OK) != 0)
    return std::unexpected(prefix + "utilizatorul nu poate scrie în dosarul programului „" + dir.string() + "”." +
                           kNothingChanged);
  for (const auto& e : entries) {
    struct stat st {};
    const fs::path target = dir / e.relative;
    if (::lstat(target.c_str(), &st) != 0) continue;
    if (e.folder && !S_ISDIR(st.st_mode))
      return std::unexpected(prefix + "în dosarul programului, „" + e.relative +
                             "” nu este un dosar, iar actualizarea aduce un dosar cu acest nume. Mutați acel fișier "
                             "în altă parte și încercați din nou." + kNothingChanged);
    if (!e.folder && S_ISDIR(st.st_mode))
      return std::unexpected(prefix + "în dosarul programului, „" + e.relative +
                             "” este un dosar, iar actualizarea aduce un fișier cu acest nume. Mutați acel dosar în "
                             "altă parte și încercați din nou." + kNothingChanged);
    if (e.folder && ::access(target.c_str(), W_OK) != 0)
      return std::unexpected(prefix + "utilizatorul nu poate scrie în dosarul „" + target.string() + "”." +
                             kNothingChanged);
  }

  const fs::path previous = staging / ".previous";
  if (::mkdir(previous.c_str(), 0700) != 0) return std::unexpected(os_error("cannot create " + previous.string()));
  struct Step {
    fs::path target;
    fs::path put_aside;  // where the file it replaced went; empty when there was none
    fs::path source;     // empty for a folder made here
  };
  std::vector<Step> done;
  auto undo = [&] {
    for (auto step = done.rbegin(); step != done.rend(); ++step) {
      if (step->source.empty()) {
        ::rmdir(step->target.c_str());
        continue;
      }
      ::rename(step->target.c_str(), step->source.c_str());
      if (!step->put_aside.empty()) ::rename(step->put_aside.c_str(), step->target.c_str());
    }
  };
  std::size_t aside = 0;
  for (const auto& e : entries) {
    const fs::path target = dir / e.relative;
    const fs::path source = root / e.relative;
    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    if (e.folder) {
      if (exists) continue;
      struct stat from {};
      const mode_t mode = ::lstat(source.c_str(), &from) == 0 ? (from.st_mode & 07777) | 0700 : 0755;
      if (::mkdir(target.c_str(), mode) != 0) {
        std::string why = os_error("cannot create " + target.string());
        undo();
        return std::unexpected(prefix + why + "; fișierele programului au rămas cum erau.");
      }
      done.push_back({target, {}, {}});
      continue;
    }
    Step step{target, {}, source};
    if (exists) {
      step.put_aside = previous / std::to_string(aside++);
      if (::rename(target.c_str(), step.put_aside.c_str()) != 0) {
        std::string why = os_error("cannot replace " + target.string());
        undo();
        return std::unexpected(prefix + why + "; fișierele programului au rămas cum erau.");
      }
    }
    if (::rename(source.c_str(), target.c_str()) != 0) {
      std::string why = os_error("cannot replace " + target.string());
      if (!step.put_aside.empty()) ::rename(step.put_aside.c_str(), target.c_str());
      undo();
      return std::unexpected(prefix + why + "; fișierele programului au rămas cum erau.");
    }
    done.push_back(std::move(step));
  }
  sync_dir(dir);
  return {};
}

[[nodiscard]] std::expected<void, std::string> replace_bundle(const std::string& bytes, const InstallLayout& layout,
                                                              const UpdaterOptions& options) {
  fs::path dir = layout.bundle_dir.lexically_normal();
  if (layout.kind != "tar" || dir.empty() || !dir.is_absolute())
    return std::unexpected(std::string("a bundle can only replace an application installed from a bundle"));
  while (dir.has_parent_path() && dir.filename().empty()) dir = dir.parent_path();
  if (shared_folder(dir))
    return std::unexpected("Actualizarea nu a fost instalată: programul se află în dosarul comun „" + dir.string() +
                           "”, în care o actualizare nu scrie. Nimic nu a fost schimbat.");
  std::string name = layout.executable.filename().string();
  if (name.empty()) return std::unexpected(std::string("the installed application's path is unknown"));

  fs::path parent = dir.parent_path();
  std::string pattern = (parent / (platform::temporary_name(beside_prefix(dir)) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(os_error("cannot create a folder beside " + dir.string()));
  fs::path staging(pattern);
  std::error_code ec;
  auto cleanup = [&] { fs::remove_all(staging, ec); };

  platform::ProcessOptions process;
  process.stdin_data = bytes;
  process.timeout = options.installer_timeout;
  process.output_limit = 1024 * 1024;
  auto result = platform::run_process(
      {"tar", "-x", "-z", "-f", "-", "-C", staging.string(), "--no-same-owner", "--delay-directory-restore"}, process);
  if (!result) {
    cleanup();
    return std::unexpected(result.error());
  }
  if (result->exit_code != 0) {
    cleanup();
    std::string why = result->stderr_text.substr(0, 500);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return std::unexpected("the bundle could not be unpacked: " + (why.empty() ? std::string("tar failed") : why));
  }
  auto root = bundle_root(staging, name);
  if (!root) {
    cleanup();
    return std::unexpected("binary for the current target not found in the archive");
  }
  auto entries = bundle_entries(*root);
  if (!entries) {
    cleanup();
    return std::unexpected(entries.error());
  }
  std::set<std::string> lines;
  for (const auto& e : *entries) lines.insert(marker_line(e));

  if (!holds_only_a_bundle(dir)) {
    // The folder holds files of the user's (the program kept in Downloads, say): only the
    // bundle's own files are replaced. The marker then names them together with what an earlier
    // marker named and is still there, so that a later update knows them as the bundle's too.
    if (auto earlier = read_marker(dir)) {
      for (const auto& l : *earlier) {
        std::string path = l.ends_with('/') ? l.substr(0, l.size() - 1) : l;
        if (fs::exists(fs::symlink_status(dir / path, ec))) lines.insert(l);
      }
    }
    auto replaced = replace_bundle_files(*root, dir, std::move(*entries), name, staging);
    if (replaced) replaced = write_marker(dir, lines);
    cleanup();  // the files that were replaced
    return replaced;
  }

  fs::permissions(*root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec, ec);
  if (auto marked = write_marker(*root, lines); !marked) {
    cleanup();
    return marked;
  }

  // The folder holds an earlier bundle and nothing else: one step, the new folder takes the
  // installed folder's name and the old one the new's.
  if (::renameat2(AT_FDCWD, root->c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) {
      std::string text = os_error("cannot replace " + dir.string());
      cleanup();
      return std::unexpected(text);
    }
    // File systems without the exchange: move the old folder aside, the new one in.
    fs::path aside = staging / ".previous";
    if (::rename(dir.c_str(), aside.c_str()) != 0) {
      std::string text = os_error("cannot replace " + dir.string());
      cleanup();
      return std::unexpected(text);
    }
    if (::rename(root->c_str(), dir.c_str()) != 0) {
      std::string text = os_error("cannot replace " + dir.string());
      ::rename(aside.c_str(), dir.c_str());
      cleanup();
      return std::unexpected(text);
    }
  }
  sync_dir(parent);
  cleanup();  // now holds the previous version
  return {};
}

[[nodiscard]] std::expected<void, std::string> run_installer(const std::string& bytes, const UpdaterOptions& options) {
  std::string pattern = (platform::temp_dir() / (platform::temporary_name(kInstallerFolderPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(os_error("cannot create a temporary folder"));
  fs::path folder(pattern);
  std::error_code ec;
  auto cleanup = [&] { fs::remove_all(folder, ec); };
  fs::path installer = folder / "tarvelin-installer";
  int fd = ::open(installer.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) {
    std::string text = os_error("cannot write the installer");
    cleanup();
    return std::unexpected(text);
  }
  auto written = write_all(fd, bytes, "the installer");
  ::close(fd);
  if (!written) {
    cleanup();
    return std::unexpected(written.error());
  }
  // The script cannot be stopped half way without leaving a half-installed program: closing the
  // window waits for it (see install_package), and only its time limit ends it early. It runs as
  // a process group of its own, ended as a whole once the script has ended, so nothing it
  // started runs on.
  platform::ProcessOptions process;
  process.timeout = options.installer_timeout;
  process.output_limit = 1024 * 1024;
  process.finish_on_close = true;
  auto result = platform::run_process({installer.string(), "--update"}, process);
  cleanup();
  if (!result) return std::unexpected(result.error());
  if (result->timed_out) return std::unexpected(std::string("the installer did not finish in time"));
  if (result->exit_code != 0) {
    if (result->signal != 0) return std::unexpected("the installer was ended by signal " + std::to_string(result->signal));
    return std::unexpected("the installer ended with exit status " + std::to_string(result->exit_code));
  }
  return {};
}

}  // namespace

PackageKind package_kind(std::string_view bytes) {
  if (bytes.starts_with("\x7f" "ELF")) return PackageKind::Executable;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b)
    return PackageKind::TarGz;
  if (bytes.starts_with("#!")) return PackageKind::Installer;
  return PackageKind::Unknown;
}

std::expected<void, std::string> install_package(const std::string& bytes, const InstallLayout& layout,
                                                 const UpdaterOptions& options) {
  // A download that ended as the window closed installs nothing: the user is gone, and a new
  // start may already be running from the installed files. An installation that has begun is
  // finished before the process ends: closing waits for this token.
  auto finishing = platform::begin_finishing_work();
  if (!finishing) return std::unexpected(std::string(platform::kClosingMessage));
  // A start of the program while the files are being replaced waits for this lock.
  const platform::InstallationLock installing = platform::hold_installation_lock();
  switch (package_kind(bytes)) {
    case PackageKind::Executable: return replace_executable(bytes, layout.executable);
    case PackageKind::TarGz: return replace_bundle(bytes, layout, options);
    case PackageKind::Installer: return run_installer(bytes, options);
    case PackageKind::Unknown: break;
  }
  return std::unexpected(std::string("invalid updater binary format"));
}

int remove_stale_installation_leftovers(const InstallLayout& layout) {
  int removed = platform::remove_stale_temporaries(platform::temp_dir(), {kInstallerFolderPrefix});
  for (fs::path installed : {layout.executable, layout.bundle_dir}) {
    installed = installed.lexically_normal();
    while (installed.has_parent_path() && installed.filename().empty()) installed = installed.parent_path();
    if (!installed.is_absolute() || installed.filename().empty()) continue;
    const std::string prefix = beside_prefix(installed);
    removed += platform::remove_stale_temporaries(installed.parent_path(), {prefix});
  }
  return removed;
}

}  // namespace tarvelin::updater
