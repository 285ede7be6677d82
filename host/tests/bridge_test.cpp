/*
 * Drives a Bridge through handle and dispatch_command and checks what comes back. A call to handle
 * needs the right key and a permitted origin and command; after that a payload nested too deeply
 * is refused, and otherwise the command's body runs. A task's body runs on a worker thread, and
 * its answer travels through the App's post hook into MainLoop, where the test thread runs it.
 * Tests that expect such an answer must therefore pump loop_, through call or run_until.
 * FakeFacilities records requests for dialogs, links and restarts and answers on the spot.
 */
#include "app/app.hpp"
#include "bridge/args.hpp"
#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvelin::bridge {
namespace {

using nlohmann::json;

// The bridge is built with this key and handle has to be given the same one. The key test derives
// its near misses from it, one character short and one too long.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
// An origin that passes the check. The refusal test changes its URL or its window name to get
// origins that do not.
const CallOrigin kMainPage{"tarvelin-app://localhost/dashboard", "main", ""};

// Calls Done before returning, so a dialog needs no user. The recorded requests let a test prove
// that a refused call never got this far.
struct FakeFacilities : Facilities {
  std::vector<MessageDialog> dialogs;
  std::vector<std::string> opened;
  int restarts = 0;
  std::vector<std::pair<std::string, std::uint32_t>> listens, unlistens;
  std::string dialog_answer = "Ok";

  void message_dialog(const MessageDialog& d, Done done) override {
    dialogs.push_back(d);
    done(Json(dialog_answer));
  }
  void open_external(const std::string& target, Done done) override {
    opened.push_back(target);
    done(Json(nullptr));
  }
  std::vector<PathChooser> choosers;
  void choose_path(const PathChooser& c, Done done) override {
    choosers.push_back(c);
    // A folder request gets a path and a file request gets null, so one fake covers both a choice
    // and a closed dialog.
    done(c.directory ? Json("/media/stick/copii") : Json(nullptr));
  }
  void restart() override { ++restarts; }
  void listen(const std::string& e, std::uint32_t id) override { listens.emplace_back(e, id); }
  void unlisten(const std::string& e, std::uint32_t id) override { unlistens.emplace_back(e, id); }
};

// A stand-in for the GTK main loop: posted work waits until the test thread runs it.
struct MainLoop {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;

  // The lock is released before the notify, so the woken thread does not run straight into a held
  // mutex.
  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(work));
    }
    wake.notify_all();
  }
  // Runs posted work until `done` holds (or a few seconds pass).
  template <class Pred>
  bool run_until(Pred done) {
    // One deadline covers the whole run, however many pieces of work arrive in between.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested before waiting, so a call that was already answered returns without
    // needing any posted work.
    while (!done()) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex);
        // The predicate covers spurious wakeups and work queued before the wait began. False means
        // that the deadline passed with the queue still empty.
        if (!wake.wait_until(lock, deadline, [&] { return !queue.empty(); })) return false;
        work = std::move(queue.front());
        queue.pop_front();
      }
      // Runs outside the lock, because work may itself call post, which takes the same
      // non-recursive mutex.
      work();
    }
    return true;
  }
};

