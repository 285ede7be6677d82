/*
 * Calls the sweeps one after another; a folder or install layout that cannot be determined skips
 * only the sweep that needs it, and the others still run.
 */
#include "shell/stale_leftovers.hpp"

#include "documents/html_to_pdf.hpp"
#include "platform/leftovers.hpp"
#include "updater/install.hpp"
#include "updater/options.hpp"

namespace tarvelin::shell {

void remove_stale_leftovers(const app::App& app) {
  if (auto downloads = app.downloads_dir()) platform::remove_stale_partials(*downloads, false);
  if (auto data = app.data_dir()) {
    for (const char* below : {"documents", "image_cache"}) platform::remove_stale_partials(*data / below, true);
  }
  documents::remove_stale_conversion_leftovers();
  if (auto layout = updater::detect_install_layout()) updater::remove_stale_installation_leftovers(*layout);
}

}  // namespace tarvelin::shell
