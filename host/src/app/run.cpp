#include "app/run.hpp"

#include "app/crash.hpp"
#include "app/log.hpp"
#include "platform/data_folder.hpp"
#include "platform/platform.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#if __has_include("updater/pending_update.hpp")
#include "updater/pending_update.hpp"
#define TARVELIN_HAVE_PENDING_UPDATE 1
#endif

namespace tarvelin::app {

namespace {

const std::string& release_name() {
  // Formed once, on first use, and kept for the life of the process.
  static const std::string name = std::string("tarvelin") + "@" + "2.4.3";
  return name;
}

std::once_flag start_once;
std::optional<std::chrono::steady_clock::time_point> start_instant;
std::atomic<bool> start_set{false};

}  // namespace

LaunchArguments parse_launch_arguments(int argc, char** argv) {
  LaunchArguments launch;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i] ? argv[i] : "";
    launch.all.emplace_back(arg);
    if (arg == "--automation") {
      launch.automation = true;
    } else if (arg.starts_with("tarvelin:")) {
      launch.urls.emplace_back(arg);
    } else {
      launch.kept.emplace_back(arg);
    }
  }
  return launch;
}

std::optional<std::chrono::steady_clock::time_point> app_start_instant() {
  if (!start_set.load(std::memory_order_acquire)) return std::nullopt;
  return start_instant;
}

void record_app_start_instant(std::chrono::steady_clock::time_point now) {
  std::call_once(start_once, [&] {
    start_instant = now;
    start_set.store(true, std::memory_order_release);
  });
}

std::expected<void, SetupFailure> init_cache_database(App& app) {
  auto dir = app.data_dir();
  if (!dir) {
    return std::unexpected(SetupFailure{
        dir.error(), "Tarvelin nu poate porni: dosarul de date al aplicației nu poate fi găsit, deoarece nu este "
                     "setată niciuna dintre variabilele de mediu HOME și XDG_DATA_HOME."});
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  // The message is made from this very failure: trying again to learn why could succeed, or meet
  // another cause.
  if (ec)
    return std::unexpected(SetupFailure{ec.message() + " (os error " + std::to_string(ec.value()) + ")",
                                        platform::folder_not_made_message(*dir, ec)});
  const std::string address = "sqlite:" + (*dir / "cache.db").string();
  log::info("app_lib::cache", "Initializing cache database at: " + address);
  return {};
}

std::expected<void, SetupFailure> setup_app(App& app) {
  record_app_start_instant(std::chrono::steady_clock::now());
  return init_cache_database(app);
}

namespace {

struct ContextJob {
  const std::function<const assets::Table&()>* assets;
  Context context;
};

void* build_context(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->context.config = &config::builtin();
    job->context.assets = &(*job->assets)();
  } catch (...) {
    // Nothing may unwind out of this thread: end at once, as a failed start-up does.
    std::fputs("the built-in context panicked during creation\n", stderr);
    std::_Exit(101);
  }
  return nullptr;
}

}  // namespace

int run(int argc, char** argv, Shell& shell, const std::function<const assets::Table&()>& assets) {
  // 1. The crash reporter (active only with a valid SENTRY_DSN), held for the whole routine.
  crash::Options crash_options;
  crash_options.release = release_name();
  crash_options.environment = "production";
  // Records of fatal signals are kept in the user's own data directory, never in a shared one.
  if (auto dir = platform::app_data_dir(config::builtin().identity.identifier)) crash_options.pending_dir = *dir / "crashes";
  auto crash_guard = crash::init(crash_options);
  signal(SIGPIPE, SIG_IGN);  // a child that closes its pipe early must not end the host

  // 2. The application handle with the framework's defaults.
  const config::Config& config = config::builtin();
  App app(config);
  // Where the program is installed, while that path still names the running executable.
  if (auto exe = platform::executable_path()) app.set_restart_executable(*exe);

  // 3. Managed state: PendingUpdate first, empty.
#ifdef TARVELIN_HAVE_PENDING_UPDATE
  app.manage(std::make_unique<updater::PendingUpdate>());
#endif
  LaunchArguments launch = parse_launch_arguments(argc, argv);
  app.manage(std::make_unique<LaunchArguments>(launch));

  // 4.-6. The facilities (SQL database, dialogs, shell, self-update, process, deep links) are
  // the shell's and the bridge's; the setup hook and the command handler are handed over in 9.
  crash::add_breadcrumb("start", "application built");

  // 7. The built-in context, on a thread with an 8 MiB stack.
  ContextJob job{&assets, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, build_context, &job); rc != 0) {
    pthread_attr_destroy(&attr);
    panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);

  // 8. The event loop (the toolkit).
  if (auto loop = shell.create_event_loop(argc, argv); !loop) {
    panic("error while running the application: " + loop.error());
  }

  // 9. Window "main", the start page, the setup hook, then the loop until the window closes.
  auto status = shell.run(app, job.context, launch, setup_app);
  if (!status) panic("Failed to setup app: " + status.error());
  return *status;
}

}  // namespace tarvelin::app
