#pragma once
// Whether the application's data folder can be used, and what to tell the user when it cannot.
// The texts are the user's (Romanian); each names the folder.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tarvelin::platform {

// Why `dir` could not be made (the failure of creating it was `error`), in words a user can act
// on: a file standing in its place, a parent folder the user cannot write to, a read-only disk.
std::string folder_not_made_message(const std::filesystem::path& dir, const std::error_code& error);

// Whether a file can be made in `dir` (tried with a private file that is removed at once).
bool folder_writable(const std::filesystem::path& dir);

// What the window says while the data folder exists but cannot be written.
std::string folder_not_writable_message(const std::filesystem::path& dir);

}  // namespace tarvelin::platform
