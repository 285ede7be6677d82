#pragma once
// The sweep at start-up of what earlier processes of the host left behind.
#include "app/app.hpp"

namespace tarvelin::shell {

// Half-made files an earlier process of the host left when it was killed outright: in the
// Downloads folder and in the data folder's document and image folders.
// The same for every process of the host that has ended: its conversions' temporary folders (the
// page's HTML, with the student's data) and an installation's temporary files, in the temporary
// folder and beside the installed program. A host still running keeps all of its own.
void remove_stale_leftovers(const app::App& app);

}  // namespace tarvelin::shell
