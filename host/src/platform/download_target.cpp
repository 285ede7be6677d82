/*
 * Turns a name suggested by a page into a plain file name and claims a file of that name on disk.
 * reserve_download_file cleans the name first, then walks the numbered candidates, leaving it to
 * the kernel's exclusive create to decide whether each is free. The descriptor is closed at once,
 * so the caller gets only the path of an empty file.
 */
#include "platform/download_target.hpp"

#include "platform/dir.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tarvelin::platform {

namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr int kMaxAttempts = 10'000;

// Cuts `text` to at most `bytes` without splitting a UTF-8 sequence.
std::string cut_utf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  // text[end] is the first byte left out; while it is a continuation byte (10xxxxxx), the cut
  // falls inside a character and moves back.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    name += c;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty() || name == "." || name == "..") return "descarcare";
  // A 250-byte name ending in ".pdf" keeps up to 196 bytes of its front, then the 4 of the
  // extension.
  if (name.size() > kMaxNameBytes) {
    std::string ext = fs::path(name).extension().string();
    if (ext.size() >= kMaxNameBytes / 2) ext.clear();
    name = cut_utf8(name, kMaxNameBytes - ext.size()) + ext;
  }
  return name;
}

std::expected<fs::path, std::string> reserve_download_file(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  const std::string file = download_file_name(name);
  // the number goes before the last extension: "raport (1).csv" (the same names as every other
  // file the host adds to Downloads)
  for (int n = 0; n < kMaxAttempts; ++n) {
    fs::path candidate = dir / free_name_candidate(file, n);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a taken name leads to the next number.
    if (errno != EEXIST) return std::unexpected("cannot create " + candidate.string() + ": " + std::strerror(errno));
  }
  return std::unexpected("no free file name for " + file + " in " + dir.string());
}

}  // namespace tarvelin::platform
