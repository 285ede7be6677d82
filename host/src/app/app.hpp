#pragma once
// The application handle handed to every command. Reading from worker threads is safe: the
// configuration never changes, managed state is looked up under a lock, and emit/restart post
// their work to the main loop.
#include "config/config.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tarvelin::app {

// Ends the process the way a start-up failure does: the message on standard error (and to the
// crash reporter when one is active), then exit status 101. Never returns.
[[noreturn]] void panic(std::string_view message);

// Demangled name of a type, for messages.
std::string type_name(const std::type_info& type);

class App {
 public:
  // What the shell provides; without them emits and restarts are recorded, and posted work is
  // run inline by the test handle and dropped by the real one.
  struct Hooks {
    std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
    std::function<void()> restart;
    std::function<void(std::function<void()>)> post_to_main;
  };

  struct EmittedEvent {
    std::string name;
    nlohmann::json payload;
  };

  // The real application: paths from the environment ($XDG_DATA_HOME, $HOME, XDG user dirs).
  explicit App(const config::Config& config);

  // For unit tests: no GTK, the data directory given, emit/restart recorded, posted work run
  // inline on the calling thread.
  static std::unique_ptr<App> for_tests(std::filesystem::path data_dir,
                                        std::filesystem::path downloads_dir = {});

  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const config::Config& config() const { return *config_; }

  // $XDG_DATA_HOME (or ~/.local/share) + the identifier. Failure: "unknown path".
  [[nodiscard]] std::expected<std::filesystem::path, std::string> data_dir() const;
  // The XDG download directory (user-dirs.dirs, else ~/Downloads). Failure: "unknown path".
  [[nodiscard]] std::expected<std::filesystem::path, std::string> downloads_dir() const;

  // Managed state, at most one value per type. Registering a type twice panics with
  // "state for type '{}' is already being managed".
  template <class T>
  void manage(std::unique_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    auto key = std::type_index(typeid(T));
    if (state_.contains(key)) {
      panic("state for type '" + type_name(typeid(T)) + "' is already being managed");
    }
    state_.emplace(key, std::shared_ptr<void>(std::move(value)));
  }

  // The managed value of type T; panics when none was registered.
  template <class T>
  T& state() {
    T* found = try_state<T>();
    if (!found) panic("state() called before manage() for type '" + type_name(typeid(T)) + "'");
    return *found;
  }

  template <class T>
  T* try_state() {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // Delivers an event to the page; callable from any thread.
  void emit(std::string_view event, const nlohmann::json& payload);
  // Re-executes the program (the process facility's restart).
  void restart();
  // Runs work on the GTK main loop (inline in tests). Without a window (before the shell installs
  // its hooks, after it removed them) the work is dropped.
  void post_to_main(std::function<void()> work);

  // The shell installs its hooks once the window exists.
  void set_hooks(Hooks hooks);

  // The program a restart runs: the installed executable, recorded at start-up and again before
  // an update replaces it (by then the running image may be a deleted file).
  void set_restart_executable(std::filesystem::path path);
  std::optional<std::filesystem::path> restart_executable() const;

  // Recorded by the test handle (and by the real one before the shell installs its hooks).
  std::vector<EmittedEvent> emitted_events() const;
  int restart_requests() const;

 private:
  App(const config::Config& config, std::filesystem::path data_dir, std::filesystem::path downloads_dir);

  const config::Config* config_;
  std::optional<std::filesystem::path> fixed_data_dir_;
  std::optional<std::filesystem::path> fixed_downloads_dir_;

  std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;

  mutable std::mutex hooks_mutex_;
  Hooks hooks_;
  std::vector<EmittedEvent> emitted_;
  int restarts_ = 0;
  bool inline_posts_ = false;
  std::optional<std::filesystem::path> restart_executable_;  // the test handle runs posted work on the calling thread
};

}  // namespace tarvelin::app
