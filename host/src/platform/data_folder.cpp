#include "platform/data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvelin::platform {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& p) { return "„" + p.string() + "”"; }

bool read_only_disk(const fs::path& p) {
  struct statvfs st {};
  return ::statvfs(p.c_str(), &st) == 0 && (st.f_flag & ST_RDONLY) != 0;
}

}  // namespace

std::string folder_not_made_message(const fs::path& dir, const std::error_code& error) {
  const std::string head = "Tarvelin nu poate porni: dosarul de date al aplicației " + quoted(dir) + " nu poate fi creat";
  // The nearest part of the path that stands (the folder itself, or an ancestor).
  fs::path at = dir;
  struct stat st {};
  while (!at.empty() && ::lstat(at.c_str(), &st) != 0) {
    if (at == at.parent_path()) break;
    at = at.parent_path();
  }
  std::string why;
  if (!at.empty() && ::lstat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    why = at == dir ? ", deoarece în locul lui se află un fișier cu același nume. Mutați sau ștergeți acel fișier."
                    : ", deoarece " + quoted(at) + " este un fișier, nu un dosar. Mutați sau ștergeți acel fișier.";
  } else if (!at.empty() && read_only_disk(at)) {
    why = ", deoarece discul pe care se află " + quoted(at) + " poate fi doar citit.";
  } else if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
             (!at.empty() && ::access(at.c_str(), W_OK) != 0)) {
    why = ", deoarece utilizatorul nu are drept de scriere în dosarul " + quoted(at) +
          ". Cereți administratorului calculatorului să vă dea acest drept.";
  } else {
    why = ": " + error.message() + ".";
  }
  return head + why;
}

bool folder_writable(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  // A file system without unnamed files: a named one, removed at once.
  std::string pattern = (dir / ".tarvelin-write-check-XXXXXX").string();
  fd = ::mkstemp(pattern.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(pattern.c_str());
  return true;
}

std::string folder_not_writable_message(const fs::path& dir) {
  return "Dosarul de date al aplicației " + quoted(dir) +
         " nu poate fi scris. Aplicația funcționează, dar autentificarea și setările acestui calculator nu se "
         "păstrează după închidere. Cereți administratorului calculatorului drept de scriere asupra dosarului.";
}

}  // namespace tarvelin::platform
