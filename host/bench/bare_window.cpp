// The yardstick of the start-up benchmark: the least a GTK + WebKitGTK program needs to show the
// sign-in form. One 1280×800 window with one web view, a custom scheme that answers from files
// read into memory before the window opens, the host's painting policy (web content painted on
// the processor), and WebKit's defaults for everything else (no bridge, no start scripts, no
// content-security policy, no setup hook).
//
// usage: bare_window DIR [PAGE]   serves DIR as bench-app://localhost/ and opens PAGE
//                                  (default "signin.html")
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::map<std::string, std::string> files;  // "/signin.html" -> bytes

const char* content_type(const std::string& key) {
  auto ends = [&](const char* ext) { return key.ends_with(ext); };
  if (ends(".html")) return "text/html";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  if (ends(".js")) return "text/javascript";
  return "application/octet-stream";
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  auto it = files.find(path);
  if (it == files.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(it->second.data(), it->second.size(), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(it->second.size()), content_type(path));
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [PAGE]\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::string page = argc > 2 ? argv[2] : "signin.html";
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files["/" + std::filesystem::relative(entry.path(), dir).generic_string()] = bytes.str();
  }
  if (ec || files.empty()) {
    std::fprintf(stderr, "bare_window: nothing to serve in %s\n", dir.c_str());
    return 2;
  }

  // As the host does (host/src/shell/gtk_shell.cpp): the same pixels drawn the same way, so the
  // two are compared like for like; a value set by the caller stays.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        "bench-app");
  webkit_web_context_register_uri_scheme(context, "bench-app", on_request, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  std::string uri = "bench-app://localhost/" + page;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_main();
  return 0;
}
