/*
 * Takes calls from the page, checks them and sends each accepted one to a facility or to an entry
 * of the command table. Bridge::handle tests the invoke key, then the permission, then the
 * payload, and only then routes by name. Commands marked AtOnce run on the calling thread; the
 * others run on the TaskPool and post their reply back through the App. Facility commands read
 * their arguments first and act only when all of them are valid.
 */
#include "bridge/bridge.hpp"

#include "app/app.hpp"
#include "assets/assets.hpp"
#include "bridge/args.hpp"
#include "bridge/permissions.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include "common/ignore.hpp"

namespace tarvelin::bridge {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
// Only quoted in the refusal text; the test itself is written by hand in matches_open_pattern, so
// the two must change together.
constexpr std::string_view kOpenPattern = "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";

// Facilities the host contains. Their commands that are not provided below answer
// "Command {} not found"; a facility outside this list answers "plugin {} not found".
const std::set<std::string_view, std::less<>> kFacilities = {
    "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window",
    "dialog", "shell", "process", "deep-link", "updater",
};

std::string command_not_found(std::string_view name) {
  std::string out = "Command ";
  out.append(name).append(" not found");
  return out;
}

std::string plugin_not_found(std::string_view name) {
  std::string out = "plugin ";
  out.append(name).append(" not found");
  return out;
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences are gathered over the whole length with no early exit, so the time taken does not
  // tell where the first mismatch lies. Only a wrong length returns at once.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A name from the page, fit for one line of a log: printable ASCII only, at most 80 characters.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 80)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (text.size() > 80) out += "...";
  return out;
}

// Turns anything a body throws into a failure text. On a pool thread an escaping exception would
// end the whole process, and no reply would be sent.
[[nodiscard]] CommandResult run_body(const CommandBody& body, const Payload& payload, app::App& app) {
  try {
    return checked_result(body(payload, app));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("command failed"));
  }
}

bool is_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

[[nodiscard]] std::expected<std::uint32_t, std::string> read_u32(const Payload& payload, std::string_view command,
                                                                 std::string_view key) {
  auto found = find_argument(payload, command, key);
  if (!found) return std::unexpected(std::move(found.error()));
  const nlohmann::json* v = *found;
  if (v == nullptr) return std::unexpected(invalid_args(key, command, missing_key_reason(command, key)));
  // 4294967295 is the largest value accepted. 4294967296 and -1 are integers too, so they reach
  // the "invalid value" branch, while 1.5 or "1" are reported as a wrong type.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= 0xffffffffULL) {
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  }
  if (v->is_number_integer()) {
    return std::unexpected(invalid_args(key, command, "invalid value: " + describe_json(*v) + ", expected u32"));
  }
  return std::unexpected(invalid_args(key, command, invalid_type(*v, "u32")));
}

// An optional text argument restricted to some words.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_variant(
    const Payload& payload, std::string_view command, std::string_view key,
    std::initializer_list<std::string_view> words) {
  auto v = read_optional_text(payload, command, key);
  // A read failure and an absent value both go back as they are; only a given text is compared
  // with the words.
  if (!v || !*v) return v;
  if (std::find(words.begin(), words.end(), **v) != words.end()) return v;
  std::string listed;
  std::size_t i = 0;
  for (auto w : words) {
    // Two words read "`Ok` or `OkCancel`", three read "one of `info`, `warning`, `error`".
    if (i++ > 0) listed += words.size() == 2 ? " or " : ", ";
    listed.append("`").append(w).append("`");
  }
  const std::string reason =
      "unknown variant `" + **v + "`, expected " + (words.size() > 2 ? "one of " + listed : listed);
  return std::unexpected(invalid_args(key, command, reason));
}

// One UTF-8 character at text[i]: its code point and length (invalid bytes count as one).
std::pair<char32_t, std::size_t> code_point(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  // The leading bits of the first byte give the length: 110 means two bytes, 1110 three and 11110
  // four.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 1;
  // A sequence cut off by the end of the text is taken as a single byte, so the loop below never
  // reads past the end.
  if (i + n > text.size()) n = 1;
  if (n == 1) return {b, 1};
  // The mask keeps the payload bits of the first byte. For the bytes c3 a9, n is 2 and the mask
  // 0x1f, which leaves 3; shifting by six and adding 0x29 gives 0xe9.
  char32_t cp = b & (0xff >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
  return {cp, n};
}

// \w: letters, digits and '_'. Beyond ASCII every letter-like character counts (the Latin,
// Greek, Cyrillic ... ranges); spaces, punctuation and symbols of the general blocks do not.
bool is_word(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  // In this range only the two ordinal signs and the micro sign count as letters.
  if (c < 0xc0) return c == 0xaa || c == 0xb5 || c == 0xba;
  if (c == 0xd7 || c == 0xf7) return false;
  if (c >= 0x2000 && c <= 0x2bff) return false;  // punctuation, symbols, arrows, ...
  if (c >= 0x3000 && c <= 0x303f) return false;  // CJK punctuation
  if (c >= 0xfe00 && c <= 0xfe6f) return false;
  if (c >= 0xff00 && c <= 0xff0f) return false;
  return c <= 0x10ffff;
}

}  // namespace

