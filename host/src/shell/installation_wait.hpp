#pragma once
// An update of the program being installed: the small window "Tarvelin – actualizare" that says
// so, at a start that finds an installation under way and when the main window closes during one.
#include "app/run.hpp"

namespace tarvelin::shell {

// A start while an update of the program is being installed (by another window of it) waits for
// the installation to end, saying so, and then runs the installed version. Answers false when the
// user closed the message instead: this start then ends.
bool wait_for_installation(const app::App& app, const app::LaunchArguments& launch);

// The main window has closed: an installation that has begun is finished first, and the user
// sees that it is (a window that cannot be closed, until the installation ends or an installer's
// own time limit has passed; one that outlasts that is left, and standard error says so). While
// it waits, the application's hooks are cleared: answers for the closed window are dropped, not
// run by the wait's main loop.
void finish_installation_under_way(app::App& app);

}  // namespace tarvelin::shell
