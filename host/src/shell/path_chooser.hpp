#pragma once
// The folder or file chooser the page opens (the backups' folder, a backup to restore).
#include "bridge/bridge.hpp"
#include "config/config.hpp"

#include <gtk/gtk.h>

namespace tarvelin::shell {

// Shows the system's chooser over `parent` without blocking the main loop; `done` gets the
// absolute path, or null when nothing was chosen. A test host (its settings name
// chooser_test_answer_variable) answers instead with the first line of the file that variable
// names, where it is set; a release build never looks.
void show_path_chooser(GtkWindow* parent, const bridge::PathChooser& chooser, const config::Settings& settings,
                       bridge::Facilities::Done done);

}  // namespace tarvelin::shell
