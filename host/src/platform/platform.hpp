#pragma once
// The one platform interface: paths, opening with the system, child processes, HTTP(S).
// linux.cpp implements it (XDG paths, GIO, fork/exec with poll, libcurl). A Windows
// implementation would be a second file behind this same header.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::platform {

namespace fs = std::filesystem;

// ---- paths -------------------------------------------------------------------------------

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share. Failure: "unknown path".
[[nodiscard]] std::expected<fs::path, std::string> data_home();
// data_home() joined with the application identifier (not created here).
[[nodiscard]] std::expected<fs::path, std::string> app_data_dir(std::string_view identifier);
// The XDG download directory: XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config), else $HOME/Downloads. Failure: "unknown path".
[[nodiscard]] std::expected<fs::path, std::string> downloads_dir();
// $TMPDIR or /tmp.
fs::path temp_dir();
// The running executable (/proc/self/exe).
[[nodiscard]] std::expected<fs::path, std::string> executable_path();
// A helper program shipped beside the executable, else found on PATH. Failure names the program.
[[nodiscard]] std::expected<fs::path, std::string> helper_program(std::string_view name);

// ---- files ---------------------------------------------------------------------------------

// The whole file's bytes, or nothing when it cannot be opened or read.
[[nodiscard]] std::optional<std::string> read_file(const fs::path& path);

// ---- opening with the system ---------------------------------------------------------------

// Opens a file path or an address (https:, mailto:, tel:, file:) with the desktop's default
// handler through GIO. Does not block on the handler.
[[nodiscard]] std::expected<void, std::string> open_with_system(std::string_view target);

// ---- child processes -----------------------------------------------------------------------

struct ProcessOptions {
  std::optional<fs::path> working_dir;
  std::string stdin_data;                      // written, then stdin is closed
  std::chrono::milliseconds timeout{0};        // 0: no limit; on expiry the child is killed
  std::size_t output_limit = 64 * 1024 * 1024; // per stream; more is discarded
  // An installer: closing does not end it (see begin_finishing_work); its time limit still does.
  bool finish_on_close = false;
};

struct ProcessResult {
  int exit_code = -1;       // the child's exit status; -1 when it ended by a signal
  int signal = 0;           // the signal that ended it, 0 otherwise
  bool timed_out = false;
  std::string stdout_text;
  std::string stderr_text;
};

// Runs argv[0] (looked up on PATH when it has no slash) with the given arguments, no shell.
// Both pipes are read concurrently, so a child that fills one never blocks. The child leads a
// process group of its own: a time limit or closing ends the whole group, and whatever the child
// left running in it is ended once the child has ended, so no helper outlives the call. Failure:
// the program could not be started (the text names it and the system's reason).
[[nodiscard]] std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                                    const ProcessOptions& options = {});

// ---- closing -------------------------------------------------------------------------------

// Once the window is gone nothing may still wait on a child or a transfer: after this call every
// child run_process waits for is killed and every transfer http_request performs is aborted
// (within 100 ms), now and for later calls, which fail at once. Both then fail with kClosingMessage. Callable from any thread, more than once.
void cancel_running_work();
bool running_work_cancelled();

// Work that must not be cut short once it has begun (an installation, which could not be put
// back if it stopped half way). While a token lives, closing waits for it (wait_for_finishing_work);
// none is handed out once closing has begun, so such work either completes before the process
// ends or does not start.
class FinishingWork {
 public:
  FinishingWork() = default;
  FinishingWork(FinishingWork&& other) noexcept : held_(other.held_) { other.held_ = false; }
  FinishingWork& operator=(FinishingWork&&) = delete;
  FinishingWork(const FinishingWork&) = delete;
  ~FinishingWork();

 private:
  friend std::optional<FinishingWork> begin_finishing_work();
  bool held_ = false;
};
std::optional<FinishingWork> begin_finishing_work();
// Waits until no finishing work is left, at most `limit`; answers whether none is left.
bool wait_for_finishing_work(std::chrono::milliseconds limit);
inline constexpr std::string_view kClosingMessage = "the application is closing";
// Tests only: lets work run again after cancel_running_work().
void resume_running_work_for_tests();

// ---- operating system ----------------------------------------------------------------------

struct OsInfo {
  std::string name;     // PRETTY_NAME of os-release, else the kernel name
  std::string version;  // VERSION_ID of os-release
  std::string kernel;   // uname sysname + release
  std::string arch;     // uname machine
  std::string hostname;
};
// Read without starting a child process.
OsInfo os_info();

// ---- HTTP(S) -------------------------------------------------------------------------------

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds connect_timeout{10000};
  bool follow_redirects = true;
  std::size_t max_body = 512 * 1024 * 1024;
  // Trust exactly this CA bundle instead of the system's (used by tests with a throw-away CA).
  std::optional<fs::path> ca_file;
  // Called as the body arrives (downloaded, total or 0 when unknown).
  std::function<void(std::size_t, std::size_t)> on_progress;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

// Performs the request (TLS verified against the system's certificates). Failure: the
// transport's message (no connection, timeout, TLS); any HTTP status is a success here.
[[nodiscard]] std::expected<HttpResponse, std::string> http_request(const HttpRequest& request);

}  // namespace tarvelin::platform
