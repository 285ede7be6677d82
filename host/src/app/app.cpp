/*
 * Routes events, restarts and posted work to the hooks the shell installs, and decides what
 * happens when there are none: the first two are recorded, posted work is run inline or dropped.
 * The hooks, the records and the restart path share hooks_mutex_. A hook is copied under that lock
 * and called after its release, so it may call back into the same App without deadlock.
 */
#include "app/app.hpp"

#include "app/crash.hpp"
#include "platform/platform.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

namespace tarvelin::app {

void panic(std::string_view message) {
  std::string text = "panic: " + std::string(message) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  crash::report_fatal(message);
  // The wait is bounded so that a stalled report cannot hold up the exit. _Exit then runs no
  // destructors or atexit handlers and need not flush streams, hence the explicit fflush above.
  crash::flush(std::chrono::seconds(2));
  std::_Exit(101);
}

std::string type_name(const std::type_info& type) {
  int status = 0;
  // Turns the ABI's short form into a readable one, such as "i" into "int". The buffer comes from
  // malloc, so it is copied and then released with free, which accepts null after a failure.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return out;
}

App::App(const config::Config& config) : config_(&config) {}

App::App(const config::Config& config, std::filesystem::path data_dir, std::filesystem::path downloads_dir)
    : config_(&config), fixed_data_dir_(std::move(data_dir)) {
  // An empty path stays unset, so downloads_dir() answers "unknown path" instead of handing out an
  // empty path.
  if (!downloads_dir.empty()) fixed_downloads_dir_ = std::move(downloads_dir);
}

std::unique_ptr<App> App::for_tests(std::filesystem::path data_dir, std::filesystem::path downloads_dir) {
  // The constructor is private, which rules out std::make_unique.
  auto app = std::unique_ptr<App>(new App(config::builtin(), std::move(data_dir), std::move(downloads_dir)));
  app->inline_posts_ = true;
  return app;
}

std::expected<std::filesystem::path, std::string> App::data_dir() const {
  if (fixed_data_dir_) return *fixed_data_dir_;
  return platform::app_data_dir(config_->identity.identifier);
}

std::expected<std::filesystem::path, std::string> App::downloads_dir() const {
  if (fixed_downloads_dir_) return *fixed_downloads_dir_;
  if (fixed_data_dir_) return std::unexpected(std::string("unknown path"));
  return platform::downloads_dir();
}

void App::emit(std::string_view event, const nlohmann::json& payload) {
  std::function<void(std::string_view, const nlohmann::json&)> hook;
  {
    std::lock_guard lock(hooks_mutex_);
    if (!hooks_.emit) {
      emitted_.push_back({std::string(event), payload});
      return;
    }
    hook = hooks_.emit;
  }
  hook(event, payload);
}

void App::restart() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hooks_mutex_);
    if (!hooks_.restart) {
      ++restarts_;
      return;
    }
    hook = hooks_.restart;
  }
  hook();
}

void App::post_to_main(std::function<void()> work) {
  std::function<void(std::function<void()>)> hook;
  {
    std::lock_guard lock(hooks_mutex_);
    hook = hooks_.post_to_main;
  }
  if (hook) {
    hook(std::move(work));
  } else if (inline_posts_ && work) {
    work();
  }
  // Otherwise no window is open (any more): the work is dropped here, on the calling thread; an
  // answer for a page that is gone is never run off the main loop.
}

void App::set_hooks(Hooks hooks) {
  std::lock_guard lock(hooks_mutex_);
  hooks_ = std::move(hooks);
}

void App::set_restart_executable(std::filesystem::path path) {
  std::lock_guard lock(hooks_mutex_);
  restart_executable_ = std::move(path);
}

std::optional<std::filesystem::path> App::restart_executable() const {
  std::lock_guard lock(hooks_mutex_);
  return restart_executable_;
}

std::vector<App::EmittedEvent> App::emitted_events() const {
  std::lock_guard lock(hooks_mutex_);
  return emitted_;
}

int App::restart_requests() const {
  std::lock_guard lock(hooks_mutex_);
  return restarts_;
}

}  // namespace tarvelin::app
