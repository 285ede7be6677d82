#pragma once
// What the Linux platform's parts share among themselves (not part of the platform interface).
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::platform::linux_parts {

// A set, non-empty environment variable.
std::optional<std::string> env(const char* name);
// Trimmed, and without one pair of quotes around it (as os-release and user-dirs.dirs write values).
std::string unquote(std::string_view text);
// Readable from the moment running work is cancelled, so that a wait on a child wakes at once.
int cancel_fd();
// The failure every piece of work answers once the window is closing.
std::string closing();

}  // namespace tarvelin::platform::linux_parts
