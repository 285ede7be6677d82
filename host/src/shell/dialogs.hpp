#pragma once
// The window's message boxes: the page's alert()/confirm(), and the message of a start-up that
// failed.
#include "bridge/bridge.hpp"

#include <gtk/gtk.h>

#include <string>

namespace tarvelin::shell {

// Shows the page's message over `parent` without blocking the main loop; `done` gets "Ok" or
// "Cancel" (see bridge::Facilities::message_dialog).
void show_message_dialog(GtkWindow* parent, const bridge::MessageDialog& dialog, bridge::Facilities::Done done);

// The setup hook failed: the user hears why (the cause the hook met, and where), on standard error
// and in a message over `window` (null: the window is gone, standard error only), before start-up
// ends. Returns once the message is closed (a stop signal closes it as well).
void tell_start_failure(GtkWindow* window, const std::string& text);

}  // namespace tarvelin::shell
