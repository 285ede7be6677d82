/*
 * Follows each download through WebKit's signals, from the choice of a file to the closing event
 * for the page. The handlers share two values attached to the download object: the path of its
 * reserved file and a mark that it has failed. The mark keeps a failure from being told twice or
 * from being followed by a finished event.
 */
#include "shell/downloads.hpp"

#include "platform/download_target.hpp"
#include "shell/page_messages.hpp"

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvelin::shell {

namespace {

constexpr std::string_view kDownloadFinishedEvent = "download://finished";
constexpr std::string_view kDownloadFailedEvent = "download://failed";
constexpr const char* kDownloadPathKey = "tarvelin-download-path";
constexpr const char* kDownloadFailedKey = "tarvelin-download-failed";

gboolean on_download_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* w = static_cast<Window*>(data);
  auto dir = w->app->downloads_dir();
  std::expected<std::filesystem::path, std::string> file =
      dir ? platform::reserve_download_file(*dir, suggested ? suggested : "")
          : std::unexpected("no Downloads folder: " + dir.error());
  if (!file) {
    std::fprintf(stderr, "tarvelin: download not saved: %s\n", file.error().c_str());
    // Set before the cancel below, which makes WebKit emit "failed": on_download_failed sees the
    // mark and stays silent, so the page hears of it once.
    g_object_set_data(G_OBJECT(download), kDownloadFailedKey, GINT_TO_POINTER(1));
    deliver_event(w, std::string(kDownloadFailedEvent), {{"name", platform::download_file_name(suggested ? suggested : "")}});
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(file->c_str(), nullptr, nullptr);
  // The empty file was made for this download only: it may be written over.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  // The download owns this copy and frees it with itself; the later handlers only borrow it.
  g_object_set_data_full(G_OBJECT(download), kDownloadPathKey, g_strdup(file->c_str()), g_free);
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (g_object_get_data(G_OBJECT(download), kDownloadFailedKey)) return;
  g_object_set_data(G_OBJECT(download), kDownloadFailedKey, GINT_TO_POINTER(1));
  const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadPathKey));
  std::fprintf(stderr, "tarvelin: download failed: %s\n", error ? error->message : "unknown error");
  std::string name;
  // No path means the transfer failed before a destination was set: there is nothing to delete,
  // and the event carries an empty name.
  if (path) {
    name = std::filesystem::path(path).filename().string();
    std::error_code ec;
    // the reserved file holds nothing of use; an empty or partial file is not left behind
    std::filesystem::remove(path, ec);
  }
  deliver_event(w, std::string(kDownloadFailedEvent), {{"name", name}});
}

// WebKit emits "finished" after a failure as well as after a success, hence the check of the mark.
void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (g_object_get_data(G_OBJECT(download), kDownloadFailedKey)) return;  // "failed" came first
  const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadPathKey));
  if (!path) return;
  deliver_event(w, std::string(kDownloadFinishedEvent),
                {{"name", std::filesystem::path(path).filename().string()}, {"path", path}});
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
}

}  // namespace

// The window's address goes to the handlers as their data, so w must stay in place while downloads
// can still signal, and its web_context must already exist.
void watch_downloads(Window& w) {
  g_signal_connect(w.web_context, "download-started", G_CALLBACK(on_download_started), &w);
}

}  // namespace tarvelin::shell
