#pragma once
// The folder or file chooser the page opens (the backups' folder, a backup to restore).
#include "bridge/bridge.hpp"

#include <gtk/gtk.h>

namespace tarvelin::shell {

// Shows the system's chooser over `parent` without blocking the main loop; `done` gets the
// absolute path, or null when nothing was chosen.
void show_path_chooser(GtkWindow* parent, const bridge::PathChooser& chooser, bridge::Facilities::Done done);

}  // namespace tarvelin::shell
