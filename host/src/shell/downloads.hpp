#pragma once
// Downloads of the page.
//
// A file the page downloads (a CSV export, a PDF made in the page) goes to the user's Downloads
// folder under a name no other file has there; the page hears where it went ("download://finished"
// {name, path}) or that it failed ("download://failed" {name}, the reason only in the log).
#include "shell/window.hpp"

namespace tarvelin::shell {

// Every download the window's web context starts from now on is handled as above.
void watch_downloads(Window& w);

}  // namespace tarvelin::shell
