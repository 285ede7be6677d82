/*
 * Keeps one JSON file of access token, refresh token and expiry per school. Load, save and remove
 * find it through the same filter on the school id. Saving goes through a temporary file in the
 * same folder and a rename; loading treats a missing file, broken JSON and a lacking access token
 * alike, as no tokens.
 */
#include "efactura/tokens.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "auth/password.hpp"

namespace tarvelin::efactura {

namespace fs = std::filesystem;

fs::path TokenStore::file_of(const std::string& school_id) const {
  // School ids are uuids; anything else never names a file.
  std::string name;
  // Dots and slashes are dropped, so the path stays inside dir_: "../ab-1" gives "ab-1.json".
  for (char c : school_id)
    if (std::isxdigit(static_cast<unsigned char>(c)) || c == '-') name += c;
  return dir_ / (name + ".json");
}

std::optional<Tokens> TokenStore::load(const std::string& school_id) const {
  std::ifstream in(file_of(school_id));
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  // On a non-const object, operator[] adds a missing key as null, which then fails is_string().
  // is_object() must come first, since indexing an array by key throws.
  if (j.is_discarded() || !j.is_object() || !j["access_token"].is_string()) return std::nullopt;
  Tokens t;
  t.access_token = j["access_token"].get<std::string>();
  if (j["refresh_token"].is_string()) t.refresh_token = j["refresh_token"].get<std::string>();
  if (j["expires_at"].is_number_integer()) t.expires_at = j["expires_at"].get<long long>();
  return t;
}

std::expected<void, std::string> TokenStore::save(const std::string& school_id, const Tokens& t) const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return std::unexpected("could not create " + dir_.string() + ": " + ec.message());
  ::chmod(dir_.c_str(), 0700);
  fs::path file = file_of(school_id);
  fs::path tmp = file;
  tmp += ".new-" + auth::random_token(8);
  std::string text =
      nlohmann::json{{"access_token", t.access_token}, {"refresh_token", t.refresh_token}, {"expires_at", t.expires_at}}
          .dump();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("could not create " + tmp.string() + ": " + std::strerror(errno));
  // A short write counts as a failure. Syncing before the rename puts the content on disk before
  // the final name points to it.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  int err = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    if (ok) err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("could not write " + file.string() + ": " + std::strerror(err));
  }
  // The rename changes the folder, so the folder is synced as well; a failure here is not
  // reported.
  if (int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

void TokenStore::remove(const std::string& school_id) const { ::unlink(file_of(school_id).c_str()); }

}  // namespace tarvelin::efactura
