#pragma once
// The host's own notices over the page: a box with a text and an "Închide" button, beside the
// interface's own root (which the router never replaces), until the user closes it.
#include "shell/window.hpp"

namespace tarvelin::shell {

// At the top: the page was loaded again after its web content process ended.
void show_recovery_notice(Window* w);

// At the bottom of every page: the data folder cannot be written, and where it is. It stays
// (the user may close it) until the folder is mended and the application started again.
void show_data_folder_notice(Window* w);

}  // namespace tarvelin::shell
