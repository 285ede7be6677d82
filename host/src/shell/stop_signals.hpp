#pragma once
// A stop asked of the process (log-out, shut-down, Ctrl+C, a closed terminal: SIGTERM, SIGINT,
// SIGHUP) closes the window, as the user closing it does, or the start-up failure's message
// while that is shown.
#include <gtk/gtk.h>

namespace tarvelin::shell {

struct Window;

// From now on a stop signal closes `w`'s window (the signals are watched from the first call).
void stop_signals_close(Window* w);
// While `dialog` is shown a stop signal answers it with GTK_RESPONSE_CLOSE instead (null: no
// dialog any more).
void stop_signals_answer(GtkDialog* dialog);
// The signals are no longer watched.
void remove_stop_signals();

}  // namespace tarvelin::shell
