#include "app/crash.hpp"

#include "platform/iso_time.hpp"
#include "platform/platform.hpp"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include "common/ignore.hpp"

namespace tarvelin::app::crash {

namespace {

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (getrandom(raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size())) {
    for (auto& c : raw) c = static_cast<char>(std::rand());
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

std::string iso_now() {
  return platform::iso_utc(std::chrono::system_clock::now(), platform::SecondFraction::Milliseconds, "Z");
}

nlohmann::json frames_of(const std::vector<std::uintptr_t>& addresses) {
  // Sentry lists frames from the outermost caller to the crashing frame.
  nlohmann::json frames = nlohmann::json::array();
  for (auto it = addresses.rbegin(); it != addresses.rend(); ++it) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%zx", static_cast<std::size_t>(*it));
    frames.push_back({{"instruction_addr", hex}});
  }
  return {{"frames", frames}};
}

std::vector<std::uintptr_t> capture_stack() {
  void* raw[64];
  int n = backtrace(raw, 64);
  std::vector<std::uintptr_t> out;
  for (int i = 0; i < n; ++i) out.push_back(reinterpret_cast<std::uintptr_t>(raw[i]));
  return out;
}

nlohmann::json loaded_modules() {
  // name -> "" for every shared object mapped into the process.
  nlohmann::json modules = nlohmann::json::object();
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string file = line.substr(slash);
    auto base = file.substr(file.rfind('/') + 1);
    if (base.find(".so") == std::string::npos && modules.size() > 0) continue;
    modules[base] = "";
    if (modules.size() >= 200) break;
  }
  return modules;
}

struct Reporter {
  Options options;
  Dsn dsn;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable drained;
  std::deque<std::string> queue;  // envelopes
  bool sending = false;
  std::vector<nlohmann::json> breadcrumbs;
  std::thread worker;
};

Reporter* reporter = nullptr;  // set once by init, never freed (the process may die any time)
std::atomic<bool> fatal_reported{false};

// Signal-handler state: prepared before any crash so the handler only calls safe functions.
int pending_dir_fd = -1;      // the open crash folder
char pending_name[64] = {0};  // this process's record in it, a name no earlier process used
struct sigaction previous[32];
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_number(int fd, std::uintptr_t value, int base) {
  char buf[32];
  int i = sizeof buf;
  do {
    int d = static_cast<int>(value % base);
    buf[--i] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    value /= base;
  } while (value && i > 0);
  write_all(fd, buf + i, sizeof buf - i);
}

void write_record_fd(int fd, int signal_number, void* const* addresses, int count) {
  write_all(fd, "signal ", 7);
  write_number(fd, static_cast<std::uintptr_t>(signal_number), 10);
  write_all(fd, "\n", 1);
  for (int i = 0; i < count; ++i) {
    write_all(fd, "frame ", 6);
    write_number(fd, reinterpret_cast<std::uintptr_t>(addresses[i]), 16);
    write_all(fd, "\n", 1);
  }
  write_all(fd, "end\n", 4);
}

// A new record file in the crash folder: never an existing file, never through a link.
int create_record(int dir_fd, const char* name) {
  return openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Opens the crash folder, making it if it is missing. The folder is created by this process with
// mode 0700 or, already there, must be a real folder (not a link) of this user; it is then closed
// to everyone else. Anything else answers -1 and no record is written or read there.
int open_own_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool is_record_name(std::string_view name) {
  return name.starts_with("pending-") && name.ends_with(".crash");
}

// The text of a record file of this user in the open folder; nothing for a link, a folder, a
// file of someone else or one larger than any record the handler writes.
std::optional<std::string> read_own_record(int dir_fd, const char* name) {
  int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  constexpr off_t kMaxRecord = 64 * 1024;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_size > kMaxRecord) {
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() <= static_cast<std::size_t>(kMaxRecord)) text.append(buf, n);
  close(fd);
  return text;
}

void on_fatal_signal(int signal_number, siginfo_t*, void*) {
  if (!fatal_reported.exchange(true) && pending_dir_fd >= 0 && pending_name[0]) {
    int fd = create_record(pending_dir_fd, pending_name);
    if (fd >= 0) {
      void* frames[64];
      int n = backtrace(frames, 64);  // loaded at init, so it does not allocate here
      write_record_fd(fd, signal_number, frames, n);
      close(fd);
    }
  }
  // Hand the signal on to the default action (core dump / termination).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal_number, &dfl, nullptr);
  raise(signal_number);
}

void on_terminate() {
  std::string message = "std::terminate called";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      message = "uncaught exception of an unknown type";
    }
  }
  std::fprintf(stderr, "%s\n", message.c_str());
  report_fatal(message);
  flush(std::chrono::seconds(2));
  fatal_reported = true;  // the abort below must not write a second record
  std::abort();
}

