// The process's run routine: the start-up of app/run.cpp with the GTK window.
#include "app/run.hpp"
#include "documents/builtin_templates.hpp"
#include "shell/shell.hpp"

int tarvelin_run(int argc, char** argv) {
  // The document commands fill the templates stored in the executable.
  tarvelin::documents::set_template_source(
      [](std::string_view key) { return tarvelin::assets::embedded().get(key); });
  auto shell = tarvelin::shell::make_gtk_shell();
  return tarvelin::app::run(argc, argv, *shell, [] -> const tarvelin::assets::Table& {
    return tarvelin::assets::embedded();
  });
}
