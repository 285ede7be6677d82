#pragma once
// Where the built-in documents are stored (under the application data directory, in
// "documents/<student id>" or "documents/receipts") and the file commands' path guard.
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::app {
class App;
}

namespace tarvelin::pdf {

namespace fs = std::filesystem;

// Seconds since 1970-01-01 UTC, in decimal: the variable part of the time-stamped file names.
std::string unix_time_stamp();

// Stores a drawn document as documents/<folder>/<prefix><variable>.pdf and answers that path
// (forward slashes). Every id in `checked_ids` must be a single name (no "/", "\", ":", "..",
// NUL, not empty) before anything is created; the file is written under a temporary name and
// renamed, so it is either whole or absent. `variable` empty: the time stamp.
[[nodiscard]] std::expected<std::string, std::string> store_pdf(const app::App& app, std::string_view bytes,
                                                                std::string_view folder, std::string_view prefix,
                                                                std::optional<std::string_view> variable,
                                                                std::initializer_list<std::string_view> checked_ids);

struct GuardedPath {
  fs::path joined;     // the data directory joined with the relative path as received
  fs::path canonical;  // its canonical form, checked to lie within the data directory
};

// The path guard of the file commands: no "..", an existing file within the application data
// directory (links resolved).
[[nodiscard]] std::expected<GuardedPath, std::string> guard_pdf_path(const app::App& app,
                                                                     std::string_view relative_path);

[[nodiscard]] std::expected<std::string, std::string> get_pdf_path(const app::App& app, std::string_view relative_path);

using Opener = std::function<std::expected<void, std::string>(std::string_view path)>;
// Only a .pdf file within the documents folder, acted on by its checked (canonical) path.
[[nodiscard]] std::expected<void, std::string> open_pdf(const app::App& app, std::string_view relative_path,
                                                        const Opener& opener);
[[nodiscard]] std::expected<void, std::string> delete_pdf(const app::App& app, std::string_view relative_path);

}  // namespace tarvelin::pdf
