/*
 * Builds one of two sinks, chosen at compile time, and hides both behind make_call_sink. In a
 * bridge build the sink passes calls on to the bridge, which turns to the facilities object beside
 * it for dialogs, the system's handler and restarts. In the other build the sink makes its own key
 * and answers calls by itself.
 */
#include "shell/call_sink.hpp"

#ifdef TARVELIN_HAVE_BRIDGE
#include "bridge/bridge.hpp"
#include "platform/platform.hpp"
#include "shell/dialogs.hpp"
#include "shell/path_chooser.hpp"
#endif

#include <sys/random.h>

#include <cstdio>
#include <cstring>

namespace tarvelin::shell {

namespace {

#ifdef TARVELIN_HAVE_BRIDGE

// What the bridge asks of the window: its dialogs, the system's handler, a restart.
class Facilities final : public bridge::Facilities {
 public:
  explicit Facilities(GtkWindow** window, app::App& app) : window_(window), app_(app) {}

  void message_dialog(const bridge::MessageDialog& dialog, Done done) override {
    show_message_dialog(*window_, dialog, std::move(done));
  }

  void choose_path(const bridge::PathChooser& chooser, Done done) override {
    show_path_chooser(*window_, chooser, app_.config().settings, std::move(done));
  }

  // Answers before it returns: JSON null on success, the platform's error text otherwise.
  void open_external(const std::string& target, Done done) override {
    auto opened = platform::open_with_system(target);
    if (opened) done(nlohmann::json(nullptr));
    else done(std::unexpected(opened.error()));
  }

  void restart() override { app_.restart(); }

 private:
  // The address of the window pointer, not the pointer itself, so a sink made before the window
  // still finds it: each dialog reads the current value as it opens.
  GtkWindow** window_;
  app::App& app_;
};

class BridgeSink final : public CallSink {
 public:
  BridgeSink(app::App& app, GtkWindow** window) : facilities_(window, app), bridge_(app, facilities_) {}
  const std::string& invoke_key() const override { return bridge_.invoke_key(); }
  void handle(std::string url, std::string cmd, bridge::Payload payload, std::string key, ReplyFn reply) override {
    bridge::CallOrigin origin{std::move(url), "main", ""};
    bridge_.handle(origin, std::move(cmd), std::move(payload), std::move(key), std::move(reply));
  }
  void forget_listeners() override { bridge_.forget_listeners(); }
  bool stop_tasks(std::chrono::milliseconds limit) override { return bridge_.stop_tasks(limit); }

 private:
  // Declared before bridge_, whose constructor takes it; on destruction bridge_ therefore goes
  // first.
  Facilities facilities_;
  bridge::Bridge bridge_;
};

#else

// Until the bridge is linked: the key is checked, and every call is refused as unknown.
class StandInSink final : public CallSink {
 public:
  StandInSink() {
    unsigned char raw[16];
    if (getrandom(raw, sizeof raw, 0) != sizeof raw) std::memset(raw, 7, sizeof raw);
    static constexpr char digits[] = "0123456789abcdef";
    // High half first, two digits a byte: 0x2f adds "2f", and the 16 bytes make a key of 32
    // characters.
    for (unsigned char c : raw) key_ += digits[c >> 4], key_ += digits[c & 15];
  }
  const std::string& invoke_key() const override { return key_; }
  void handle(std::string, std::string cmd, bridge::Payload, std::string key,
              ReplyFn reply) override {
    // With a wrong key reply is not called, so the refusal shows only on standard error.
    if (key != key_) {
      std::fputs("tarvelin: dropped a call with a wrong invoke key\n", stderr);
      return;
    }
    reply(std::unexpected("Command " + cmd + " not found"));
  }
  void forget_listeners() override {}
  // This sink starts no tasks, so there is nothing to wait for; true lets GtkShell::run take its
  // orderly way out.
  bool stop_tasks(std::chrono::milliseconds) override { return true; }

 private:
  std::string key_;
};

#endif

}  // namespace

std::unique_ptr<CallSink> make_call_sink([[maybe_unused]] app::App& app, [[maybe_unused]] GtkWindow** window) {
#ifdef TARVELIN_HAVE_BRIDGE
  return std::make_unique<BridgeSink>(app, window);
#else
  return std::make_unique<StandInSink>();
#endif
}

}  // namespace tarvelin::shell
