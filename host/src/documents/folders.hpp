#pragma once
// The document folders under the application data directory and the file-path guard that
// decides which paths the document file commands may touch: only paths under the application
// data directory or the user's Downloads folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvelin::app {
class App;
}

namespace tarvelin::documents {

namespace fs = std::filesystem;

// A value used as one file or folder name (a student id, a school id, a template type, a file
// name in Downloads): not empty, and no "..", "/", "\", ":" or NUL in it.
bool is_single_name(std::string_view name);

std::expected<fs::path, std::string> documents_dir(const app::App& app);
std::expected<fs::path, std::string> templates_dir(const app::App& app);
// documents/generated/<student id>, created; "Path traversal detected" for an unusable id.
std::expected<fs::path, std::string> student_documents_dir(const app::App& app, std::string_view student_id);

// Whether `path` lies under `root` (both canonical), compared by whole components.
bool is_under(const fs::path& path, const fs::path& root);

// The canonical form of `file_path` when it exists and lies under the application data
// directory or the Downloads folder; the guard's texts otherwise.
std::expected<fs::path, std::string> guard_file_path(const app::App& app, std::string_view file_path);

// Paths answered to the page: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& path);

// RFC 4648 Base64 with padding; decode is strict (no white space, no data: prefix).
std::string base64_encode(std::string_view bytes);
std::expected<std::string, std::string> base64_decode(std::string_view text);

// Writes a whole file through a temporary name in the same folder and a rename, so a crash
// never leaves half a file under the final name.
std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view bytes);

}  // namespace tarvelin::documents
