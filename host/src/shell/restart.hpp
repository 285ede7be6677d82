#pragma once
// Running the installed program again in this process (execv): after a restart asked for, or at
// a start that finds the program replaced by an update.
#include "app/run.hpp"

#include <string>
#include <vector>

namespace tarvelin::shell {

// Runs the installed program again in this process: the path recorded at start-up or before an
// update replaced it (not /proc/self/exe, which names the replaced, deleted file), with the
// start-up arguments that are not one-time. Does not return: when the program cannot be run the
// process ends with status 1.
void restart_process(const app::App& app, const std::vector<std::string>& kept);

// Runs the installed program afresh, with this start's arguments, when an update has replaced it
// since this process started (this process still runs the program that was there before).
// Returns when it has not been replaced, or could not be run (this start then goes on).
void start_installed_version(const app::App& app, const app::LaunchArguments& launch);

}  // namespace tarvelin::shell
