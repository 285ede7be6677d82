#pragma once
// When the web content process ends.
//
// WebKit runs the page in a process of its own. When that process ends without being asked to (a
// crash, the system's memory limit), the view would stay blank: the page the user was on is loaded
// again, with a notice that says so. A second end within kRecoveryInterval of that reload is taken
// as a fault that a reload does not mend, and a plain page with a "Reîncarcă" button is shown
// instead of loading the page in a loop.
#include "shell/window.hpp"

namespace tarvelin::shell {

// "web-process-terminated" of the window `data` (a Window*). The load it starts sets
// Window::recovery_load; its end shows the notice (show_recovery_notice).
gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);

}  // namespace tarvelin::shell
