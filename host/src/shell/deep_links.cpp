/*
 * Hands the start addresses to the page from a timer, one script call at a time, and reads the
 * answer in a callback. Both sides share the Window: the in-flight flag bars overlapping offers,
 * and the source id shows whether the timer still runs.
 */
#include "shell/deep_links.hpp"

#include "shell/page_messages.hpp"

#include <string_view>

namespace tarvelin::shell {

namespace {

constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

void on_start_urls_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  w->start_urls_in_flight = false;
  // A failed call yields no value and counts as not taken, so a later tick offers again.
  bool taken = value && jsc_value_is_number(value) && jsc_value_to_double(value) > 0;
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (taken) {
    w->start_urls.clear();
    if (w->deep_link_source) g_source_remove(w->deep_link_source);
    w->deep_link_source = 0;
  }
}

}  // namespace

gboolean offer_start_urls(gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->closed || w->start_urls.empty() || !w->view) {
    // Cleared because returning G_SOURCE_REMOVE ends the source, and GtkShell::run removes a
    // source whose id is not 0.
    w->deep_link_source = 0;
    return G_SOURCE_REMOVE;
  }
  if (w->start_urls_in_flight) return G_SOURCE_CONTINUE;
  w->start_urls_in_flight = true;
  webkit_web_view_call_async_javascript_function(
      w->view,
      "if (typeof window.__TARVELIN_EVENT__ !== 'function') return 0;"
      "const n = window.__TARVELIN_EVENT__(name, JSON.parse(payload));"
      "return typeof n === 'number' ? n : 0;",
      -1, event_arguments(std::string(kDeepLinkEvent), nlohmann::json(w->start_urls)), nullptr, nullptr, nullptr,
      on_start_urls_answer, w);
  return G_SOURCE_CONTINUE;
}

}  // namespace tarvelin::shell
