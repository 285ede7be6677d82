#pragma once
// Work handed to the GTK main loop from any thread.
#include <functional>

namespace tarvelin::shell {

// Runs `work` once on the main loop, at the default priority.
void post(std::function<void()> work);

}  // namespace tarvelin::shell
