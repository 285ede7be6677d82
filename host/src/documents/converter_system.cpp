// The converter as the host really runs it: the system's wkhtmltopdf (beside the executable,
// else on PATH) through the platform's child processes, in a network namespace of its own.
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "app/log.hpp"
#include "documents/html_to_pdf.hpp"
#include "platform/leftovers.hpp"
#include "platform/platform.hpp"

namespace tarvelin::documents {

namespace fs = std::filesystem;

namespace {

fs::path user_cache_dir() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') return fs::path(x) / "ro.ostek.tarvelin";
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".cache" / "ro.ostek.tarvelin";
  return platform::temp_dir() / "ro.ostek.tarvelin-cache";
}

[[nodiscard]] std::expected<ConverterRun, std::string> run_system(
    const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
  // The environment additions travel through env(1): no shell is involved.
  std::vector<std::string> full = network_namespace_prefix();
  if (!env.empty()) {
    full.push_back("/usr/bin/env");
    for (const auto& [k, v] : env) full.push_back(k + "=" + v);
  }
  full.insert(full.end(), argv.begin(), argv.end());
  platform::ProcessOptions options;
  options.timeout = kConverterTimeLimit;
  auto r = platform::run_process(full, options);
  if (!r) return std::unexpected(r.error());
  ConverterRun out;
  out.timed_out = r->timed_out;
  if (r->signal == 0 && r->exit_code >= 0) out.exit_code = r->exit_code;
  out.stdout_text = std::move(r->stdout_text);
  out.stderr_text = std::move(r->stderr_text);
  return out;
}

}  // namespace

// util-linux's unshare makes the namespace and then becomes the converter (same process, so
// stopping it stops the converter). Root may make a network namespace directly; a user does it
// inside a user namespace that maps only the user's own ids, so the files the converter writes
// are the user's as before (Debian 12 allows such namespaces to every user). The older
// --map-root-user form is the last try. Each is tried once on `true`; none working (a container
// that forbids namespaces) leaves the converter on the host's network, with the page's content
// policy alone keeping remote loads out, and says so once in the log.
const std::vector<std::string>& network_namespace_prefix() {
  static const std::vector<std::string> prefix = []() -> std::vector<std::string> {
    for (const char* unshare : {"/usr/bin/unshare", "/bin/unshare"}) {
      if (::access(unshare, X_OK) != 0) continue;
      const std::vector<std::vector<std::string>> forms{
          {"--net"}, {"--user", "--map-current-user", "--net"}, {"--map-root-user", "--net"}};
      for (const auto& form : forms) {
        std::vector<std::string> words{unshare};
        words.insert(words.end(), form.begin(), form.end());
        words.push_back("--");
        std::vector<std::string> probe = words;
        probe.push_back("true");
        platform::ProcessOptions options;
        options.timeout = std::chrono::seconds(10);
        if (auto r = platform::run_process(probe, options); r && r->exit_code == 0 && !r->timed_out) return words;
      }
      break;
    }
    log::warn("app_lib::documents",
              "wkhtmltopdf runs without a network namespace of its own (none can be made here); "
              "the page's content policy alone keeps remote addresses out");
    return {};
  }();
  return prefix;
}

const ConverterSetup& system_converter() {
  static const ConverterSetup setup = [] {
    ConverterSetup s;
    s.locate = [] { return platform::helper_program("wkhtmltopdf"); };
    s.run = run_system;
    s.needs_zoom = [] {
      static std::once_flag once;
      static bool zoom = true;
      std::call_once(once, [] {
        auto program = platform::helper_program("wkhtmltopdf");
        if (!program) return;
        platform::ProcessOptions options;
        options.timeout = std::chrono::seconds(10);
        auto r = platform::run_process({program->string(), "-V"}, options);
        if (r && r->stdout_text.find("patched qt") != std::string::npos) zoom = false;
      });
      return zoom;
    };
    s.fontconfig_dir = user_cache_dir() / "fontconfig";
    s.temp_root = platform::temp_dir();
    return s;
  }();
  return setup;
}

void remove_stale_conversion_leftovers() {
  platform::remove_stale_temporaries(platform::temp_dir(), {kConversionFolderPrefix});
  platform::remove_stale_partials(user_cache_dir(), true);
}

}  // namespace tarvelin::documents
