/*
 * Shows GTK message boxes in two ways. The page's box returns at once and answers later from its
 * response signal, while the start-up failure box holds its caller in a nested main loop until it
 * is closed.
 */
#include "shell/dialogs.hpp"

#include "shell/stop_signals.hpp"

#include <cstdio>

namespace tarvelin::shell {

void show_message_dialog(GtkWindow* parent, const bridge::MessageDialog& dialog, bridge::Facilities::Done done) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (dialog.kind == "warning") type = GTK_MESSAGE_WARNING;
  if (dialog.kind == "error") type = GTK_MESSAGE_ERROR;
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                          dialog.ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          dialog.message.c_str());
  std::string title = dialog.title.value_or(parent ? gtk_window_get_title(parent) : "Tarvelin");
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  struct Pending {
    bridge::Facilities::Done done;
    bool ok_cancel;
  };
  // Owned by the signal connection: the closure's notifier deletes it when the box is destroyed,
  // answered or not.
  auto* pending = new Pending{std::move(done), dialog.ok_cancel};
  g_signal_connect_data(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          auto* p = static_cast<Pending*>(data);
                          // A box with OK alone answers "Ok" even when closed from its title bar
                          // (GTK_RESPONSE_DELETE_EVENT); with OK and Cancel the same closing
                          // answers "Cancel".
                          bool ok = response == GTK_RESPONSE_OK || (!p->ok_cancel && response != GTK_RESPONSE_CANCEL);
                          if (p->done) p->done(nlohmann::json(ok ? "Ok" : "Cancel"));
                          // Emptied so that a further response cannot answer twice.
                          p->done = nullptr;
                          gtk_widget_destroy(GTK_WIDGET(d));
                        }),
                        pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
                        GConnectFlags(0));
  gtk_widget_show(box);  // not gtk_dialog_run: the main loop keeps running
}

void tell_start_failure(GtkWindow* window, const std::string& text) {
  std::fprintf(stderr, "tarvelin: %s\n", text.c_str());
  std::fflush(stderr);
  if (!window) return;
  GtkWidget* box = gtk_message_dialog_new(window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(box), "Închide", GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(box), "Tarvelin");
  // Registered only while the box runs and withdrawn before it is destroyed, so the stop-signal
  // code is not left with a dead dialog.
  stop_signals_answer(GTK_DIALOG(box));
  gtk_dialog_run(GTK_DIALOG(box));
  stop_signals_answer(nullptr);
  gtk_widget_destroy(box);
}

}  // namespace tarvelin::shell
