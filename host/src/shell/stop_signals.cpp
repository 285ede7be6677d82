/*
 * Turns SIGTERM, SIGINT and SIGHUP into main-loop callbacks that act on one shared record: a
 * dialog on show is answered first, otherwise the open window is destroyed.
 */
#include "shell/stop_signals.hpp"

#include "shell/window.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <vector>

namespace tarvelin::shell {

namespace {

struct StopSignals {
  Window* window = nullptr;
  GtkDialog* dialog = nullptr;  // the start-up failure's message, while it is shown
  std::vector<guint> sources;
};
StopSignals stop_signals;

gboolean on_stop_signal(gpointer) {
  if (stop_signals.dialog) {
    gtk_dialog_response(stop_signals.dialog, GTK_RESPONSE_CLOSE);
  } else if (Window* w = stop_signals.window; w && w->window && !w->closed) {
    gtk_widget_destroy(GTK_WIDGET(w->window));
  }
  // The source stays in place, so a later signal acts again and its id stays valid for
  // remove_stop_signals.
  return G_SOURCE_CONTINUE;
}

}  // namespace

void stop_signals_close(Window* w) {
  stop_signals.window = w;
  // A repeated call only swaps the window; without this check each signal would gain a second
  // source.
  if (!stop_signals.sources.empty()) return;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) stop_signals.sources.push_back(g_unix_signal_add(sig, on_stop_signal, nullptr));
}

void stop_signals_answer(GtkDialog* dialog) { stop_signals.dialog = dialog; }

void remove_stop_signals() {
  for (guint id : stop_signals.sources) g_source_remove(id);
  stop_signals.sources.clear();
  stop_signals.window = nullptr;
}

}  // namespace tarvelin::shell