bool matches_open_pattern(std::string_view target) {
  std::size_t start = 0;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (target.starts_with(prefix)) {
      start = prefix.size();
      break;
    }
  }
  // start stays 0 when no prefix matched; a target that ends right after its prefix is refused as
  // well.
  if (start == 0 || start >= target.size()) return false;
  // \w+ then .+ : a word character followed by at least one character that is not a line feed
  // (the \w+ run may end after its first character).
  auto [first, len] = code_point(target, start);
  if (!is_word(first)) return false;
  const std::size_t next = start + len;
  return next < target.size() && target[next] != '\n';
}

// Writes the value out once as a trial, because dump throws on text that is not valid UTF-8. The
// error then becomes an ordinary failure here instead of surfacing when the reply is written.
CommandResult checked_result(CommandResult result) {
  if (!result) return result;
  try {
    ignore_result(result->dump(), "only whether the value can be written counts here");
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return result;
}

std::string make_invoke_key() {
  // A negative result means the library could not be initialised; a repeated call returns 1 and is
  // fine. Without it there is no key to give out, so the process ends.
  if (sodium_init() < 0) std::abort();
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  // Each byte gives two digits, high half first, so 0x3f becomes "3f" and the 16 bytes a key of 32
  // characters.
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 0xf];
  }
  return key;
}

// ---- task pool ----------------------------------------------------------------------------

TaskPool::TaskPool(unsigned warm) : warm_(std::max(1u, warm)) {}

// The threads are detached and cannot be joined, so the count threads_ stands in for a join. The
// wait has no limit: a task that never returns blocks here.
TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  // Tasks not started yet are dropped (their window is gone); running ones finish.
  stopping_ = true;
  queue_.clear();
  wake_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

// Like the destructor but with a time limit; false means that tasks were still running when it
// passed. The pool stays stopped either way, and the destructor still waits for the rest.
bool TaskPool::stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  queue_.clear();
  wake_.notify_all();
  return ended_.wait_for(lock, limit, [this] { return threads_ == 0; });
}

// The caller must hold mutex_. Both counts rise here and not in the new thread, so another submit
// that comes before the thread runs already sees it.
void TaskPool::start_thread() {
  ++threads_;
  ++idle_;  // counts as idle until it takes its first task
  std::thread([this] { work(); }).detach();
}

void TaskPool::submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // A task that arrives after the stop is dropped without notice, so a reply it holds is never
  // called.
  if (stopping_) return;
  queue_.push_back(std::move(task));
  // Keeps at least one idle thread per queued task, so no task waits behind a long one. With two
  // idle threads a third queued task starts another thread; there is no upper limit.
  if (idle_ < queue_.size()) start_thread();
  wake_.notify_one();
}

unsigned TaskPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

// The lock is held throughout except while a task runs, so the counts and the queue change
// together.
void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The result is false only when the minute passed with no task and no stop.
    const bool woke = wake_.wait_for(lock, std::chrono::minutes(1), [this] { return stopping_ || !queue_.empty(); });
    if (!woke && threads_ > warm_) break;  // a minute without work, and more threads than kept warm
    if (queue_.empty()) {
      if (stopping_) break;
      // A warm thread whose minute ran out simply waits again.
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    // Released so that other threads can submit and take work meanwhile. The task must not throw,
    // as nothing here catches it.
    lock.unlock();
    task();
    task = nullptr;  // whatever the task holds goes before the thread counts as idle
    lock.lock();
    ++idle_;
  }
  // An ending thread was counted as idle while it waited, so both counts must fall.
  --idle_;
  --threads_;
  // The pool may be destroyed as soon as the count reaches 0: notify while holding the lock.
  ended_.notify_all();
}

