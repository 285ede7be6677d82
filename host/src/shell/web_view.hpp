#pragma once
// The window's web view and its WebKit set-up: the website data under the data folder (in memory
// where that cannot be written), the web content's memory bound, the bubblewrap sandbox where it
// can work, the interface's scheme, downloads, the start scripts and the command bridge's message
// handler, developer tools and automation (see shell.hpp).
#include "config/config.hpp"
#include "shell/window.hpp"

#include <expected>
#include <string>

namespace tarvelin::shell {

// Makes w.web_context, w.sink and w.view (a reference the window holds) from the window record
// `cfg`. The view's signals refer to w.window, which the caller makes next.
[[nodiscard]] std::expected<void, std::string> build_web_view(Window& w, const config::WindowConfig& cfg);

}  // namespace tarvelin::shell
