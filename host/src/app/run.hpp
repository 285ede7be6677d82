#pragma once
// Start-up and run: the crash reporter, the application with its managed state, the facilities
// and the setup hook, the built-in context, then the window's event loop. The window side is a
// Shell (GTK in src/shell; a fake in tests), so this routine stays testable without a display.
#include "app/app.hpp"
#include "assets/assets.hpp"
#include "config/config.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin::app {

// What the executable was started with.
struct LaunchArguments {
  bool automation = false;            // --automation: WebKitWebDriver drives the window
  std::vector<std::string> urls;      // deep-link addresses ("tarvelin://...") given on the command line
  // The arguments a restart passes on: all but the one-time ones (--automation, deep links; a
  // password-reset link must not be opened a second time).
  std::vector<std::string> kept;
  std::vector<std::string> all;       // every argument, in order (a fresh start of the same launch)
};

// The built-in context: configuration and interface assets (the permission tables are the
// bridge's, built with it).
struct Context {
  const config::Config* config = nullptr;
  const assets::Table* assets = nullptr;
};

// Why the setup hook failed: the system's own text (the failure line and the crash report carry
// it) and what the user is told, in Romanian, naming the cause that was met and where.
struct SetupFailure {
  std::string error;
  std::string message;
};

using SetupHook = std::function<std::expected<void, SetupFailure>(App&)>;

class Shell {
 public:
  virtual ~Shell() = default;
  // Creates the event loop (initialises the toolkit). Failure: why no window can be shown.
  [[nodiscard]] virtual std::expected<void, std::string> create_event_loop(int& argc, char**& argv) = 0;
  // Creates the window "main", starts loading the start page, calls setup once, then runs the
  // loop until the window is closed. Returns the loop's exit status, or a failure of the ready
  // step (the window could not be created; the setup hook's failure, already wrapped as
  // "error encountered during setup hook: {}", after its message was shown). On a failure no
  // window is left open.
  [[nodiscard]] virtual std::expected<int, std::string> run(App& app, const Context& context,
                                                            const LaunchArguments& launch, const SetupHook& setup) = 0;
};

LaunchArguments parse_launch_arguments(int argc, char** argv);

// The process start instant, set once by the setup hook.
std::optional<std::chrono::steady_clock::time_point> app_start_instant();
// Stores now (or the given instant) unless an instant is already stored.
void record_app_start_instant(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Resolves and creates the data directory and logs the cache-database address (target
// app_lib::cache); creates no database file.
[[nodiscard]] std::expected<void, SetupFailure> init_cache_database(App& app);
// The setup hook: the start instant, then init_cache_database.
[[nodiscard]] std::expected<void, SetupFailure> setup_app(App& app);

// The whole start-up; returns the exit status (0 after the window is closed). Start-up failures
// end the process with status 101 through panic().
int run(int argc, char** argv, Shell& shell, const std::function<const assets::Table&()>& assets);

}  // namespace tarvelin::app