// ---- bridge -------------------------------------------------------------------------------

namespace {
// Threads kept ready for the next task; more start whenever all of them are busy.
unsigned default_workers() { return 2; }
}  // namespace

Bridge::Bridge(app::App& app, Facilities& facilities)
    : Bridge(app, facilities, command_table(), make_invoke_key(), default_workers()) {}

// The given number sets how many threads stay warm, not a maximum.
Bridge::Bridge(app::App& app, Facilities& facilities, std::vector<Command> table, std::string invoke_key,
               unsigned worker_threads)
    : app_(app),
      facilities_(facilities),
      table_(std::move(table)),
      invoke_key_(std::move(invoke_key)),
      pool_(std::make_unique<TaskPool>(worker_threads)) {}

// Destroying the pool waits for running tasks, and these use the App, so the App must still exist
// at this point.
Bridge::~Bridge() = default;

bool Bridge::has_listener(std::string_view event) const {
  return std::any_of(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.second == event; });
}

void Bridge::handle(const CallOrigin& origin, std::string cmd, Payload payload, std::string key, Reply reply) {
  // An empty callback is replaced by one that does nothing, so the code below may call reply
  // without testing it.
  if (!reply) reply = [](std::expected<Json, std::string>) {};
  // 1. The invoke key. The line names neither the expected nor the received key.
  if (key.empty() || !same_key(key, invoke_key_)) {
    std::fprintf(stderr, "tarvelin: dropped a call of `%s`: the invoke key is %s\n", printable(cmd).c_str(),
                 key.empty() ? "missing" : "wrong");
    std::fflush(stderr);
    // The caller gets no answer at all here, unlike the refusals below, which reply with a reason.
    return;
  }

  // 2. + 3. The page's origin and window, checked against the main window's grant.
  const permissions::Caller caller{origin.window_label, origin.webview_label, assets::is_local_url(origin.url)};
  auto allowed = permissions::check(permissions::main_grant(), cmd, caller);
  if (!allowed) {
    reply(std::unexpected(std::move(allowed.error())));
    return;
  }
  // Comes after the permission check, so a caller without the grant learns only that refusal and
  // nothing about its payload.
  if (!payload.refusal.empty()) {
    reply(std::unexpected("invalid args for command `" + cmd + "`: " + payload.refusal));
    return;
  }

  // 4. Facility routing or the application's command handler.
  if (std::string_view name = cmd; name.starts_with(kPluginPrefix)) {
    // "plugin:event|listen" splits into "event" and "listen". Without a bar the whole rest is the
    // facility and the command is empty. The views point into cmd, which therefore must not be
    // moved from here.
    name.remove_prefix(kPluginPrefix.size());
    const auto bar = name.find('|');
    const std::string_view facility = name.substr(0, bar);
    const std::string_view command = bar == std::string_view::npos ? std::string_view{} : name.substr(bar + 1);
    route_facility(facility, command, cmd, std::move(payload), std::move(reply));
    return;
  }
  // dispatch_command takes the callback over even when it finds no such command and returns
  // without calling it, so a copy is kept for that answer.
  auto keep = reply;
  if (!dispatch_command(cmd, std::move(payload), std::move(reply))) keep(std::unexpected(command_not_found(cmd)));
}

