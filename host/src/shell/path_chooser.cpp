#include "shell/path_chooser.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace tarvelin::shell {

namespace {

// Window tests cannot reach a system dialog: their harness names a file holding the answer, in the
// variable a test host's settings name (none in a release build). An empty first line answers
// that nothing was chosen.
std::optional<nlohmann::json> test_answer(const std::string& variable) {
  if (variable.empty()) return std::nullopt;
  const char* answer_file = std::getenv(variable.c_str());
  if (!answer_file || !*answer_file) return std::nullopt;
  std::ifstream in(answer_file);
  std::string chosen;
  std::getline(in, chosen);
  return chosen.empty() ? nlohmann::json(nullptr) : nlohmann::json(chosen);
}

}  // namespace

void show_path_chooser(GtkWindow* parent, const bridge::PathChooser& chooser, const config::Settings& settings,
                       bridge::Facilities::Done done) {
  if (auto answer = test_answer(settings.chooser_test_answer_variable)) {
    done(std::move(*answer));
    return;
  }
  std::string title = chooser.title.value_or(chooser.directory ? "Alegeți dosarul" : "Alegeți fișierul");
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.c_str(), parent, chooser.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      "Alege", "Renunță");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(native), TRUE);
  auto* pending = new bridge::Facilities::Done(std::move(done));
  g_signal_connect_data(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                          auto* p = static_cast<bridge::Facilities::Done*>(data);
                          nlohmann::json answer(nullptr);
                          if (response == GTK_RESPONSE_ACCEPT) {
                            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                              answer = std::string(name);
                              g_free(name);
                            }
                          }
                          if (*p) (*p)(answer);
                          *p = nullptr;
                          g_object_unref(d);
                        }),
                        pending, [](gpointer data, GClosure*) { delete static_cast<bridge::Facilities::Done*>(data); },
                        GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));  // returns at once: the main loop keeps running
}

}  // namespace tarvelin::shell
