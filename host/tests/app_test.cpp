#include "app/app.hpp"
#include "app/crash.hpp"
#include "app/log.hpp"
#include "app/run.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

using tarvelin::test_support::TempDir;

struct Counter {
  int value = 0;
};

// A window side that records what start-up asks of it.
class FakeShell : public app::Shell {
 public:
  bool loop_fails = false;
  int exit_status = 0;
  int setups = 0;
  app::LaunchArguments seen;
  [[nodiscard]] std::expected<void, std::string> create_event_loop(int&, char**&) override {
    if (loop_fails) return std::unexpected(std::string("no display"));
    return {};
  }
  [[nodiscard]] std::expected<int, std::string> run(app::App& app, const app::Context& context,
                                                    const app::LaunchArguments& launch,
                                                    const app::SetupHook& setup) override {
    EXPECT_NE(context.config, nullptr);
    EXPECT_NE(context.assets, nullptr);
    seen = launch;
    ++setups;
    if (auto ok = setup(app); !ok) return std::unexpected("error encountered during setup hook: " + ok.error().error);
    return exit_status;
  }
};

const assets::Table& empty_table() {
  static const assets::Table table({}, {}, {});
  return table;
}

int run_with(FakeShell& shell, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return app::run(static_cast<int>(args.size()), argv.data(), shell, [] -> const assets::Table& { return empty_table(); });
}

// Death tests re-run the test binary for the dying child: other suites may have started threads.
struct ThreadsafeDeathTests {
  ThreadsafeDeathTests() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
} const threadsafe_death_tests;

}  // namespace

TEST(ManagedState, OneValuePerTypeLookedUpByType) {
  TempDir dir;
  auto app = app::App::for_tests(dir.path);
  EXPECT_EQ(app->try_state<Counter>(), nullptr);
  app->manage(std::make_unique<Counter>());
  app->state<Counter>().value = 5;
  EXPECT_EQ(app->state<Counter>().value, 5);
  EXPECT_EXIT(app->manage(std::make_unique<Counter>()), testing::ExitedWithCode(101),
              "state for type '.*Counter' is already being managed");
}

TEST(SetupHook, CreatesTheDataFolderLogsTheCacheAddressAndCreatesNoDatabase) {
  TempDir dir;
  fs::path data = dir.path / "share" / "ro.ostek.tarvelin";
  auto app = app::App::for_tests(data);
  std::vector<std::string> lines;
  log::set_sink([&](log::Level level, std::string_view target, std::string_view message) {
    if (level == log::Level::Info) lines.push_back(std::string(target) + "|" + std::string(message));
  });
  ASSERT_TRUE(app::setup_app(*app).has_value());
  ASSERT_TRUE(app::setup_app(*app).has_value());  // an existing folder is reused
  log::set_sink({});
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_FALSE(fs::exists(data / "cache.db"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "app_lib::cache|Initializing cache database at: sqlite:" + (data / "cache.db").string());
}

TEST(SetupHook, PlainFileWhereTheFolderBelongsFailsWithTheSystemsError) {
  TempDir dir;
  fs::path data = dir.path / "ro.ostek.tarvelin";
  std::ofstream(data) << "not a folder";
  auto app = app::App::for_tests(data);
  auto result = app::init_cache_database(*app);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().error.empty());
  EXPECT_TRUE(fs::is_regular_file(data));
  // The user's message names this cause, found when the creation failed.
  EXPECT_NE(result.error().message.find("în locul lui se află un fișier cu același nume"), std::string::npos)
      << result.error().message;
}

TEST(SetupHook, NoHomeFolderIsToldAsSuchNotAsAFolderThatCannotBeMade) {
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const std::string saved_home = home ? home : "", saved_xdg = xdg ? xdg : "";
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  app::App app(config::builtin());
  auto result = app::init_cache_database(app);
  if (home) setenv("HOME", saved_home.c_str(), 1);
  if (xdg) setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().error, "unknown path");
  EXPECT_NE(result.error().message.find("nu poate fi găsit"), std::string::npos) << result.error().message;
  EXPECT_NE(result.error().message.find("HOME"), std::string::npos) << result.error().message;
}

