#pragma once
// The document folders under the application data directory and the file-path guard that
// decides which paths the document file commands may touch: only paths under the data
// directory's "documents" folder or the user's Downloads folder. The rest of the data directory
// (the local back end's secrets and PostgreSQL cluster, the web view's store, crash records,
// the image cache) is refused.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.hpp"
#include "platform/dir.hpp"

namespace tarvelin::app {
class App;
}

namespace tarvelin::documents {

namespace fs = std::filesystem;

// A value used as one file or folder name (a student id, a school id, a template type, a file
// name in Downloads): not empty, and no "..", "/", "\", ":" or NUL in it.
bool is_single_name(std::string_view name);

// A folder under the application data directory, reached and created through platform::Dir:
// a link standing anywhere below the data directory is refused, before anything is created
// past it. `failure` prefixes the system's text ("Failed to create documents directory: ").
[[nodiscard]] std::expected<platform::Dir, std::string> data_folder(const app::App& app,
                                                                    const std::vector<std::string>& below,
                                                                    std::string_view failure);

[[nodiscard]] std::expected<platform::Dir, std::string> documents_dir(const app::App& app);
[[nodiscard]] std::expected<platform::Dir, std::string> templates_dir(const app::App& app);
// documents/generated/<student id>, created; "Path traversal detected" for an unusable id or
// when a link stands in place of one of its folders.
[[nodiscard]] std::expected<platform::Dir, std::string> student_documents_dir(const app::App& app,
                                                                              std::string_view student_id);

// The Downloads folder, created when missing; "Could not find Downloads folder" without one.
[[nodiscard]] std::expected<platform::Dir, std::string> downloads_folder(const app::App& app);

// Whether `path` lies under `root` (both canonical), compared by whole components.
bool is_under(const fs::path& path, const fs::path& root);

// The canonical form of `file_path` when it exists and lies under the data directory's
// "documents" folder or under the Downloads folder (but not in the rest of the data directory,
// should that lie inside Downloads); the guard's texts otherwise.
[[nodiscard]] std::expected<fs::path, std::string> guard_file_path(const app::App& app, std::string_view file_path);

// Paths answered to the page: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& path);

// RFC 4648 Base64 with padding; decode is strict (no white space, no data: prefix).
using common::base64_encode;
[[nodiscard]] std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace tarvelin::documents
