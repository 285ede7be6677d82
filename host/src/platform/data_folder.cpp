/*
 * Tests whether the data folder can be written and words the Romanian messages for a folder that
 * cannot be created or written. The creation message combines the error code with a look at the
 * path as it stands now; the write test really creates a file instead of reading permission bits.
 */
#include "platform/data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvelin::platform {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& p) { return "„" + p.string() + "”"; }

}  // namespace

std::string folder_not_made_message(const fs::path& dir, const std::error_code& error) {
  const std::string head = "Tarvelin nu poate porni: dosarul de date al aplicației " + quoted(dir) + " nu poate fi creat";
  // The cause is the error the creation met; the folders on the way only say where it lies: the
  // nearest part of the path that stands (the folder itself, or an ancestor).
  fs::path at = dir;
  struct stat st {};
  // lstat also counts a dangling link as standing. For /home/a/x/y with only /home/a present, the
  // climb stops at /home/a.
  while (!at.empty() && ::lstat(at.c_str(), &st) != 0) {
    // The root is its own parent, so without this the climb would never end; a relative path ends
    // by becoming empty.
    if (at == at.parent_path()) break;
    at = at.parent_path();
  }
  // The climb can also end with nothing found, so the result is checked again and st is filled for
  // the part named in the message.
  const bool at_stands = !at.empty() && ::lstat(at.c_str(), &st) == 0;
  // The number is an errno value only in these two categories; any other category gets 0 and falls
  // to the default text.
  const int code = error.category() == std::generic_category() || error.category() == std::system_category()
                       ? error.value()
                       : 0;
  std::string why;
  switch (code) {
    case ENOTDIR:
    case EEXIST:
      // Both codes can mean that a file blocks the way. The advice differs by whether it stands at
      // the folder's own place or at an ancestor's.
      if (at_stands && !S_ISDIR(st.st_mode)) {
        why = at == dir ? ", deoarece în locul lui se află un fișier cu același nume. Mutați sau ștergeți acel fișier."
                        : ", deoarece " + quoted(at) + " este un fișier, nu un dosar. Mutați sau ștergeți acel fișier.";
      } else {
        why = ", deoarece pe drumul până la el se află un fișier în locul unui dosar.";
      }
      break;
    case EROFS:
      why = ", deoarece discul pe care se află " + quoted(at_stands ? at : dir) + " poate fi doar citit.";
      break;
    case EACCES:
    case EPERM:
      why = ", deoarece utilizatorul nu are drept de scriere în dosarul " + quoted(at_stands ? at : dir) +
            ". Cereți administratorului calculatorului să vă dea acest drept.";
      break;
    case ENOSPC:
      why = ", deoarece discul pe care se află " + quoted(at_stands ? at : dir) +
            " este plin. Eliberați spațiu pe disc și porniți din nou aplicația.";
      break;
    case EDQUOT:
      why = ", deoarece utilizatorul și-a depășit spațiul pe disc permis. Eliberați spațiu și porniți din nou aplicația.";
      break;
    case ENAMETOOLONG:
      why = ", deoarece calea lui este prea lungă pentru sistem.";
      break;
    case ELOOP:
      why = ", deoarece calea lui trece prin prea multe legături simbolice (o legătură care duce la ea însăși).";
      break;
    case EIO:
      why = ", deoarece discul a raportat o eroare de citire sau scriere. Verificați discul.";
      break;
    default:
      why = ": " + error.message() + " (eroare de sistem " + std::to_string(error.value()) + ").";
  }
  return head + why;
}

bool folder_writable(const fs::path& dir) {
  // O_TMPFILE makes a file without a name, which vanishes on close, so nothing is left behind even
  // if the process dies here.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // These codes can mean that unnamed files are not supported, which says nothing about the right
  // to write. Any other error is taken as the answer.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  // A file system without unnamed files: a named one, removed at once.
  std::string pattern = (dir / ".tarvelin-write-check-XXXXXX").string();
  // mkstemp replaces the X's inside the string itself, so afterwards pattern holds the real name
  // that is unlinked.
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
