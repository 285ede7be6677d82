#pragma once
// Crash reporting over the Sentry protocol. Active only when SENTRY_DSN holds a valid endpoint;
// otherwise every call here does nothing. Events go out as envelopes over HTTPS (libcurl) from
// a background thread. Fatal signals cannot send safely, so the handler writes a small record to
// a pending file with async-signal-safe calls; the next start sends it.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvelin::app::crash {

struct Options {
  std::string dsn;  // empty: taken from SENTRY_DSN
  std::string release;
  std::string environment = "production";
  double sample_rate = 1.0;
  double traces_sample_rate = 0.0;
  std::size_t max_breadcrumbs = 100;
  bool send_default_pii = false;
  std::chrono::milliseconds shutdown_timeout{2000};
  // The folder of the records fatal signals leave (made 0700, this user's only); empty: none.
  std::filesystem::path pending_dir;
};

struct Dsn {
  std::string scheme, public_key, host, path, project_id;
  std::string envelope_url() const;  // scheme://host/path/api/<project>/envelope/
  std::string auth_header() const;   // X-Sentry-Auth value
  std::string text;                  // as given
};

// Parses "scheme://public_key[:secret]@host[:port][/path]/project_id"; scheme http or https,
// project id numeric. Anything else is not a valid endpoint.
std::optional<Dsn> parse_dsn(std::string_view text);

// Releases the reporter (with its flush of at most shutdown_timeout) when destroyed.
class Guard {
 public:
  Guard() = default;
  explicit Guard(bool active) : active_(active) {}
  Guard(Guard&& other) noexcept : active_(other.active_) { other.active_ = false; }
  Guard& operator=(Guard&&) = delete;
  ~Guard();
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// Starts the reporter (idempotent). Installs the terminate handler and the fatal-signal
// handlers, and sends what an earlier process left in the pending folder.
Guard init(const Options& options);
bool active();

void add_breadcrumb(std::string_view category, std::string_view message);
// A fatal failure (panic) as an event; sent from the background thread.
void report_fatal(std::string_view message);
// Waits until the queue is sent or the timeout has passed.
void flush(std::chrono::milliseconds timeout);

// Exposed for tests: the event and envelope forms.
nlohmann::json make_event(const Options& options, std::string_view level, std::string_view message,
                          const std::vector<nlohmann::json>& breadcrumbs);
std::string make_envelope(const Dsn& dsn, const nlohmann::json& event);
// Reads the records fatal signals left in dir as events, and removes those files. Only this
// user's own regular files named pending-*.crash in a folder of this user count.
std::vector<nlohmann::json> take_pending(const std::filesystem::path& dir, const Options& options);
// Writes one pending record the way the signal handler does (signal number and addresses).
void write_pending_record(const std::filesystem::path& dir, int signal_number,
                          const std::vector<std::uintptr_t>& addresses);

}  // namespace tarvelin::app::crash
