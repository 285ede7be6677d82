#pragma once
// The command bridge: every call from the page passes through Bridge::handle, on the main thread.
//
// Order of the checks, for every call:
//   1. the per-process invoke key (`invoke_key()`, injected into the page by the shell as
//      window.__TARVELIN_INVOKE_KEY__). A call without it or with another key gets NO answer;
//      one line goes to standard error, which never shows the expected key.
//   2. the calling page's origin (only pages of the stored interface count as local, see
//      assets::is_local_url) and window label;
//   3. the permission check against the main window's resolved grant (permissions.hpp):
//      refused with "Command {} not allowed by ACL", the name as sent;
//   4. "plugin:<facility>|<command>" goes to the facility routing below ("plugin {} not found",
//      "Command {} not found"), every other name to dispatch_command (the table of command.hpp;
//      "Command {} not found" for a name that is not in it).
//
// Facility commands the bridge answers (all others of the grant answer "Command {} not found",
// facilities the host does not contain "plugin {} not found"):
//   plugin:app|version      -> "2.4.3" (the package version)
//   plugin:event|listen     {event, target?, handler?} -> listener id (number)
//   plugin:event|unlisten   {event, eventId}           -> null
//   plugin:process|restart  -> Facilities::restart()
//   plugin:dialog|message   {message, title?, kind?, buttons?} -> Facilities::message_dialog,
//                           answers "Ok" or "Cancel" (buttons "OkCancel" offers both; anything
//                           else just OK). alert() ignores the answer; confirm() resolves with
//                           (answer === "Ok").
//   plugin:dialog|open      {directory?, title?, multiple?} -> Facilities::choose_path: the chosen
//                           folder (directory: true) or file as an absolute path, or null when
//                           the user cancels; `multiple` (several at once) is refused.
//   plugin:shell|open       {path, with?} -> the target must match the default open pattern
//                           ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ ; then
//                           Facilities::open_external. `with` (a chosen program) is refused.
//
// Tasks (every application command except the four diagnostics) run on the bridge's worker
// threads, each on its own (see TaskPool); their answers are handed back to the main loop with
// App::post_to_main, and the Reply is called there, exactly once, unless the window has closed
// meanwhile (the answer is then dropped). Nothing here touches GTK: the shell implements Facilities.
#include "bridge/command.hpp"
#include "bridge/payload.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvelin::app {
class App;
}

namespace tarvelin::bridge {

struct CallOrigin {
  std::string url;           // the page's URL as WebKit reports it
  std::string window_label;  // "main"
  std::string webview_label; // empty: the window's own web view
};

// The answer of one call: the value (serialise with dump()) or the failure text.
using Reply = std::function<void(std::expected<Json, std::string>)>;

// A native message box, as the page's alert()/confirm() ask for it.
struct MessageDialog {
  std::string message;
  std::optional<std::string> title;  // none: the window's title
  std::string kind = "info";         // "info", "warning" or "error"
  bool ok_cancel = false;            // true: OK and Cancel buttons; false: OK only
};

// A folder or file chooser, as the page's open() asks for it.
struct PathChooser {
  bool directory = false;            // a folder instead of a file
  std::optional<std::string> title;  // none: the window's title
};

// What the window provides (GTK side). Every method is called on the main thread.
class Facilities {
 public:
  using Done = std::function<void(std::expected<Json, std::string>)>;
  virtual ~Facilities() = default;

  // Shows the dialog without blocking the main loop; `done` gets "Ok" or "Cancel" (a closed
  // dialog counts as "Cancel", or "Ok" when only OK was offered).
  virtual void message_dialog(const MessageDialog& dialog, Done done) = 0;
  // Shows the chooser without blocking the main loop; `done` gets the absolute path, or null.
  virtual void choose_path(const PathChooser& /*chooser*/, Done done) {
    done(std::unexpected(std::string("Choosing a file is not available")));
  }
  // Opens an address that already passed the open pattern with the system's handler; `done`
  // gets null, or the failure text.
  virtual void open_external(const std::string& target, Done done) = 0;
  // Re-executes the program.
  virtual void restart() = 0;
  // Listener bookkeeping, for a shell that wants to deliver only subscribed events.
  virtual void listen(const std::string& /*event*/, std::uint32_t /*id*/) {}
  virtual void unlisten(const std::string& /*event*/, std::uint32_t /*id*/) {}
};

// The worker threads of the task commands. A task never waits for another to finish: when no
// thread is idle a new one starts, so a slow conversion or download cannot hold up a quick
// command. Threads beyond the first `warm` ones end after a minute without work.
class TaskPool {
 public:
  explicit TaskPool(unsigned warm);
  ~TaskPool();  // drops the tasks not started yet, lets the running ones finish
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  void submit(std::function<void()> task);
  // Takes no more tasks, drops those not started and waits at most `limit` for the running ones;
  // answers whether all of them ended. When they did not, the pool must outlive them (the
  // process ends instead of destroying it).
  bool stop(std::chrono::milliseconds limit);

  // Threads alive now (for tests).
  unsigned threads() const;

 private:
  void start_thread();  // with mutex_ held
  void work();
  unsigned warm_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
};

class Bridge {
 public:
  Bridge(app::App& app, Facilities& facilities);
  // For tests: a given command table and key.
  Bridge(app::App& app, Facilities& facilities, std::vector<Command> table, std::string invoke_key,
         unsigned worker_threads = 2);
  ~Bridge();

  void handle(const CallOrigin& origin, std::string cmd, Payload payload, std::string key, Reply reply);

  // The application's command handler: looks the name up (exact, case-sensitive), answers the
  // four diagnostics at once, starts every other command as a task. False when the name is not
  // in the table; the reply was then not called (handle() answers "Command {} not found").
  bool dispatch_command(std::string cmd, Payload payload, Reply reply);

  const std::string& invoke_key() const { return invoke_key_; }

  // Whether some page subscribed to the event (plugin:event|listen) and has not unsubscribed.
  bool has_listener(std::string_view event) const;

  // A new document replaced the page: its subscriptions went with the old one.
  void forget_listeners() { listeners_.clear(); }
  // The window is closing: see TaskPool::stop.
  bool stop_tasks(std::chrono::milliseconds limit) { return pool_->stop(limit); }

 private:
  void route_facility(std::string_view facility, std::string_view command, std::string_view full_name,
                      Payload payload, Reply reply);

  app::App& app_;
  Facilities& facilities_;
  std::vector<Command> table_;
  std::string invoke_key_;
  std::uint32_t next_listener_ = 1;
  std::map<std::uint32_t, std::string> listeners_;
  std::unique_ptr<TaskPool> pool_;
};

// A fresh random key (32 hex digits).
std::string make_invoke_key();

// The default pattern of the shell facility's open command.
bool matches_open_pattern(std::string_view target);

// A result value as it will be sent: the JSON text must be writable (valid UTF-8 strings); a
// value that is not turns into the serialiser's failure text.
[[nodiscard]] CommandResult checked_result(CommandResult result);

}  // namespace tarvelin::bridge
