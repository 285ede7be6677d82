#include "shell/installation_wait.hpp"

#include "platform/installation_lock.hpp"
#include "platform/platform.hpp"
#include "shell/restart.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace tarvelin::shell {

namespace {

// How long a closed window waits for an installation under way: longer than an installer's own
// time limit (15 minutes), which ends it.
constexpr auto kInstallWaitLimit = std::chrono::minutes(16);

// A small window of its own ("Tarvelin – actualizare") that says `text` with a spinner, shown while the main loop runs until
// `done` answers true (asked every 100 ms) or `limit` has passed, or, when `can_close`, until the
// user closes it. Answers whether it ended because `done` said so.
bool wait_with_window(const std::string& text, bool can_close, std::chrono::milliseconds limit,
                      std::function<bool()> done) {
  constexpr const char* kTitle = "Tarvelin – actualizare";
  struct Wait {
    std::function<bool()> done;
    std::chrono::steady_clock::time_point until;
    bool finished = false;
    bool closed = false;
  } wait{std::move(done), std::chrono::steady_clock::now() + limit};
  if (wait.done()) return true;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_role(GTK_WINDOW(window), "update");  // the main window's role is "main"
  gtk_window_set_default_size(GTK_WINDOW(window), 460, -1);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_deletable(GTK_WINDOW(window), can_close);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(column), 20);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(spinner));
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 52);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_pack_start(GTK_BOX(row), spinner, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
  if (can_close) {
    GtkWidget* close = gtk_button_new_with_label("Închide");
    gtk_widget_set_halign(close, GTK_ALIGN_END);
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), window);
    gtk_box_pack_start(GTK_BOX(column), close, FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(window), column);
  // Closing it is the user's choice only where the wait may be given up.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* self, GdkEvent*, gpointer) -> gboolean {
                     return !gtk_window_get_deletable(GTK_WINDOW(self));  // TRUE keeps it open
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<Wait*>(data);
                     if (!w->finished) w->closed = true;
                     gtk_main_quit();
                   }),
                   &wait);
  const guint poll = g_timeout_add(100, +[](gpointer data) -> gboolean {
    auto* w = static_cast<Wait*>(data);
    if (w->done()) {
      w->finished = true;
      gtk_main_quit();
    } else if (std::chrono::steady_clock::now() >= w->until) {
      gtk_main_quit();
    }
    return G_SOURCE_CONTINUE;
  }, &wait);
  gtk_widget_show_all(window);
  gtk_main();
  g_source_remove(poll);
  if (!wait.closed) {
    wait.closed = true;  // the destroy below is ours
    gtk_widget_destroy(window);
  }
  return wait.finished;
}

}  // namespace

bool wait_for_installation(const app::App& app, const app::LaunchArguments& launch) {
  if (!platform::installation_under_way()) return true;
  const std::string text =
      "Se instalează o actualizare a aplicației Tarvelin. Aplicația pornește singură după ce instalarea se "
      "termină; nu opriți calculatorul până atunci.";
  std::fprintf(stderr, "tarvelin: %s\n", text.c_str());
  std::fflush(stderr);
  if (!wait_with_window(text, true, std::chrono::hours(24), [] { return !platform::installation_under_way(); }))
    return false;
  std::fputs("tarvelin: the installation has ended; starting\n", stderr);
  start_installed_version(app, launch);
  return true;
}

void finish_installation_under_way(app::App& app) {
  if (!platform::wait_for_finishing_work(std::chrono::milliseconds(0))) {
    app.set_hooks({});  // answers for the closed window are dropped, not run by the loop below
    std::fputs("tarvelin: the window closed while an update is being installed; the installation is finished first\n",
               stderr);
    std::fflush(stderr);
    wait_with_window("Se finalizează instalarea actualizării. Nu opriți calculatorul; această fereastră se închide "
                     "singură când instalarea se termină.",
                     false, kInstallWaitLimit, [] { return platform::wait_for_finishing_work(std::chrono::milliseconds(0)); });
  }
  if (!platform::wait_for_finishing_work(std::chrono::milliseconds(0)))
    std::fputs("tarvelin: an installation did not end in time; the process ends without it\n", stderr);
}

}  // namespace tarvelin::shell
