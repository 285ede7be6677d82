/*
 * Answers four diagnostic commands from the build target, the operating system's own files and the
 * process's start time. The helpers above the command table do the reading and parsing, and the
 * table's handlers only assemble JSON from them. The system version is worked out on first use and
 * kept for the life of the process, while uptime is computed anew on each call.
 */
#include "app/app.hpp"
#include "app/run.hpp"
#include "bridge/command.hpp"
#include "commands/diagnostics.hpp"
#include "common/text.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

namespace tarvelin::commands {
namespace {

std::string strip(std::string_view text) { return std::string(common::trim(text)); }

// A shell-style value of os-release: "..." or '...' or bare, with \-escapes in double quotes.
std::string unquote(std::string_view value) {
  value = std::string_view(value);
  // Quotes are removed only as a matching pair, so a lone quote character stays in the value.
  // Single-quoted text is returned as it stands, because a backslash has no special meaning there.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    if (quote == '\'') return std::string(value);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Skips the backslash and keeps the character after it, so a\"b becomes a"b. A backslash at
      // the very end has nothing to escape and is kept.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

// Nothing means the file could not be opened; an empty file gives an empty text. At most the first
// 64 KiB are returned.
std::optional<std::string> read_small_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  if (text.size() > 64 * 1024) text.resize(64 * 1024);
  return text;
}

}  // namespace

// Chosen when the program is compiled, not when it runs: an i386 build on a 64-bit processor still
// answers "x86".
std::string_view build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

std::optional<std::string> pretty_name_from_os_release(std::string_view text) {
  std::optional<std::string> found;
  // Each turn cuts one line off the front. Without a final newline, `substr(0, npos)` takes all
  // that is left and the text becomes empty, which ends the loop.
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("PRETTY_NAME=")) {
      // Blanks are stripped outside the quotes so that the pair can be recognised, then again
      // inside them. An empty result does not replace a name found earlier.
      std::string value = strip(unquote(strip(line.substr(12))));
      if (!value.empty()) found = std::move(value);  // a later assignment wins, as in a shell
    }
  }
  return found;
}

const std::string& linux_os_version() {
  // The initialiser of a function-local static runs once even when threads arrive together, and
  // the returned reference stays valid. A file that opens but holds no usable name leads on to the
  // next path, then to uname.
  static const std::string version = [] {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
      if (auto text = read_small_file(path)) {
        if (auto name = pretty_name_from_os_release(*text)) return *name;
      }
    }
    struct utsname u {};
    if (uname(&u) == 0) return strip(std::string(u.sysname) + " " + u.release);
    return std::string("unknown");
  }();
  return version;
}

nlohmann::ordered_json system_info(std::string_view os_version, std::string_view app_version) {
  nlohmann::ordered_json info;
  info["os_type"] = "linux";
  info["os_version"] = os_version;
  info["architecture"] = build_architecture();
  info["app_version"] = app_version;
  return info;
}

std::uint64_t uptime_seconds(std::optional<std::chrono::steady_clock::time_point> start,
                             std::chrono::steady_clock::time_point now) {
  // Without the order test, a negative difference would turn into a huge unsigned number. The cast
  // below drops fractions, so 59.9 seconds count as 59.
  if (!start || now < *start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *start).count());
}

}  // namespace tarvelin::commands

namespace tarvelin::bridge {

std::vector<Command> diagnostics_commands() {
  return {
      {"health_check", Answered::AtOnce, [](const Payload&, app::App&) -> CommandResult { return Json("OK"); }},
      {"get_system_info", Answered::AtOnce,
       [](const Payload&, app::App& app) -> CommandResult {
         return commands::system_info(commands::linux_os_version(), app.config().identity.version);
       }},
      {"get_network_status", Answered::AtOnce,
       [](const Payload&, app::App&) -> CommandResult {
         Json status;
         status["is_online"] = true;
         status["connection_type"] = "unknown";
         return status;
       }},
      {"get_performance_metrics", Answered::AtOnce,
       [](const Payload&, app::App&) -> CommandResult {
         Json metrics;
         metrics["app_uptime_seconds"] =
             commands::uptime_seconds(app::app_start_instant(), std::chrono::steady_clock::now());
         metrics["memory_usage_mb"] = nullptr;
         return metrics;
       }},
  };
}

}  // namespace tarvelin::bridge
