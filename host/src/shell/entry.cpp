// The process's run routine: the start-up of app/run.cpp with the GTK window.
#include "app/run.hpp"
#include "shell/shell.hpp"

int tarvelin_run(int argc, char** argv) {
  auto shell = tarvelin::shell::make_gtk_shell();
  return tarvelin::app::run(argc, argv, *shell, [] -> const tarvelin::assets::Table& {
    return tarvelin::assets::embedded();
  });
}
