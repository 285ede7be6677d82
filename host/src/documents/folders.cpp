#include "documents/folders.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/app.hpp"
#include "documents/html_to_pdf.hpp"

namespace tarvelin::documents {

bool is_single_name(std::string_view name) {
  if (name.empty()) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  }
  return true;
}

namespace {

std::expected<fs::path, std::string> create_dir(fs::path dir, std::string_view failure) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(std::string(failure) + ec.message());
  return dir;
}

}  // namespace

std::expected<fs::path, std::string> documents_dir(const app::App& app) {
  auto data = app.data_dir();
  if (!data) return std::unexpected("Failed to get app data directory: " + data.error());
  return create_dir(*data / "documents", "Failed to create documents directory: ");
}

std::expected<fs::path, std::string> templates_dir(const app::App& app) {
  auto docs = documents_dir(app);
  if (!docs) return docs;
  return create_dir(*docs / "templates", "Failed to create templates directory: ");
}

std::expected<fs::path, std::string> student_documents_dir(const app::App& app, std::string_view student_id) {
  if (!is_single_name(student_id)) return std::unexpected(std::string("Path traversal detected"));
  auto docs = documents_dir(app);
  if (!docs) return docs;
  return create_dir(*docs / "generated" / std::string(student_id), "Failed to create student documents directory: ");
}

bool is_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::expected<fs::path, std::string> guard_file_path(const app::App& app, std::string_view file_path) {
  if (file_path.find("..") != std::string_view::npos) {
    return std::unexpected(std::string("Invalid file path: path traversal detected"));
  }
  if (file_path.empty() || file_path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("Invalid file path: ") + std::strerror(ENOENT));
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(std::string(file_path)), ec);
  if (ec) return std::unexpected("Invalid file path: " + ec.message());
  for (auto root : {app.data_dir(), app.downloads_dir()}) {
    if (!root) continue;
    fs::path canonical_root = fs::canonical(*root, ec);
    if (ec) continue;
    if (is_under(canonical, canonical_root)) return canonical;
  }
  return std::unexpected(std::string("File path is outside allowed directories"));
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::unexpected("Invalid input length " + std::to_string(text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0 || (v[k] = value(c)) < 0) {
        return std::unexpected("Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
                               std::to_string(i + k) + ".");
      }
    }
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  static std::atomic<unsigned> counter{0};
  tmp += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(why);
    }
    done += static_cast<std::size_t>(n);
  }
  const int synced = ::fsync(fd);
  const int sync_errno = errno;
  const int closed = ::close(fd);
  if (synced != 0 || closed != 0) {
    std::string why = std::strerror(synced != 0 ? sync_errno : errno);
    ::unlink(tmp.c_str());
    return std::unexpected(why);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected(why);
  }
  return {};
}

}  // namespace tarvelin::documents