TEST(SetupHook, StartInstantIsKeptFromTheFirstRun) {
  auto first = std::chrono::steady_clock::now();
  app::record_app_start_instant(first);
  app::record_app_start_instant(first + std::chrono::hours(1));
  ASSERT_TRUE(app::app_start_instant().has_value());
  EXPECT_LE(*app::app_start_instant(), first);
}

TEST(Run, ExitStatusOfTheLoopIsTheProcessStatusAndLaunchArgumentsAreKept) {
  TempDir dir;
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
  FakeShell shell;
  int status = run_with(shell, {"tarvelin", "--automation", "tarvelin://students/42"});
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(shell.setups, 1);
  EXPECT_TRUE(shell.seen.automation);
  EXPECT_EQ(shell.seen.urls, (std::vector<std::string>{"tarvelin://students/42"}));
  EXPECT_TRUE(fs::is_directory(dir.path / "ro.ostek.tarvelin"));
  EXPECT_FALSE(fs::exists(dir.path / "ro.ostek.tarvelin" / "cache.db"));
}

TEST(Run, BlockedDataFolderEndsWith101AndTheWrappedTexts) {
  TempDir dir;
  std::ofstream(dir.path / "ro.ostek.tarvelin") << "x";
  EXPECT_EXIT(
      {
        setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
        unsetenv("SENTRY_DSN");
        FakeShell shell;
        run_with(shell, {"tarvelin"});
      },
      testing::ExitedWithCode(101), "Failed to setup app: error encountered during setup hook: .+");
}

TEST(Run, NoEventLoopEndsWith101) {
  EXPECT_EXIT(
      {
        unsetenv("SENTRY_DSN");
        FakeShell shell;
        shell.loop_fails = true;
        run_with(shell, {"tarvelin"});
      },
      testing::ExitedWithCode(101), "no display");
}

TEST(Run, UnknownPathWhenNoHomeCanBeFound) {
  EXPECT_EXIT(
      {
        unsetenv("XDG_DATA_HOME");
        unsetenv("HOME");
        unsetenv("SENTRY_DSN");
        FakeShell shell;
        run_with(shell, {"tarvelin"});
      },
      testing::ExitedWithCode(101), "Failed to setup app: error encountered during setup hook: unknown path");
}

TEST(AppHandle, WithoutAWindowPostedWorkIsDroppedOnTheCallingThread) {
  // The real handle once the shell has removed its hooks (the window closed): an answer that a
  // task posts then is neither run nor handed to another thread.
  app::App app(config::builtin());
  bool ran = false;
  std::thread::id destroyed_on;
  struct Witness {
    explicit Witness(std::thread::id* w) : where(w) {}
    Witness(const Witness&) = delete;
    ~Witness() { *where = std::this_thread::get_id(); }
    std::thread::id* where;
  };
  std::thread worker([&] {
    auto witness = std::make_shared<Witness>(&destroyed_on);
    app.post_to_main([&ran, witness] { ran = true; });
    witness.reset();
  });
  const auto worker_id = worker.get_id();
  worker.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(destroyed_on, worker_id);
}

TEST(AppHandle, TestHandleRecordsEventsAndRestartsAndRunsPostedWorkInline) {
  TempDir dir;
  auto app = app::App::for_tests(dir.path);
  app->emit("deep-link://new-url", nlohmann::json::array({"tarvelin://dashboard"}));
  app->restart();
  bool ran = false;
  app->post_to_main([&] { ran = true; });
  EXPECT_TRUE(ran);
  ASSERT_EQ(app->emitted_events().size(), 1u);
  EXPECT_EQ(app->emitted_events()[0].name, "deep-link://new-url");
  EXPECT_EQ(app->restart_requests(), 1);
  EXPECT_EQ(app->data_dir().value(), dir.path);
  EXPECT_FALSE(app->downloads_dir().has_value());
}

