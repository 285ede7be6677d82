#include "auth/secrets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "auth/jwt.hpp"
#include "auth/password.hpp"

namespace tarvelin::auth {

namespace fs = std::filesystem;

namespace {
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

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
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::string value = make(context);
      std::string text = value + "\n";
      bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
      ::close(fd);
      if (!ok) {
        ::unlink(file.c_str());
        return std::unexpected("could not write " + file.string() + ": " + std::strerror(errno));
      }
      return value;
    }
    if (errno != EEXIST) return std::unexpected("could not create " + file.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(file.c_str(), 0600);
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string value = trim(ss.str());
    if (!value.empty()) return value;
    // An empty file is what a crash between create and write leaves: make it again.
    ::unlink(file.c_str());
  }
  return std::unexpected("could not create " + file.string());
}

std::expected<Secrets, std::string> load_or_create_secrets(const fs::path& data_dir) {
  std::error_code ec;
  fs::path dir = data_dir / "secrets";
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
