#pragma once
// The window side on Linux: GTK 3 + WebKitGTK 4.1.
//
// - One GtkWindow "main" with one WebKitWebView, built from the configuration's window record.
// - The interface is served from the embedded asset table under the custom scheme
//   assets::kScheme ("tarvelin-app://localhost/..."), registered as secure and CORS-enabled.
// - Website data (localStorage, IndexedDB, cookies) lives under <data dir>/webview, its cache
//   under <data dir>/webview-cache, so a session survives a restart.
// - The command bridge: script message handler "tarvelin" WITH REPLY. The page posts
//   {cmd, payload, key}; the reply is always an envelope {ok:true, value} or {ok:false, error}.
//   A call the bridge never answers (wrong key) gets no reply at all: the promise stays pending.
// - Start scripts (top frame, document start, local pages only): window.__TARVELIN_INVOKE_KEY__,
//   the dialog facility's alert/confirm, the shell facility's "_blank" links.
// - Events to the page: window.__TARVELIN_EVENT__(name, payload) called through
//   webkit_web_view_call_async_javascript_function; the name arrives as a string and the payload
//   as the parsed JSON value (it travels as a JSON text argument and is parsed in the page,
//   never pasted into script).
// - Developer tools only in debug builds. --automation allows WebKitWebDriver to drive the view.
// - The web process sandbox (bubblewrap) is enabled when it can work: not as root and when
//   `bwrap` can create a namespace here (containers often forbid it). Otherwise WebKit runs
//   without it, and one line on standard error says so.
#include "app/run.hpp"

#include <memory>
#include <string>

namespace tarvelin::shell {

std::unique_ptr<app::Shell> make_gtk_shell();

// The start scripts (exposed for the scripted window checks).
std::string invoke_key_script(const std::string& key);
std::string dialog_start_script();
std::string open_links_start_script();

}  // namespace tarvelin::shell
