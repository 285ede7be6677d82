#pragma once
// The installation's secrets: the JWT signing secret and the service-role key, each in its own
// file in the secrets folder (<data-dir>/secrets, or a folder several instances share; folder
// 0700, files 0600), created by the first instance that starts.
#include <expected>
#include <filesystem>
#include <string>

namespace tarvelin::auth {

struct Secrets {
  std::string jwt_secret;
  std::string service_role_key;  // an HS256 token with role service_role, signed with jwt_secret
};

[[nodiscard]] std::expected<Secrets, std::string> load_or_create_secrets(const std::filesystem::path& secrets_dir);

// Reads a secret file, or creates it with `make()`'s value (mode 0600, never replacing a file
// another process created first, never showing a half-written one). A file readable by others
// is narrowed to 0600.
[[nodiscard]] std::expected<std::string, std::string> read_or_create_secret_file(
    const std::filesystem::path& file, std::string (*make)(const std::string& context), const std::string& context);

}  // namespace tarvelin::auth
