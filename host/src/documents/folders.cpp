/*
 * Opens the folders that documents live in and decides which incoming file paths may be used. The
 * folder functions build on one another: the templates and student folders step down by child from
 * the handle that the documents folder gives, and an error from a lower step is passed on. The
 * path guard works on whole paths instead: it resolves links first, then compares the result with
 * the allowed roots. A strict Base64 decoder completes the set.
 */
#include "documents/folders.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "app/app.hpp"
#include "common/base64.hpp"
#include "documents/html_to_pdf.hpp"

namespace tarvelin::documents {

bool is_single_name(std::string_view name) {
  if (name.empty()) return false;
  // Matches anywhere in the name, so "a..b" is refused as well as ".." itself.
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  }
  return true;
}

std::expected<platform::Dir, std::string> data_folder(const app::App& app, const std::vector<std::string>& below,
                                                      std::string_view failure) {
  auto data = app.data_dir();
  if (!data) return std::unexpected("Failed to get app data directory: " + data.error());
  auto dir = platform::Dir::open(*data, below);
  if (!dir) return std::unexpected(std::string(failure) + dir.error().message());
  return std::move(*dir);
}

std::expected<platform::Dir, std::string> documents_dir(const app::App& app) {
  return data_folder(app, {"documents"}, "Failed to create documents directory: ");
}

std::expected<platform::Dir, std::string> templates_dir(const app::App& app) {
  auto docs = documents_dir(app);
  if (!docs) return docs;
  auto dir = docs->child("templates");
  if (!dir) return std::unexpected("Failed to create templates directory: " + dir.error().message());
  return std::move(*dir);
}

std::expected<platform::Dir, std::string> student_documents_dir(const app::App& app, std::string_view student_id) {
  if (!is_single_name(student_id)) return std::unexpected(std::string("Path traversal detected"));
  auto docs = documents_dir(app);
  if (!docs) return docs;
  auto generated = docs->child("generated");
  // If "generated" could not be opened, its error moves into dir, so both steps share the error
  // branch below.
  auto dir = generated ? generated->child(student_id) : std::move(generated);
  if (!dir) {
    if (platform::is_link_refusal(dir.error())) return std::unexpected(std::string("Path traversal detected"));
    return std::unexpected("Failed to create student documents directory: " + dir.error().message());
  }
  return std::move(*dir);
}

std::expected<platform::Dir, std::string> downloads_folder(const app::App& app) {
  auto downloads = app.downloads_dir();
  if (!downloads) return std::unexpected(std::string("Could not find Downloads folder"));
  auto dir = platform::Dir::open(*downloads);
  if (!dir) return std::unexpected("Could not open Downloads folder: " + dir.error().message());
  return std::move(*dir);
}

bool is_under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  // Comparing components rather than characters keeps "/data/documents2/x" out of
  // "/data/documents", which a plain text prefix would let in. A path equal to the root counts as
  // under it.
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
  // Resolving needs the file to exist, so a missing one fails here. A link is judged by where it
  // leads, not by where it stands.
  fs::path canonical = fs::canonical(fs::path(std::string(file_path)), ec);
  if (ec) return std::unexpected("Invalid file path: " + ec.message());
  // A root that is unknown or cannot be resolved becomes nullopt and so allows nothing by itself;
  // the other root is still tried.
  auto canonical_root = [](const std::expected<fs::path, std::string>& root) -> std::optional<fs::path> {
    if (!root) return std::nullopt;
    std::error_code failed;
    fs::path resolved = fs::canonical(*root, failed);
    if (failed) return std::nullopt;
    return resolved;
  };
  const auto data = canonical_root(app.data_dir());
  // Documents live in the data folder's "documents" only (the generated ones, the built-in PDFs,
  // the receipts, the saved templates). Taken as it stands, never through a link put in its place.
  if (data) {
    const fs::path documents = *data / "documents";
    // symlink_status does not follow links, so a link named "documents" is not a directory here
    // and this branch is passed over.
    if (fs::is_directory(fs::symlink_status(documents, ec)) && is_under(canonical, documents)) return canonical;
  }
  // The rest of the data folder holds no document: the back end's secrets and database cluster,
  // its stored objects and outbox, the web view's store, crash records, the image cache. It stays
  // refused also where it lies inside the Downloads folder.
  const auto downloads = canonical_root(app.downloads_dir());
  if (downloads && is_under(canonical, *downloads) && !(data && is_under(canonical, *data))) return canonical;
  return std::unexpected(std::string("File path is outside allowed directories"));
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  auto value = [](char c) { return common::base64_digit_value(c, '+', '/'); };
  // Empty text passes this test, skips the loop and decodes to an empty string.
  if (text.size() % 4 != 0) return std::unexpected("Invalid input length " + std::to_string(text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts only in the last two places of the final group.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once padding has begun no digit may follow: "QQ=A" fails with symbol 65 at offset 3.
      if (pad > 0 || (v[k] = value(c)) < 0) {
        return std::unexpected("Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
                               std::to_string(i + k) + ".");
      }
    }
    // Four 6-bit values make 24 bits, and each "=" drops one byte from the end. "TWE=" gives 19,
    // 22, 4 and 0, so n is 0x4D6100 and, with pad at 1, the output is the two bytes "Ma".
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace tarvelin::documents
