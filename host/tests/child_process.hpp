#pragma once
// The tests' look at processes they start: whether one has ended, waiting for it to, the id of
// one that has, and a copy of the test program that runs until it is killed.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace tarvelin::test_support {

// Whether the process `pid` has ended (gone, or a zombie no one has reaped yet).
inline bool process_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Whether the process `pid` ends within `limit`, looked at every 20 ms.
inline bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!process_ended(pid) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return process_ended(pid);
}

// The id of a process that has ended (a child that exits at once, reaped).
inline pid_t ended_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// The id of a copy of this program (a fork, so of the same name) that waits until it is killed.
inline pid_t waiting_copy() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  return pid;
}

}  // namespace tarvelin::test_support
