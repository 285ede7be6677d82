#include "shell/web_view.hpp"

#include "assets/assets.hpp"
#include "platform/data_folder.hpp"
#include "platform/platform.hpp"
#include "shell/downloads.hpp"
#include "shell/page_messages.hpp"
#include "shell/page_notices.hpp"
#include "shell/shell.hpp"
#include "shell/uri_scheme.hpp"
#include "shell/web_process_recovery.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tarvelin::shell {

namespace {

// The bound the web content's memory is watched against (see build_web_view).
constexpr guint kWebContentMemoryLimitMb = 1024;

bool bwrap_usable() {
  if (geteuid() == 0) return false;
  auto bwrap = platform::helper_program("bwrap");
  if (!bwrap) return false;
  platform::ProcessOptions options;
  options.timeout = std::chrono::seconds(5);
  auto result = platform::run_process({bwrap->string(), "--unshare-all", "--ro-bind", "/", "/", "true"}, options);
  return result && result->exit_code == 0;
}

// Test builds only: the back end's throw-away server certificate, trusted for the back end's host
// once the throw-away CA it came with verifies it. Release builds carry neither file, so the web
// view keeps to the system's trusted authorities.
void trust_backend_test_certificate(WebKitWebContext* context, const config::Settings& settings) {
  if (settings.backend_test_ca.empty() || settings.backend_test_certificate.empty()) return;
  GError* error = nullptr;
  GTlsCertificate* ca = g_tls_certificate_new_from_file(settings.backend_test_ca.c_str(), &error);
  GTlsCertificate* cert = ca ? g_tls_certificate_new_from_file(settings.backend_test_certificate.c_str(), &error) : nullptr;
  std::string host = settings.backend_host();
  if (!cert) {
    std::fprintf(stderr, "tarvelin: the back end's test certificate could not be read: %s\n",
                 error ? error->message : "unknown error");
  } else if (g_tls_certificate_verify(cert, nullptr, ca) != 0 || host.empty()) {
    std::fputs("tarvelin: the back end's test certificate is not signed by its test CA; not trusted\n", stderr);
  } else {
    webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
  }
  g_clear_error(&error);
  if (cert) g_object_unref(cert);
  if (ca) g_object_unref(ca);
}

void add_user_script(WebKitUserContentManager* manager, const std::string& source) {
  static const std::string pattern = std::string(assets::kLocalOrigin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

std::expected<void, std::string> build_web_view(Window& w, const config::WindowConfig& cfg) {
  auto data_dir = w.app->data_dir();
  // The web content's sandbox binds the view's folders inside the data folder; where that folder
  // cannot be made (a plain file in its place) the web process could not start at all. The view
  // then keeps nothing on disk, and the setup hook reports the failure and ends start-up.
  std::error_code folder_error;
  if (data_dir) std::filesystem::create_directories(*data_dir, folder_error);
  WebKitWebsiteDataManager* data_manager = nullptr;
  // A folder that stands but cannot be written (a read-only disk, a folder of another user):
  // the view would lose its session at every page, signing the user out right after signing
  // in. It keeps its data in memory instead, for this run, and the page says why.
  if (data_dir && !folder_error && !platform::folder_writable(*data_dir)) {
    w.data_folder_notice = platform::folder_not_writable_message(*data_dir);
    std::fprintf(stderr, "tarvelin: %s\n", w.data_folder_notice->c_str());
    data_manager = webkit_website_data_manager_new_ephemeral();
  } else if (data_dir && !folder_error) {
    std::string base = (*data_dir / "webview").string();
    std::string cache = (*data_dir / "webview-cache").string();
    data_manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                   cache.c_str(), nullptr);
  } else {
    data_manager = webkit_website_data_manager_new_ephemeral();
  }
  // The web content lets go of what it no longer uses (garbage of the scripts, memory freed but
  // kept, caches) once it holds more than it needs for a large school's register: checked every
  // two seconds, above a third of a 1 GB bound (a critical release only above half of it).
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebContentMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 2.0);
  w.web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data_manager);
  if (!w.web_context) return std::unexpected(std::string("WebKit could not create its web context"));
  // The window shows one application whose files come from memory: no page cache for going
  // back and forth, and the smallest in-memory caches (what a document viewer keeps).
  webkit_web_context_set_cache_model(w.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  trust_backend_test_certificate(w.web_context, w.app->config().settings);

  bool sandbox = bwrap_usable();
  webkit_web_context_set_sandbox_enabled(w.web_context, sandbox);
  if (!sandbox) std::fputs("tarvelin: the web content runs without the bubblewrap sandbox here\n", stderr);

  register_asset_scheme(w);
  watch_downloads(w);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  w.sink = make_call_sink(*w.app, &w.window);
  add_user_script(content, invoke_key_script(w.sink->invoke_key()));
  add_user_script(content, dialog_start_script());
  add_user_script(content, open_links_start_script());
  g_signal_connect(content, "script-message-with-reply-received::tarvelin", G_CALLBACK(on_message_with_reply), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tarvelin", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, cfg.javascript_enabled);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, cfg.devtools.value_or(false));
#else
  webkit_settings_set_enable_developer_extras(settings, cfg.devtools.value_or(true));
#endif
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  if (w.automation) {
    webkit_web_context_set_automation_allowed(w.web_context, TRUE);
    g_signal_connect(w.web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "Tarvelin");
                       webkit_application_info_set_version(info, 2, 4, 3);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          // The one window's view answers the driver.
                                          return static_cast<Window*>(d)->view;
                                        }),
                                        data);
                     }),
                     &w);
  }

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.web_context, "settings", settings,
                                        "user-content-manager", content, "is-controlled-by-automation",
                                        w.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (!w.view) return std::unexpected(std::string("WebKit could not create the web view"));
  g_object_ref_sink(w.view);
  // Each new document subscribes afresh: listeners of the page it replaced are gone, so an
  // address waiting for a listener is not handed to a page that no longer exists.
  g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED && win->sink) win->sink->forget_listeners();
                     if (event == WEBKIT_LOAD_FINISHED && win->recovery_load) {
                       win->recovery_load = false;
                       show_recovery_notice(win);
                     }
                     if (event == WEBKIT_LOAD_FINISHED && win->data_folder_notice) show_data_folder_notice(win);
                   }),
                   &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  // The view asks to close (window.close() of its page, or the automation's close command):
  // the window closes with it.
  g_signal_connect(w.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     if (win->window && !win->closed) gtk_widget_destroy(GTK_WIDGET(win->window));
                   }),
                   &w);
  return {};
}

}  // namespace tarvelin::shell