// The preset text makes an unanswered call visible in a failed comparison, and the counter reveals
// a call answered twice.
struct Answer {
  int calls = 0;
  std::string answer = "<no answer>";
  std::thread::id thread;
  std::string text() const { return answer; }
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run side by side out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("bridge-test-" + std::to_string(::getpid()));
    app_ = app::App::for_tests(dir_);
    // The third hook sends work posted through the App into loop_; without it a task's answer
    // would not reach the queue that run_until empties.
    app_->set_hooks({{}, {}, [this](std::function<void()> w) { loop_.post(std::move(w)); }});
  }

  std::unique_ptr<Bridge> make(std::vector<Command> table) {
    // The table goes through build_command_table, which drops unknown names and sets how a command
    // is answered. That is why the tests borrow real command names for their made-up bodies. The 2
    // is the number of threads kept warm.
    return std::make_unique<Bridge>(*app_, facilities_, build_command_table(std::move(table)), kKey, 2);
  }

  // The reply holds a reference, so the Answer must outlive it.
  Reply into(Answer& a) {
    return [&a](std::expected<Json, std::string> v) {
      ++a.calls;
      // The value is dumped as JSON, so the string OK reads ok:"OK" with its quotes and a null
      // reads ok:null. Error texts are added bare.
      a.answer = v ? "ok:" + v->dump() : "err:" + v.error();
      a.thread = std::this_thread::get_id();
    };
  }

  // Sends one command with the right key and pumps the loop until it is answered. After a timeout
  // the result is "<no answer>", which fails the caller's comparison.
  std::string call(Bridge& b, const std::string& cmd, json payload = json::object(),
                   const CallOrigin& origin = kMainPage) {
    Answer a;
    b.handle(origin, cmd, Payload{std::move(payload)}, kKey, into(a));
    loop_.run_until([&] { return a.calls > 0; });
    EXPECT_LE(a.calls, 1);
    return a.text();
  }

  std::filesystem::path dir_;
  std::unique_ptr<app::App> app_;
  FakeFacilities facilities_;
  MainLoop loop_;
};

CommandBody reads_file_path(std::atomic<int>* runs = nullptr) {
  return [runs](const Payload& p, app::App&) -> CommandResult {
    // Counted before the argument is read, so a run that then fails still counts. The counter is
    // atomic because the body runs on a worker.
    if (runs) ++*runs;
    auto path = read_text(p, "open_document", "filePath");
    if (!path) return std::unexpected(path.error());
    return Json(nullptr);
  };
}

TEST_F(BridgeTest, WrongOrMissingInvokeKeyGetsNoAnswerAndTheLineHidesTheKey) {
  std::atomic<int> runs = 0;
  auto b = make({{"open_document", Answered::Task, reads_file_path(&runs)}});
  // An empty key, a wrong one, the key without its first character and the key with one added: a
  // partial match must not pass.
  for (std::string key : {std::string(""), std::string("nope"), std::string(kKey).substr(1), std::string(kKey) + "0"}) {
    Answer a;
    ::testing::internal::CaptureStderr();
    b->handle(kMainPage, "open_document", Payload{json{{"filePath", "/x"}}}, key, into(a));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.calls, 0) << key;
    // One line per refusal, containing neither the whole key nor its first eight characters.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.find(kKey), std::string::npos) << err;
    EXPECT_EQ(err.find(std::string(kKey).substr(0, 8)), std::string::npos) << err;
  }
  b.reset();  // joins the workers: nothing was started
  // Checked after the reset, because a worker still running could raise the count later.
  EXPECT_EQ(runs, 0);
}

// Permission is checked before the command is looked up: health_check has a body here and is still
// refused, while the permitted open_document, which has none, is reported as not found.
TEST_F(BridgeTest, RefusalTextsInTheOrderOfTheChecks) {
  std::atomic<int> diagnostics_runs = 0;
  auto b = make({
      {"health_check", Answered::AtOnce,
       [&](const Payload&, app::App&) -> CommandResult {
         ++diagnostics_runs;
         return Json("OK");
       }},
  });
  const CallOrigin remote{"https://example.com/", "main", ""};
  const CallOrigin other_window{"tarvelin-app://localhost/index.html", "second", ""};
  // Begins with the same characters as the app's host but goes on, so a plain prefix comparison
  // would let it through.
  const CallOrigin lookalike{"tarvelin-app://localhost.evil/index.html", "main", ""};
  struct Row {
    std::string cmd;
    CallOrigin origin;
    std::string expected;
  };
  // Past the permission check, an unknown plugin is named as a plugin, while an unknown command of
  // a known plugin is named without its plugin: plugin:window|title gives "Command title not
  // found".
  const Row rows[] = {
      {"health_check", kMainPage, "err:Command health_check not allowed by ACL"},
      {"get_performance_metrics", kMainPage, "err:Command get_performance_metrics not allowed by ACL"},
      {"plugin:window|set_title", kMainPage, "err:Command plugin:window|set_title not allowed by ACL"},
      {"plugin:event|listen", remote, "err:Command plugin:event|listen not allowed by ACL"},
      {"plugin:event|listen", lookalike, "err:Command plugin:event|listen not allowed by ACL"},
      {"plugin:event|listen", other_window, "err:Command plugin:event|listen not allowed by ACL"},
      {"plugin:sql|load", kMainPage, "err:plugin sql not found"},
      {"plugin:window|title", kMainPage, "err:Command title not found"},
      {"plugin:deep-link|get_current", kMainPage, "err:Command get_current not found"},
      {"plugin:shell|execute", kMainPage, "err:Command execute not found"},
      {"open_document", kMainPage, "err:Command open_document not found"},  // granted, no body
      {"plugin:app|version", kMainPage, "ok:\"2.4.3\""},
  };
  for (const auto& row : rows) EXPECT_EQ(call(*b, row.cmd, json::object(), row.origin), row.expected) << row.cmd;
  EXPECT_EQ(diagnostics_runs, 0);
}