TEST(CrashReporter, OnlyAValidEndpointTurnsReportingOn) {
  struct Case {
    const char* dsn;
    bool valid;
    const char* url;
  } cases[] = {
      {"https://abc123@o1.ingest.sentry.io/42", true, "https://o1.ingest.sentry.io/api/42/envelope/"},
      {"https://abc:secret@host.example:8443/sub/path/7", true, "https://host.example:8443/sub/path/api/7/envelope/"},
      {"http://k@127.0.0.1:9000/1", true, "http://127.0.0.1:9000/api/1/envelope/"},
      {"", false, ""},
      {"not a dsn", false, ""},
      {"https://o1.ingest.sentry.io/42", false, ""},       // no public key
      {"https://abc@o1.ingest.sentry.io/", false, ""},     // no project
      {"https://abc@o1.ingest.sentry.io/x1", false, ""},   // project must be numeric
      {"ftp://abc@host/1", false, ""},
  };
  for (const auto& c : cases) {
    auto dsn = app::crash::parse_dsn(c.dsn);
    EXPECT_EQ(dsn.has_value(), c.valid) << c.dsn;
    if (dsn) EXPECT_EQ(dsn->envelope_url(), c.url) << c.dsn;
  }
  EXPECT_NE(app::crash::parse_dsn("https://abc123@h.example/42")->auth_header().find("sentry_key=abc123"),
            std::string::npos);
}

TEST(CrashReporter, EventCarriesReleaseEnvironmentAndNoPersonalData) {
  app::crash::Options options;
  options.release = "tarvelin@2.4.3";
  auto event = app::crash::make_event(options, "fatal", "boom", {{{"message", "step"}}});
  EXPECT_EQ(event["release"], "tarvelin@2.4.3");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["exception"]["values"][0]["value"], "boom");
  EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
  EXPECT_FALSE(event.contains("user"));
  EXPECT_FALSE(event.contains("server_name"));
  EXPECT_TRUE(event["contexts"].contains("os"));

  auto dsn = app::crash::parse_dsn("https://k@h.example/3");
  auto envelope = app::crash::make_envelope(*dsn, event);
  auto first = envelope.find('\n'), second = envelope.find('\n', first + 1);
  auto header = nlohmann::json::parse(envelope.substr(0, first));
  auto item = nlohmann::json::parse(envelope.substr(first + 1, second - first - 1));
  EXPECT_EQ(header["event_id"], event["event_id"]);
  EXPECT_EQ(item["type"], "event");
  EXPECT_EQ(item["length"].get<std::size_t>(), envelope.size() - second - 2);
  EXPECT_EQ(nlohmann::json::parse(envelope.substr(second + 1)), event);
}

TEST(CrashReporter, SignalRecordsLeftOnDiskBecomeEventsOnceAndCutRecordsAreDropped) {
  TempDir dir;
  app::crash::write_pending_record(dir.path, 11, {0x1000, 0x2000});
  {
    std::ofstream cut(dir.path / "pending-1.crash");
    cut << "signal 6\nframe 10\n";  // the process died while writing
  }
  app::crash::Options options;
  options.release = "tarvelin@2.4.3";
  auto events = app::crash::take_pending(dir.path, options);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["exception"]["values"][0]["mechanism"]["meta"]["signal"]["number"], 11);
  auto frames = events[0]["exception"]["values"][0]["stacktrace"]["frames"];
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]["instruction_addr"], "0x2000");  // outermost first
  EXPECT_TRUE(app::crash::take_pending(dir.path, options).empty());
}

