#pragma once
// The one window's state, shared by the parts of the shell that answer its signals.
#include "app/run.hpp"
#include "shell/call_sink.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin::shell {

struct Window {
  app::App* app = nullptr;
  const app::Context* context = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::unique_ptr<CallSink> sink;
  bool automation = false;
  bool closed = false;
  std::vector<std::string> start_urls;  // deep-link addresses given on the command line
  std::vector<std::string> restart_args;  // what a restart passes on (LaunchArguments::kept)
  guint deep_link_source = 0;
  bool start_urls_in_flight = false;  // an offer is with the page, its answer not yet back
  int exit_status = 0;
  // The last time the page was loaded again after its web content process ended, and whether
  // the load under way is that one (its end shows the notice).
  std::optional<std::chrono::steady_clock::time_point> last_recovery;
  bool recovery_load = false;
  // The data folder exists but cannot be written: the view keeps its data in memory, and every
  // page says so (see show_data_folder_notice).
  std::optional<std::string> data_folder_notice;
};

}  // namespace tarvelin::shell
