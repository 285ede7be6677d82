#pragma once
// The addresses that started the application (tarvelin://… on the command line), offered to the
// page until one of its listeners takes them.
#include "shell/window.hpp"

namespace tarvelin::shell {

// A g_timeout_add callback of the window `data` (a Window*), every 200 ms while
// Window::start_urls holds addresses: the page's event sink answers how many of its listeners
// received the event, and only an answer above 0 ends the offers. A document that has not
// subscribed yet (the start route, or a page whose listen call crossed its own load) answers 0
// and is asked again, so the address is neither lost to a page that was going away nor handed
// out twice.
gboolean offer_start_urls(gpointer data);

}  // namespace tarvelin::shell