TEST(CrashReporter, RecordsLiveInAFolderOfTheirOwnClosedToOthers) {
  TempDir dir;
  app::crash::Options options;
  const auto mode = [](const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; };

  // Made where missing (with its parent, the data directory), mode 0700 whatever the umask.
  const auto folder = dir.path / "data" / "crashes";
  const mode_t umask_before = ::umask(0);
  app::crash::write_pending_record(folder, 11, {0x10});
  ::umask(umask_before);
  EXPECT_EQ(mode(folder), fs::perms::owner_all);
  EXPECT_EQ(app::crash::take_pending(folder, options).size(), 1u);

  // A folder of this user left open to others is closed before a record is read from it.
  fs::permissions(folder, fs::perms::all);
  app::crash::write_pending_record(folder, 6, {0x20});
  EXPECT_EQ(mode(folder), fs::perms::owner_all);
  EXPECT_EQ(app::crash::take_pending(folder, options).size(), 1u);

  // A link in the folder's place is not followed: nothing is written or read through it.
  const auto elsewhere = dir.path / "elsewhere";
  fs::create_directory(elsewhere);
  app::crash::write_pending_record(elsewhere, 11, {0x30});
  const auto link = dir.path / "linked";
  fs::create_directory_symlink(elsewhere, link);
  EXPECT_TRUE(app::crash::take_pending(link, options).empty());
  app::crash::write_pending_record(link, 11, {0x40});
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator{}), 1);

  // A plain file in its place: no records, and no failure.
  std::ofstream(dir.path / "plain") << "x";
  app::crash::write_pending_record(dir.path / "plain", 11, {0x50});
  EXPECT_TRUE(app::crash::take_pending(dir.path / "plain", options).empty());

  // Someone else's folder is not ours to read (only root can hand a folder to another user).
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(elsewhere.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(app::crash::take_pending(elsewhere, options).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator{}), 1);
  }
}

TEST(CrashReporter, OnlyOurOwnRecordFilesAreSentAndRemoved) {
  TempDir dir;
  const auto folder = dir.path / "crashes";
  app::crash::write_pending_record(folder, 11, {0x1000});
  const std::string record = "signal 7\nframe 1\nend\n";
  std::ofstream(dir.path / "outside.crash") << record;
  fs::create_symlink(dir.path / "outside.crash", folder / "pending-2.crash");  // a planted link
  std::ofstream(folder / "notes.crash") << record;                             // not a record's name
  std::ofstream(folder / "pending-3.crash") << std::string(100 * 1024, 'x');   // larger than any record
  fs::create_directory(folder / "pending-4.crash");

  app::crash::Options options;
  auto events = app::crash::take_pending(folder, options);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["exception"]["values"][0]["mechanism"]["meta"]["signal"]["number"], 11);
  // What is not ours stays where it is, and the link's target is untouched.
  EXPECT_TRUE(fs::is_symlink(folder / "pending-2.crash"));
  EXPECT_TRUE(fs::exists(folder / "notes.crash"));
  EXPECT_TRUE(fs::exists(dir.path / "outside.crash"));
  if (::geteuid() == 0) {
    std::ofstream(folder / "pending-5.crash") << record;
    ASSERT_EQ(::chown((folder / "pending-5.crash").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(app::crash::take_pending(folder, options).empty());
  }
}

TEST(CrashReporter, AFatalSignalLeavesARecordTheNextStartSends) {
  TempDir dir;
  const auto folder = dir.path / "data" / "crashes";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);  // the crash is the test's; leave no core file behind
    app::crash::Options options;
    options.dsn = "http://k@127.0.0.1:9/1";
    options.pending_dir = folder;
    auto guard = app::crash::init(options);
    ::raise(SIGSEGV);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_EQ(fs::symlink_status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  std::vector<fs::path> files(fs::directory_iterator(folder), fs::directory_iterator{});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::symlink_status(files[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto events = app::crash::take_pending(folder, {});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["exception"]["values"][0]["mechanism"]["meta"]["signal"]["number"], SIGSEGV);
  EXPECT_FALSE(events[0]["exception"]["values"][0]["stacktrace"]["frames"].empty());
}
