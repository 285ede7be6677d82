#pragma once
// Where a file the web view downloads is written: the user's Downloads folder, under the name
// the page suggested, never over a file that is already there.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvelin::platform {

// The suggested name as a plain file name: its last path segment, without control characters;
// "." , ".." and an empty name become "descarcare". At most 200 bytes, cut on a character boundary
// and keeping the extension.
std::string download_file_name(std::string_view suggested);

// Creates a new empty file in `dir` (made when missing) and answers its path: "name.ext", else
// "name (1).ext", "name (2).ext", ... Each candidate is created with O_CREAT|O_EXCL, so a file
// that exists, or appears meanwhile, is never taken over. Failure: the reason (English).
[[nodiscard]] std::expected<std::filesystem::path, std::string> reserve_download_file(const std::filesystem::path& dir,
                                                                                      std::string_view name);

}  // namespace tarvelin::platform
