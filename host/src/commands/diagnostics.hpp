#pragma once
// The four diagnostic commands, answered at once on the main thread: health_check,
// get_system_info, get_network_status, get_performance_metrics. None takes an argument, none
// fails. On Linux `os_type` is "linux" and `os_version` is read from os-release (PRETTY_NAME),
// else from uname (system name and release) -- no child process is started.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::commands {

// The processor the program was built for ("x86_64", "aarch64", ...).
std::string_view build_architecture();

// PRETTY_NAME of an os-release text (quotes and escapes removed, blanks stripped); nothing when
// the text has none.
std::optional<std::string> pretty_name_from_os_release(std::string_view text);

// os-release (/etc/os-release, then /usr/lib/os-release), else uname, else "unknown".
// Read once per process.
const std::string& linux_os_version();

// {os_type, os_version, architecture, app_version} in this order.
nlohmann::ordered_json system_info(std::string_view os_version, std::string_view app_version);

// Whole seconds from `start` to `now`; 0 without a start, or when `now` lies before it.
std::uint64_t uptime_seconds(std::optional<std::chrono::steady_clock::time_point> start,
                             std::chrono::steady_clock::time_point now);

}  // namespace tarvelin::commands