void send_loop(Reporter* r) {
  while (true) {
    std::string envelope;
    {
      std::unique_lock lock(r->mutex);
      r->wake.wait(lock, [&] { return !r->queue.empty(); });
      envelope = std::move(r->queue.front());
      r->queue.pop_front();
      r->sending = true;
    }
    platform::HttpRequest request;
    request.method = "POST";
    request.url = r->dsn.envelope_url();
    request.headers = {{"Content-Type", "application/x-sentry-envelope"}, {"X-Sentry-Auth", r->dsn.auth_header()}};
    request.body = std::move(envelope);
    request.timeout = std::chrono::seconds(10);
    ignore_result(platform::http_request(request), "a report that cannot be sent is dropped");
    {
      std::lock_guard lock(r->mutex);
      r->sending = false;
    }
    r->drained.notify_all();
  }
}

void enqueue(const nlohmann::json& event) {
  if (!reporter) return;
  std::string envelope = make_envelope(reporter->dsn, event);
  {
    std::lock_guard lock(reporter->mutex);
    reporter->queue.push_back(std::move(envelope));
  }
  reporter->wake.notify_one();
}

}  // namespace

std::string Dsn::envelope_url() const {
  return scheme + "://" + host + path + "/api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header() const {
  return "Sentry sentry_version=7, sentry_client=tarvelin-native/2.4.3, sentry_key=" + public_key;
}

