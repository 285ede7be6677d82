#pragma once
// The interface's own address: assets::kScheme ("tarvelin-app://localhost/..."), served from the
// embedded asset table with the content-security policy, registered as secure and CORS-enabled.
#include "shell/window.hpp"

namespace tarvelin::shell {

// Registers the scheme in the window's web context; its requests are answered from
// Window::context.
void register_asset_scheme(Window& w);

}  // namespace tarvelin::shell