// The body's error text arrives as it stands, with no wrapper around it.
TEST_F(BridgeTest, TaskArgumentFailureReachesThePageAsThePlainText) {
  auto b = make({{"open_document", Answered::Task, reads_file_path()}});
  EXPECT_EQ(call(*b, "open_document", json::object()),
            "err:invalid args `filePath` for command `open_document`: command open_document missing required key filePath");
  EXPECT_EQ(call(*b, "open_document", json{{"filePath", nullptr}}),
            "err:invalid args `filePath` for command `open_document`: invalid type: null, expected a string");
  EXPECT_EQ(call(*b, "open_document", json{{"filePath", "/a.pdf"}}), "ok:null");
}

TEST_F(BridgeTest, TasksRunOnWorkersAndAnswerOnTheMainLoop) {
  std::thread::id body_thread;
  auto b = make({{"download_document", Answered::Task, [&](const Payload&, app::App&) -> CommandResult {
                    body_thread = std::this_thread::get_id();
                    return Json("/home/u/Downloads/a.pdf");
                  }}});
  Answer a;
  b->handle(kMainPage, "download_document", Payload{json::object()}, kKey, into(a));
  EXPECT_EQ(a.calls, 0);  // handled returns at once; the answer comes through the main loop
  ASSERT_TRUE(loop_.run_until([&] { return a.calls > 0; }));
  EXPECT_EQ(a.text(), "ok:\"/home/u/Downloads/a.pdf\"");
  EXPECT_EQ(a.thread, std::this_thread::get_id());
  // body_thread needs no lock of its own: the worker writes it before its answer passes through
  // MainLoop's mutex, and the test reads it after that answer has run.
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

TEST_F(BridgeTest, TwoTasksInFlightAnswerInTheOrderTheyFinish) {
  // The first call's body waits until the second call has been answered on the main loop.
  std::promise<void> second_answered;
  // A shared future, since both bodies refer to it and a plain future allows just one get.
  auto second_seen = second_answered.get_future().share();
  auto b = make({{"generate_document_pdf", Answered::Task, [&](const Payload& p, app::App&) -> CommandResult {
                    const auto n = p.json()->at("n").get<int>();
                    // The limit turns a bridge that runs tasks one after the other into a failed
                    // answer, recorded as -1, instead of a test that hangs.
                    if (n == 1 && second_seen.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                      return std::unexpected(std::string("second call never answered"));
                    }
                    return Json(n);
                  }}});
  std::vector<int> order;
  auto record = [&](std::expected<Json, std::string> v) {
    order.push_back(v ? v->get<int>() : -1);
    // Fires while the second answer runs on the main loop, so the first body cannot finish earlier
    // and the order 2, 1 is forced.
    if (v && *v == 2) second_answered.set_value();
  };
  b->handle(kMainPage, "generate_document_pdf", Payload{json{{"n", 1}}}, kKey, record);
  b->handle(kMainPage, "generate_document_pdf", Payload{json{{"n", 2}}}, kKey, record);
  ASSERT_TRUE(loop_.run_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST_F(BridgeTest, SlowTasksBeyondTheWarmThreadsNeverHoldUpAQuickCommand) {
  // Eight conversions that hang, on a bridge that keeps two threads warm.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> slow_started = 0;
  auto b = make({
      {"generate_pdf_from_html", Answered::Task,
       [&](const Payload&, app::App&) -> CommandResult {
         ++slow_started;
         // Holds its thread until the test lets go. With eight of these and two warm threads, the
         // quick command gets through just if further threads are started.
         released.wait();
         return Json("slow");
       }},
      {"list_template_files", Answered::Task, [](const Payload&, app::App&) -> CommandResult { return Json("quick"); }},
  });
  int slow_answers = 0;
  for (int i = 0; i < 8; ++i) {
    b->handle(kMainPage, "generate_pdf_from_html", Payload{json::object()}, kKey,
              [&](std::expected<Json, std::string>) { ++slow_answers; });
  }
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(call(*b, "list_template_files"), "ok:\"quick\"");
  // The slow bodies are still held here, so a queued quick command could not finish within the
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  // All eight run at once: none of them waits for a free thread either.
  for (int i = 0; i < 200 && slow_started < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(slow_started.load(), 8);
  // A plain int is enough, because replies run on the test thread while it pumps the loop.
  EXPECT_EQ(slow_answers, 0);
  // Has to come before the bridge is destroyed, since its destruction joins the workers and they
  // are waiting for this.
  release.set_value();
  ASSERT_TRUE(loop_.run_until([&] { return slow_answers == 8; }));
}

// An exception's what() becomes the error text. The bytes ff fe are not valid UTF-8, so the JSON
// library refuses to write that result out, and this too has to reach the caller as an error.
TEST_F(BridgeTest, ThrowingBodyAndUnwritableResultBecomeFailureTexts) {
  auto b = make({
      {"open_document", Answered::Task, [](const Payload&, app::App&) -> CommandResult { throw std::runtime_error("boom"); }},
      {"download_document", Answered::Task,
       [](const Payload&, app::App&) -> CommandResult { return Json(std::string("\xff\xfe")); }},
  });
  EXPECT_EQ(call(*b, "open_document"), "err:boom");
  const std::string bad = call(*b, "download_document");
  // Matched loosely because the rest of the wording belongs to the JSON library.
  EXPECT_TRUE(bad.starts_with("err:") && bad.find("UTF-8") != std::string::npos) << bad;
}

// dispatch_command takes no key and no origin, so health_check runs here although handle refuses
// it to the page. The return value tells whether the name was found; if not, the reply is left
// uncalled.
TEST_F(BridgeTest, DispatchLooksNamesUpExactlyAndAnswersDiagnosticsAtOnce) {
  auto b = make(diagnostics_commands());
  struct Row {
    std::string name;
    bool handled;
  };
  const Row rows[] = {{"health_check", true}, {"Health_check", false}, {"health", false}, {"", false},
                      {"health_check ", false}};
  for (const auto& row : rows) {
    Answer a;
    const bool handled = b->dispatch_command(row.name, Payload{std::string("raw bytes")}, into(a));
    EXPECT_EQ(handled, row.handled) << row.name;
    EXPECT_EQ(a.calls, row.handled ? 1 : 0) << row.name;  // answered before dispatch returns
    if (row.handled) {
      EXPECT_EQ(a.text(), "ok:\"OK\"");
    }
  }
}

TEST_F(BridgeTest, EventListenAndUnlisten) {
  auto b = make({});
  const std::string first = call(*b, "plugin:event|listen", json{{"event", "deep-link://new-url"}, {"target", {{"kind", "Any"}}}, {"handler", 3}});
  ASSERT_TRUE(first.starts_with("ok:")) << first;
  // Skips the three characters of "ok:", so "ok:7" would give 7.
  const auto id = std::stoul(first.substr(3));
  EXPECT_TRUE(b->has_listener("deep-link://new-url"));
  EXPECT_EQ(call(*b, "plugin:event|listen", json{{"event", "bad name!"}}),
            "err:invalid args `event` for command `listen`: Event name must include only alphanumeric characters, "
            "`-`, `/`, `:` and `_`.");
  EXPECT_EQ(call(*b, "plugin:event|listen", json::object()),
            "err:invalid args `event` for command `listen`: command listen missing required key event");
  EXPECT_EQ(call(*b, "plugin:event|unlisten", json{{"event", "deep-link://new-url"}, {"eventId", -1}}),
            "err:invalid args `eventId` for command `unlisten`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(call(*b, "plugin:event|unlisten", json{{"event", "deep-link://new-url"}, {"eventId", id}}), "ok:null");
  EXPECT_FALSE(b->has_listener("deep-link://new-url"));
  // Three listen calls were made, but the two with a bad or missing event name stop at the
  // argument check. The unlisten with id -1 is likewise not passed on.
  ASSERT_EQ(facilities_.listens.size(), 1u);
  ASSERT_EQ(facilities_.unlistens.size(), 1u);
  EXPECT_EQ(facilities_.unlistens[0].second, id);
}

TEST_F(BridgeTest, DialogOpenAsksTheChooserForAFolderOrOneFile) {
  auto b = make({});
  EXPECT_EQ(call(*b, "plugin:dialog|open", json{{"directory", true}, {"title", "Dosarul copiilor"}}),
            "ok:\"/media/stick/copii\"");
  EXPECT_EQ(call(*b, "plugin:dialog|open", json::object()), "ok:null");  // a file chooser the user closed
  ASSERT_EQ(facilities_.choosers.size(), 2u);
  EXPECT_TRUE(facilities_.choosers[0].directory);
  EXPECT_EQ(facilities_.choosers[0].title, "Dosarul copiilor");
  EXPECT_FALSE(facilities_.choosers[1].directory);
  EXPECT_EQ(call(*b, "plugin:dialog|open", json{{"multiple", true}}), "err:Choosing several paths at once is not allowed");
  EXPECT_EQ(call(*b, "plugin:dialog|open", json{{"directory", "da"}}),
            "err:invalid args `directory` for command `open`: invalid type: expected a boolean");
  // Unchanged from before: asking for several paths and giving a directory flag that is not a
  // boolean both fail before a chooser is shown.
  EXPECT_EQ(facilities_.choosers.size(), 2u);
}

TEST_F(BridgeTest, DialogMessageAndRestartReachTheFacilities) {
  auto b = make({});
  EXPECT_EQ(call(*b, "plugin:dialog|message", json{{"message", "Sigur?"}, {"buttons", "OkCancel"}, {"kind", "warning"}}),
            "ok:\"Ok\"");
  EXPECT_EQ(call(*b, "plugin:dialog|message", json{{"message", "Salvat"}}), "ok:\"Ok\"");
  ASSERT_EQ(facilities_.dialogs.size(), 2u);
  EXPECT_TRUE(facilities_.dialogs[0].ok_cancel);
  EXPECT_EQ(facilities_.dialogs[0].kind, "warning");
  // The second message gave just its text, so these are the defaults: one button, kind info and no
  // title.
  EXPECT_FALSE(facilities_.dialogs[1].ok_cancel);
  EXPECT_EQ(facilities_.dialogs[1].kind, "info");
  EXPECT_FALSE(facilities_.dialogs[1].title.has_value());
  EXPECT_EQ(call(*b, "plugin:dialog|message", json{{"message", "x"}, {"buttons", "YesNo"}}),
            "err:invalid args `buttons` for command `message`: unknown variant `YesNo`, expected `Ok` or `OkCancel`");
  EXPECT_EQ(call(*b, "plugin:dialog|message", json{{"message", "x"}, {"kind", "fatal"}}),
            "err:invalid args `kind` for command `message`: unknown variant `fatal`, expected one of `info`, "
            "`warning`, `error`");
  // The two unknown variants were refused before a dialog was shown.
  EXPECT_EQ(facilities_.dialogs.size(), 2u);
  EXPECT_EQ(call(*b, "plugin:process|restart"), "ok:null");
  EXPECT_EQ(facilities_.restarts, 1);
}

TEST_F(BridgeTest, ShellOpenChecksTheDefaultPatternFirst) {
  auto b = make({});
  const std::string refused =
      "err:Scoped command argument at position 0 was found, but failed regex validation "
      "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";
  struct Row {
    std::string target;
    bool opens;
  };
  const Row rows[] = {
      {"https://tarvelin.ro/ajutor", true}, {"http://a.b", true},     {"mailto:ana@example.com", true},
      {"tel:0712345678", true},             {"https://", false},       {"https://a", false},
      {"https://ab", true},                 {"https:// a.ro", false},  {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},       {"HTTPS://a.ro", false},   {"ftp://a.ro", false},
      {"https://a\n", false},               {"https://ăa.ro", true},   {"", false},
  };
  for (const auto& row : rows) {
    // Emptied for each row, so the count below belongs to this target alone.
    facilities_.opened.clear();
    const std::string got = call(*b, "plugin:shell|open", json{{"path", row.target}});
    EXPECT_EQ(got, row.opens ? "ok:null" : refused) << row.target;
    EXPECT_EQ(facilities_.opened.size(), row.opens ? 1u : 0u) << row.target;
  }
  EXPECT_EQ(call(*b, "plugin:shell|open", json{{"path", "https://a.ro"}, {"with", "/bin/sh"}}),
            "err:Opening with a chosen program is not allowed");
}

TEST(PayloadDepth, ArgumentsAreBoundedBeforeAnyValueIsBuilt) {
  // The outer object is one level and the arrays make up the rest: nested(64) is the object around
  // 63 arrays, the deepest that is accepted.
  auto nested = [](int levels) { return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}"; };
  struct Case {
    std::string text;
    bool refused;
    json value;  // when not refused
  } cases[] = {
      {nested(64), false, json::parse(nested(64))},
      {nested(65), true, nullptr},
      {"{\"a\":" + std::string(80000, '[') + std::string(80000, ']') + "}", true, nullptr},
      {"{\"a\":\"[[[[[[[[\"}", false, json{{"a", "[[[[[[[["}}},  // brackets inside a string
      {"{\"a\":[1,", false, nullptr},                                // not JSON: null, as before
  };
  for (const auto& c : cases) {
    auto p = payload_from_json(c.text);
    EXPECT_EQ(!p.refusal.empty(), c.refused) << c.text.substr(0, 40);
    // A refused payload still holds a JSON value, so refusal, not a null pointer, is what tells it
    // apart.
    ASSERT_NE(p.json(), nullptr);
    if (!c.refused) EXPECT_EQ(*p.json(), c.value) << c.text.substr(0, 40);
    if (c.refused) EXPECT_EQ(p.refusal, "the arguments are nested deeper than 64 levels");
  }
}

TEST_F(BridgeTest, TooDeepArgumentsAreRefusedAfterTheChecksAndNeverReachTheCommand) {
  std::atomic<int> runs = 0;
  auto b = make({{"open_document", Answered::Task, reads_file_path(&runs)}});
  Answer a;
  b->handle(kMainPage, "open_document",
            payload_from_json("{\"filePath\":" + std::string(5000, '[') + std::string(5000, ']') + "}"), kKey, into(a));
  loop_.run_until([&] { return a.calls > 0; });
  EXPECT_EQ(a.text(), "err:invalid args for command `open_document`: the arguments are nested deeper than 64 levels");
  // A command the page may not call is refused as such first.
  Answer b2;
  b->handle(kMainPage, "get_performance_metrics", payload_from_json(std::string(100, '[') + std::string(100, ']')), kKey,
            into(b2));
  loop_.run_until([&] { return b2.calls > 0; });
  EXPECT_EQ(b2.text(), "err:Command get_performance_metrics not allowed by ACL");
  // The body counts its run before it reads anything, so zero shows that it never started.
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace tarvelin::bridge
