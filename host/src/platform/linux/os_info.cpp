// The operating system as the diagnostics name it (uname and os-release, no child process).
#include "platform/platform.hpp"
#include "platform/linux/parts.hpp"

#include <sys/utsname.h>

#include <fstream>

namespace tarvelin::platform {

using namespace linux_parts;

// Fills the fields from uname first, then lets the first os-release file that opens override the
// name and set the version. If neither opens, the name stays the kernel's and the version stays as
// OsInfo starts it; nothing here reports a failure.
OsInfo os_info() {
  OsInfo info;
  utsname u{};
  if (uname(&u) == 0) {
    info.kernel = std::string(u.sysname) + " " + u.release;
    info.arch = u.machine;
    info.hostname = u.nodename;
    info.name = u.sysname;
  }
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("PRETTY_NAME=")) info.name = unquote(line.substr(12));
      if (line.starts_with("VERSION_ID=")) info.version = unquote(line.substr(11));
    }
    break;
  }
  return info;
}

}  // namespace tarvelin::platform