// Returns whether the command exists, not whether it succeeded; a failing body still gives true
// and reports through reply.
bool Bridge::dispatch_command(std::string cmd, Payload payload, Reply reply) {
  const auto it = std::find_if(table_.begin(), table_.end(), [&](const Command& c) { return c.name == cmd; });
  if (it == table_.end()) return false;
  if (it->answered == Answered::AtOnce) {
    reply(run_body(it->body, payload, app_));
    return true;
  }
  // The task captures the App pointer and a copy of the body rather than the bridge, so it does
  // not reach into the command table from another thread.
  app::App* app = &app_;
  pool_->submit([body = it->body, payload = std::move(payload), reply = std::move(reply), app]() mutable {
    CommandResult result = run_body(body, payload, *app);
    // The reply is not called on the pool thread but handed to the App to be run.
    app->post_to_main([reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
  });
  return true;
}

void Bridge::route_facility(std::string_view facility, std::string_view command, std::string_view /*full_name*/,
                            Payload payload, Reply reply) {
  // An unknown facility and an unknown command of a known facility get different texts, so this
  // test comes before any command is compared.
  if (!kFacilities.contains(facility)) {
    reply(std::unexpected(plugin_not_found(facility)));
    return;
  }
  // Failure texts name the short command, such as "listen", and not the full name with its prefix.
  const std::string cmd(command);

  if (facility == "app" && command == "version") {
    reply(Json(app_.config().package.version.text()));
    return;
  }

  if (facility == "event" && command == "listen") {
    auto event = read_text(payload, cmd, "event");
    if (!event) return reply(std::unexpected(event.error()));
    if (!is_event_name(*event)) {
      return reply(std::unexpected(invalid_args(
          "event", cmd, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.")));
    }
    const std::uint32_t id = next_listener_++;
    // Recorded before the facility is told, so has_listener is already true for this event during
    // that call.
    listeners_.emplace(id, *event);
    facilities_.listen(*event, id);
    return reply(Json(id));
  }

  if (facility == "event" && command == "unlisten") {
    auto event = read_text(payload, cmd, "event");
    if (!event) return reply(std::unexpected(event.error()));
    auto id = read_u32(payload, cmd, "eventId");
    if (!id) return reply(std::unexpected(id.error()));
    const auto it = listeners_.find(*id);
    // The id and the event must both match. Otherwise nothing is removed, yet the answer is null
    // all the same, so a repeated unlisten is no error.
    if (it != listeners_.end() && it->second == *event) {
      listeners_.erase(it);
      facilities_.unlisten(*event, *id);
    }
    return reply(Json(nullptr));
  }

  if (facility == "process" && command == "restart") {
    // Answered first, since the page cannot count on an answer once the restart has begun.
    reply(Json(nullptr));
    facilities_.restart();
    return;
  }

  if (facility == "dialog" && command == "message") {
    auto message = read_text(payload, cmd, "message");
    if (!message) return reply(std::unexpected(message.error()));
    auto title = read_optional_text(payload, cmd, "title");
    if (!title) return reply(std::unexpected(title.error()));
    auto kind = read_variant(payload, cmd, "kind", {"info", "warning", "error"});
    if (!kind) return reply(std::unexpected(kind.error()));
    auto buttons = read_variant(payload, cmd, "buttons", {"Ok", "OkCancel"});
    if (!buttons) return reply(std::unexpected(buttons.error()));
    // Absent options fall back to the kind "info" and a single Ok button; the last field is true
    // only for "OkCancel".
    MessageDialog dialog{std::move(*message), std::move(*title), kind->value_or("info"),
                         buttons->value_or("Ok") == "OkCancel"};
    // The callback goes to the facility, which has to answer it, so nothing may reply after this
    // line.
    facilities_.message_dialog(dialog, std::move(reply));
    return;
  }

  if (facility == "dialog" && command == "open") {
    auto title = read_optional_text(payload, cmd, "title");
    if (!title) return reply(std::unexpected(title.error()));
    PathChooser chooser{false, std::move(*title)};
    for (const char* key : {"directory", "multiple"}) {
      auto v = find_argument(payload, cmd, key);
      if (!v) return reply(std::unexpected(v.error()));
      // An absent or null flag keeps its default of false. A "multiple" of false is accepted, and
      // only true is refused.
      if (*v == nullptr || (*v)->is_null()) continue;
      if (!(*v)->is_boolean()) return reply(std::unexpected(invalid_args(key, cmd, "invalid type: expected a boolean")));
      if (std::string_view(key) == "directory") chooser.directory = (*v)->get<bool>();
      else if ((*v)->get<bool>()) return reply(std::unexpected(std::string("Choosing several paths at once is not allowed")));
    }
    facilities_.choose_path(chooser, std::move(reply));
    return;
  }

  if (facility == "shell" && command == "open") {
    auto target = read_text(payload, cmd, "path");
    if (!target) return reply(std::unexpected(target.error()));
    auto with = read_optional_text(payload, cmd, "with");
    if (!with) return reply(std::unexpected(with.error()));
    // Any given text is refused, even an empty one; absent and null pass.
    if (*with) return reply(std::unexpected(std::string("Opening with a chosen program is not allowed")));
    if (!matches_open_pattern(*target)) {
      return reply(std::unexpected("Scoped command argument at position 0 was found, but failed regex validation " +
                                   std::string(kOpenPattern)));
    }
    facilities_.open_external(*target, std::move(reply));
    return;
  }

  // Reached by a listed facility whose command has no branch above: "plugin:tray|new" answers
  // "Command new not found".
  reply(std::unexpected(command_not_found(command)));
}

}  // namespace tarvelin::bridge
