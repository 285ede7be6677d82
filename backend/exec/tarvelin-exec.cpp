// The back end's helper between posix_spawn and a program it starts (see
// src/cluster/process.hpp): switches to the given user, sets the parent-death signal, checks
// that the parent has not ended meanwhile, and becomes the program.
//
//   tarvelin-exec PARENT-PID UID|- GID|- SIGNAL PROGRAM [ARGUMENT...]
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fputs("tarvelin-exec: PARENT-PID UID GID SIGNAL PROGRAM [ARGUMENT...]\n", stderr);
    return 125;
  }
  pid_t parent = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
  if (std::strcmp(argv[2], "-") != 0) {
    uid_t uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    gid_t gid = static_cast<gid_t>(std::strtoul(argv[3], nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      std::perror("tarvelin-exec: cannot switch user");
      return 126;
    }
  }
  int sig = std::atoi(argv[4]);
  if (sig > 0) {
    if (::prctl(PR_SET_PDEATHSIG, sig) != 0) {
      std::perror("tarvelin-exec: cannot set the parent-death signal");
      return 126;
    }
    if (::getppid() != parent) return 125;  // the parent ended before the signal was set
  }
  ::execve(argv[5], argv + 5, environ);
  std::fprintf(stderr, "tarvelin-exec: cannot run %s: %s\n", argv[5], std::strerror(errno));
  return 127;
}
