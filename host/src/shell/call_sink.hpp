#pragma once
// Where the page's calls go: the command bridge, or a stand-in while the bridge is not linked
// (the key is checked, and every call is refused as unknown).
#include "app/app.hpp"
#include "bridge/payload.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tarvelin::shell {

// Answers keep the key order the command wrote (records answer in declaration order).
using Envelope = std::expected<nlohmann::ordered_json, std::string>;
using ReplyFn = std::function<void(Envelope)>;

struct CallSink {
  virtual ~CallSink() = default;
  virtual const std::string& invoke_key() const = 0;
  virtual void handle(std::string url, std::string cmd, bridge::Payload payload,
                      std::string key, ReplyFn reply) = 0;
  virtual void forget_listeners() = 0;
  // The window is closing: see bridge::TaskPool::stop.
  virtual bool stop_tasks(std::chrono::milliseconds limit) = 0;
};

// The sink of the window `*window` (its dialogs are shown over it once it exists).
std::unique_ptr<CallSink> make_call_sink(app::App& app, GtkWindow** window);

}  // namespace tarvelin::shell