std::optional<Dsn> parse_dsn(std::string_view text) {
  Dsn dsn;
  dsn.text = std::string(text);
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  dsn.scheme = std::string(text.substr(0, sep));
  if (dsn.scheme != "https" && dsn.scheme != "http") return std::nullopt;
  auto rest = text.substr(sep + 3);
  auto at = rest.find('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  auto credentials = rest.substr(0, at);
  dsn.public_key = std::string(credentials.substr(0, credentials.find(':')));
  if (dsn.public_key.empty()) return std::nullopt;
  rest = rest.substr(at + 1);
  if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  dsn.host = std::string(rest.substr(0, slash));
  auto path = rest.substr(slash);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto last = path.rfind('/');
  dsn.project_id = std::string(path.substr(last + 1));
  dsn.path = std::string(path.substr(0, last));
  if (dsn.project_id.empty() ||
      !std::all_of(dsn.project_id.begin(), dsn.project_id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  for (char c : dsn.host)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '@') return std::nullopt;
  return dsn;
}

nlohmann::json make_event(const Options& options, std::string_view level, std::string_view message,
                          const std::vector<nlohmann::json>& breadcrumbs) {
  auto os = platform::os_info();
  nlohmann::json event = {
      {"event_id", random_hex(16)},
      {"timestamp", iso_now()},
      {"platform", "native"},
      {"level", std::string(level)},
      {"release", options.release},
      {"environment", options.environment},
      {"logger", "panic"},
      {"exception",
       {{"values",
         {{{"type", "panic"},
           {"value", std::string(message)},
           {"mechanism", {{"type", "panic"}, {"handled", false}}}}}}}},
      {"contexts",
       {{"os", {{"name", os.name}, {"version", os.version}, {"kernel_version", os.kernel}}},
        {"device", {{"arch", os.arch}}}}},
      {"sdk", {{"name", "tarvelin.native"}, {"version", "2.4.3"}}},
  };
  event["breadcrumbs"] = {{"values", breadcrumbs}};
  // No personal data: no user, no IP address, no host name.
  return event;
}

std::string make_envelope(const Dsn& dsn, const nlohmann::json& event) {
  std::string body = event.dump();
  nlohmann::json header = {{"event_id", event.value("event_id", "")}, {"dsn", dsn.text}, {"sent_at", iso_now()}};
  nlohmann::json item = {{"type", "event"}, {"length", body.size()}, {"content_type", "application/json"}};
  return header.dump() + "\n" + item.dump() + "\n" + body + "\n";
}

std::string new_record_name() { return "pending-" + std::to_string(getpid()) + "-" + random_hex(8) + ".crash"; }

void write_pending_record(const std::filesystem::path& dir, int signal_number,
                          const std::vector<std::uintptr_t>& addresses) {
  int dir_fd = open_own_folder(dir);
  if (dir_fd < 0) return;
  int fd = create_record(dir_fd, new_record_name().c_str());
  close(dir_fd);
  if (fd < 0) return;
  std::vector<void*> raw;
  for (auto a : addresses) raw.push_back(reinterpret_cast<void*>(a));
  write_record_fd(fd, signal_number, raw.data(), static_cast<int>(raw.size()));
  close(fd);
}

std::vector<nlohmann::json> take_pending(const std::filesystem::path& dir, const Options& options) {
  std::vector<nlohmann::json> events;
  int dir_fd = open_own_folder(dir);
  if (dir_fd < 0) return events;
  // The names first: the folder is read through its own descriptor, which the listing takes over.
  std::vector<std::string> names;
  if (DIR* listing = fdopendir(dup(dir_fd))) {
    while (const dirent* entry = readdir(listing)) {
      if (is_record_name(entry->d_name)) names.emplace_back(entry->d_name);
    }
    closedir(listing);
  }
  for (const auto& name : names) {
    auto text = read_own_record(dir_fd, name.c_str());
    if (!text) continue;  // not one of ours: neither sent nor removed
    std::istringstream in(*text);
    std::string line;
    int signal_number = 0;
    std::vector<std::uintptr_t> frames;
    bool open_record = false;
    while (std::getline(in, line)) {
      if (line.starts_with("signal ")) {
        signal_number = std::atoi(line.c_str() + 7);
        frames.clear();
        open_record = true;
      } else if (line.starts_with("frame ") && open_record) {
        frames.push_back(static_cast<std::uintptr_t>(std::strtoull(line.c_str() + 6, nullptr, 16)));
      } else if (line == "end" && open_record) {
        const char* name = strsignal(signal_number);
        auto event = make_event(options, "fatal",
                                std::string("fatal signal ") + std::to_string(signal_number) + " (" +
                                    (name ? name : "unknown") + ")",
                                {});
        event["exception"]["values"][0]["type"] = "signal";
        event["exception"]["values"][0]["mechanism"] = {{"type", "signalhandler"}, {"handled", false},
                                                        {"meta", {{"signal", {{"number", signal_number}}}}}};
        event["exception"]["values"][0]["stacktrace"] = frames_of(frames);
        events.push_back(std::move(event));
        open_record = false;  // a record cut short by the crash is not sent
      }
    }
    unlinkat(dir_fd, name.c_str(), 0);
  }
  close(dir_fd);
  return events;
}

Guard::~Guard() {
  if (active_) flush(reporter ? reporter->options.shutdown_timeout : std::chrono::milliseconds(2000));
}

Guard init(const Options& given) {
  if (reporter) return Guard(false);
  Options options = given;
  std::string dsn_text = options.dsn;
  if (dsn_text.empty()) {
    const char* env = std::getenv("SENTRY_DSN");
    dsn_text = env ? env : "";
  }
  auto dsn = parse_dsn(dsn_text);
  if (!dsn) return Guard(false);  // no endpoint: reporting stays off, start-up goes on

  auto* r = new Reporter;
  r->options = options;
  r->dsn = *dsn;
  reporter = r;
  r->worker = std::thread(send_loop, r);
  r->worker.detach();

  // Without its own folder (no data directory, or something else in the folder's place) the
  // reporter still sends panics; fatal signals then leave no record.
  if (!options.pending_dir.empty()) {
    for (auto& event : take_pending(options.pending_dir, options)) {
      event["modules"] = loaded_modules();
      enqueue(event);
    }
    pending_dir_fd = open_own_folder(options.pending_dir);
    const std::string name = new_record_name();
    if (name.size() < sizeof pending_name) std::memcpy(pending_name, name.c_str(), name.size() + 1);
  }

  void* warm[4];
  backtrace(warm, 4);  // loads the unwinder now, so the signal handler need not
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : fatal_signals) sigaction(s, &action, &previous[s]);
  std::set_terminate(on_terminate);
  return Guard(true);
}

bool active() { return reporter != nullptr; }

void add_breadcrumb(std::string_view category, std::string_view message) {
  if (!reporter) return;
  std::lock_guard lock(reporter->mutex);
  reporter->breadcrumbs.push_back({{"timestamp", iso_now()}, {"category", std::string(category)},
                                   {"message", std::string(message)}, {"level", "info"}});
  while (reporter->breadcrumbs.size() > reporter->options.max_breadcrumbs)
    reporter->breadcrumbs.erase(reporter->breadcrumbs.begin());
}

void report_fatal(std::string_view message) {
  if (!reporter) return;
  std::vector<nlohmann::json> crumbs;
  {
    std::lock_guard lock(reporter->mutex);
    crumbs = reporter->breadcrumbs;
  }
  auto event = make_event(reporter->options, "fatal", message, crumbs);
  event["exception"]["values"][0]["stacktrace"] = frames_of(capture_stack());
  event["modules"] = loaded_modules();
  fatal_reported = true;
  enqueue(event);
}

void flush(std::chrono::milliseconds timeout) {
  if (!reporter) return;
  std::unique_lock lock(reporter->mutex);
  reporter->drained.wait_for(lock, timeout, [] { return reporter->queue.empty() && !reporter->sending; });
}

}  // namespace tarvelin::app::crash
