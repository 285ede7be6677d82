#include "auth/secrets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "auth/jwt.hpp"
#include "auth/password.hpp"
#include "common/text.hpp"

namespace tarvelin::auth {

namespace fs = std::filesystem;

namespace {
std::string trim(std::string_view s) { return std::string(common::trim(s)); }

std::string make_jwt_secret(const std::string&) { return random_token(48); }

std::string make_service_key(const std::string& jwt_secret) {
  // Long-lived like the hosted service's key; revoked by replacing the installation's secret.
  nlohmann::json claims = {{"iss", "tarvelin"}, {"role", "service_role"}, {"iat", 1700000000}, {"exp", 4102444800}};
  return sign_hs256(claims, jwt_secret);
}
}  // namespace

std::expected<std::string, std::string> read_or_create_secret_file(const fs::path& file,
                                                                   std::string (*make)(const std::string&),
                                                                   const std::string& context) {
  auto read_back = [&]() -> std::optional<std::string> {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    if ((st.st_mode & 077) != 0) ::chmod(file.c_str(), 0600);
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return trim(ss.str());
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto existing = read_back()) {
      if (!existing->empty()) return *existing;
      // An empty file is what a crash of an older version between create and write left.
      ::unlink(file.c_str());
    }
    // The value is written in full under a private name first and then linked into place: link()
    // never replaces a file, so of several instances starting at once exactly one wins and the
    // others read the winner's complete file.
    fs::path tmp = file;
    tmp += ".new-" + random_token(8);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("could not create " + tmp.string() + ": " + std::strerror(errno));
    std::string value = make(context);
    std::string text = value + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    int write_errno = errno;
    ::close(fd);
    if (!ok) {
      ::unlink(tmp.c_str());
      return std::unexpected("could not write " + tmp.string() + ": " + std::strerror(write_errno));
    }
    int linked = ::link(tmp.c_str(), file.c_str());
    int link_errno = errno;
    ::unlink(tmp.c_str());
    if (linked == 0) {
      if (int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
      }
      return value;
    }
    if (link_errno != EEXIST)
      return std::unexpected("could not create " + file.string() + ": " + std::strerror(link_errno));
  }
  return std::unexpected("could not create " + file.string());
}

std::expected<Secrets, std::string> load_or_create_secrets(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("could not create " + dir.string() + ": " + ec.message());
  ::chmod(dir.c_str(), 0700);
  Secrets s;
  auto jwt = read_or_create_secret_file(dir / "jwt_secret", make_jwt_secret, "");
  if (!jwt) return std::unexpected(jwt.error());
  if (jwt->size() < 32) return std::unexpected(( dir / "jwt_secret").string() + " holds a secret shorter than 32 characters");
  s.jwt_secret = *jwt;
  auto service = read_or_create_secret_file(dir / "service_role_key", make_service_key, s.jwt_secret);
  if (!service) return std::unexpected(service.error());
  s.service_role_key = *service;
  return s;
}

}  // namespace tarvelin::auth
