// Linux installation of a verified package (see install.hpp).
#include "updater/install.hpp"

#include "platform/platform.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tarvelin::updater {

namespace fs = std::filesystem;

namespace {

std::string os_error(const std::string& what) {
  return what + ": " + std::strerror(errno) + " (os error " + std::to_string(errno) + ")";
}

// Writes all bytes to fd, then flushes them to disk.
std::expected<void, std::string> write_all(int fd, const std::string& bytes, const std::string& what) {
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

std::expected<void, std::string> replace_executable(const std::string& bytes, const fs::path& target) {
  if (target.empty() || !target.is_absolute())
    return std::unexpected(std::string("the installed application's path is unknown"));
  fs::path dir = target.parent_path();
  std::string pattern = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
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

std::expected<void, std::string> replace_bundle(const std::string& bytes, const InstallLayout& layout,
                                                const UpdaterOptions& options) {
  fs::path dir = layout.bundle_dir.lexically_normal();
  if (layout.kind != "tar" || dir.empty() || !dir.is_absolute())
    return std::unexpected(std::string("a bundle can only replace an application installed from a bundle"));
  while (dir.has_parent_path() && dir.filename().empty()) dir = dir.parent_path();
  if (shared_folder(dir))
    return std::unexpected("the application lives in the shared folder " + dir.string() + ", which a bundle never replaces");
  std::string name = layout.executable.filename().string();
  if (name.empty()) return std::unexpected(std::string("the installed application's path is unknown"));

  fs::path parent = dir.parent_path();
  std::string pattern = (parent / ("." + dir.filename().string() + ".update-XXXXXX")).string();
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
  fs::permissions(*root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec, ec);

  // One step: the new folder takes the installed folder's name and the old one the new's.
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

std::expected<void, std::string> run_installer(const std::string& bytes, const UpdaterOptions& options) {
  std::string pattern = (platform::temp_dir() / "tarvelin-update-XXXXXX").string();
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
  platform::ProcessOptions process;
  process.timeout = options.installer_timeout;
  process.output_limit = 1024 * 1024;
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
  // start may already be running from the installed files.
  if (platform::running_work_cancelled()) return std::unexpected(std::string(platform::kClosingMessage));
  switch (package_kind(bytes)) {
    case PackageKind::Executable: return replace_executable(bytes, layout.executable);
    case PackageKind::TarGz: return replace_bundle(bytes, layout, options);
    case PackageKind::Installer: return run_installer(bytes, options);
    case PackageKind::Unknown: break;
  }
  return std::unexpected(std::string("invalid updater binary format"));
}

}  // namespace tarvelin::updater
