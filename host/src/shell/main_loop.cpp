/*
 * Moves the callable to the heap and queues it as a GLib idle source that removes itself after one
 * run, when its destroy notify deletes the callable.
 */
#include "shell/main_loop.hpp"

#include <glib.h>

namespace tarvelin::shell {

void post(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tarvelin::shell
