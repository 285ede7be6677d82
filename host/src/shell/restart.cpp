/*
 * Replaces the running process image with the installed program, keeping the process id. A failed
 * exec ends the process in restart_process, while start_installed_version returns and lets the
 * caller go on.
 */
#include "shell/restart.hpp"

#include "app/crash.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tarvelin::shell {

namespace {

// Replaces this process with `exe` started with `args`; returns only when that failed (errno
// says why).
void run_in_place(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> all{exe.string()};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers lead into the strings of `all`, which must stay unchanged until the exec.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(exe.c_str(), argv.data());
}

}  // namespace

void restart_process(const app::App& app, const std::vector<std::string>& kept) {
  app::crash::flush(std::chrono::seconds(2));
  const auto exe = app.restart_executable();
  if (exe) run_in_place(*exe, kept);
  std::fprintf(stderr, "tarvelin: the restart failed: %s\n",
               exe ? std::strerror(errno) : "the installed program's path is unknown");
  std::_Exit(1);
}

void start_installed_version(const app::App& app, const app::LaunchArguments& launch) {
  const auto exe = app.restart_executable();
  if (!exe) return;
  struct stat installed {}, running {};
  if (::stat(exe->c_str(), &installed) != 0 || ::stat("/proc/self/exe", &running) != 0) return;
  // Device and inode together identify a file: a new file put at the same path has another inode,
  // while an equal pair means this process already runs it.
  if (installed.st_dev == running.st_dev && installed.st_ino == running.st_ino) return;
  // Text still in stdio buffers would be lost with the old image.
  std::fflush(nullptr);
  run_in_place(*exe, launch.all);
  std::fprintf(stderr, "tarvelin: the installed version could not be started (%s); this one goes on\n",
               std::strerror(errno));
}

}  // namespace tarvelin::shell
