// The folders of the Linux platform: the XDG data and Downloads folders, the temporary folder,
// the running program and its helper programs.
#include "platform/platform.hpp"
#include "platform/linux/parts.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/text.hpp"

namespace tarvelin::platform {

using namespace linux_parts;

namespace linux_parts {

// Finds each folder from an environment variable first and a fixed fallback second. An empty
// variable counts as unset, and relative values of the folder variables are ignored, so the
// fallback applies. home() underlies the data and Downloads folders, whose callers get its error
// when HOME is unusable; the helper lookup builds on executable_path and then PATH.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Trimmed, and without one pair of quotes around it (as os-release and user-dirs.dirs write values).
std::string unquote(std::string_view text) {
  std::string s(common::trim(text));
  // The length check keeps a lone quote from counting as both ends. Quotes that differ stay, and
  // only the outer pair goes.
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace linux_parts

namespace {

[[nodiscard]] std::expected<fs::path, std::string> home() {
  auto h = env("HOME");
  if (!h || !fs::path(*h).is_absolute()) return std::unexpected(std::string("unknown path"));
  return fs::path(*h);
}

}  // namespace

std::expected<fs::path, std::string> data_home() {
  // An absolute XDG_DATA_HOME is enough by itself; HOME is not looked at then.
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
    line = std::string(common::trim(line));
    if (!line.starts_with("XDG_DOWNLOAD_DIR=")) continue;
    std::string value = unquote(line.substr(std::strlen("XDG_DOWNLOAD_DIR=")));
    // With HOME=/home/u, "$HOME/Files" becomes "/home/u/Files": the five characters of "$HOME" are
    // cut and the rest is kept with its slash.
    if (value.starts_with("$HOME")) value = h->string() + value.substr(5);
    // Home is compared twice below because normalising keeps a trailing slash, so "/home/u" and
    // "/home/u/" count as different paths.
    fs::path p(value);
    // "$HOME/" alone means the user disabled the folder; fall back to ~/Downloads then.
    if (p.is_absolute() && fs::path(value).lexically_normal() != h->lexically_normal() &&
        fs::path(value).lexically_normal() != (*h / "").lexically_normal())
      return p;
    // The first matching entry decides; if it is unusable, later ones are not tried.
    break;
  }
  return *h / "Downloads";
}

// An empty file gives an empty string, while nullopt means it could not be read.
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
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the running program: " + ec.message());
  return p;
}

std::expected<fs::path, std::string> helper_program(std::string_view name) {
  // A helper beside the running program wins over one on PATH. If the program's own path is
  // unknown, the search simply goes on.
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
      // X_OK also succeeds for a directory that may be entered, hence the second test.
      if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
    }
  }
  return std::unexpected("helper program " + std::string(name) + " not found");
}

}  // namespace tarvelin::platform
