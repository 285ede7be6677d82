// The platform layer's window on Linux (see shell.hpp): the event loop, the one window and its
// life from the start page to the orderly close. The parts it is built of stand beside it: the
// web view and its WebKit set-up (web_view), the page's calls and events (page_messages), the
// dialogs and the path chooser, downloads, deep links, the web content's recovery, the
// installation windows, restarts, stop signals and the sweep of leftovers.
#include "shell/shell.hpp"

#include "assets/assets.hpp"
#include "platform/installation_lock.hpp"
#include "platform/leftovers.hpp"
#include "platform/platform.hpp"
#include "shell/deep_links.hpp"
#include "shell/dialogs.hpp"
#include "shell/installation_wait.hpp"
#include "shell/main_loop.hpp"
#include "shell/page_messages.hpp"
#include "shell/restart.hpp"
#include "shell/stale_leftovers.hpp"
#include "shell/stop_signals.hpp"
#include "shell/web_view.hpp"
#include "shell/window.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

namespace tarvelin::shell {

namespace {

// How long a closed window waits for its running tasks (a transfer hears the cancellation within
// about a second).
constexpr auto kTaskStopLimit = std::chrono::milliseconds(1500);

class GtkShell final : public app::Shell {
 public:
  std::expected<void, std::string> create_event_loop(int& argc, char**& argv) override {
    // The web content is painted into its layers on the processor, as WebKit did before it drew
    // with the graphics card: the pages look the same, while drawing through GL keeps texture
    // caches that cost the web process more than the school's data (with a long register open
    // about 470-520 MiB against 340-380 MiB where GL is software). Set before GTK starts; the
    // web process inherits it, and a value the user set stays.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    if (!gtk_init_check(&argc, &argv)) {
      return std::unexpected(std::string(
          "GTK could not start: no display could be opened (is DISPLAY or WAYLAND_DISPLAY set?); "
          "the window cannot be shown"));
    }
    // Classic scrollbars, always drawn, instead of GTK's overlay ones. WebKit takes this setting
    // from the window's process: with overlay scrollbars every page that scrolls kept the web
    // process's compositor busy for about 3 s after it was shown (the overlay bar's show-and-fade,
    // 80-120 % of one processor while painting on the processor); classic bars are painted with the
    // page once and cost nothing at rest (about 2 %).
    if (GtkSettings* gtk = gtk_settings_get_default();
        gtk && g_object_class_find_property(G_OBJECT_GET_CLASS(gtk), "gtk-overlay-scrolling")) {
      g_object_set(gtk, "gtk-overlay-scrolling", FALSE, nullptr);
    }
    return {};
  }

  std::expected<int, std::string> run(app::App& app, const app::Context& context, const app::LaunchArguments& launch,
                                       const app::SetupHook& setup) override {
    Window w;
    w.app = &app;
    w.context = &context;
    w.automation = launch.automation;
    w.start_urls = launch.urls;
    w.restart_args = launch.kept;
    const auto& cfg = context.config->main_window();

    if (auto data = app.data_dir()) platform::set_installation_lock_file(*data / "update.lock");
    if (!wait_for_installation(app, launch)) return 0;

    auto built = build_window(w, cfg);
    if (!built) {
      destroy(w);
      return std::unexpected(built.error());
    }

    // Shell hooks for the application handle: events, restart, main-loop work.
    Window* wp = &w;
    app.set_hooks({
        [wp](std::string_view event, const nlohmann::json& payload) {
          std::string name(event);
          nlohmann::json copy = payload;
          post([wp, name, copy] { deliver_event(wp, name, copy); });
        },
        [wp] {
          post([wp] {
            if (!wp->closed) restart_process(*wp->app, wp->restart_args);  // not once the user has closed it
          });
        },
        [](std::function<void()> work) { post(std::move(work)); },
    });

    gtk_widget_show_all(GTK_WIDGET(w.window));
    // The configured page "index.html" opens as the origin's root, where the router starts.
    std::string start = cfg.url == "index.html" ? std::string(assets::kStartUrl)
                                                : std::string(assets::kLocalOrigin) + "/" + cfg.url;
    webkit_web_view_load_uri(w.view, start.c_str());

    // A stop asked of the process (log-out, shut-down, Ctrl+C, a closed terminal) closes the
    // window, as the user closing it does: the orderly close below follows.
    stop_signals_close(&w);

    // The setup hook runs once the window exists and its page has begun to load.
    if (auto ok = setup(app); !ok) {
      tell_start_failure(w.closed ? nullptr : w.window, ok.error().message);
      app.set_hooks({});
      destroy(w);
      remove_stop_signals();
      return std::unexpected("error encountered during setup hook: " + ok.error().error);
    }
    remove_stale_leftovers(app);

    if (!w.start_urls.empty()) w.deep_link_source = g_timeout_add(200, offer_start_urls, &w);
    if (!w.closed) gtk_main();
    if (w.deep_link_source) g_source_remove(w.deep_link_source);
    // The window is gone: downloads and converter runs still going are cancelled (their helper
    // processes ended), an installation under way is waited for, and the process ends within
    // about two seconds even if a task does not hear the cancellation in time. Every half-made
    // file and temporary folder of the host goes with it.
    platform::cancel_running_work();
    // An installation that has begun is finished first, and the user sees that it is.
    finish_installation_under_way(app);
    if (w.sink && !w.sink->stop_tasks(kTaskStopLimit)) {
      std::fputs("tarvelin: a task did not end when the window closed; the process ends without it\n", stderr);
      platform::remove_leftovers();
      std::fflush(nullptr);
      std::_Exit(w.exit_status);
    }
    platform::remove_leftovers();
    app.set_hooks({});
    destroy(w);
    remove_stop_signals();
    return w.exit_status;
  }

 private:
  [[nodiscard]] std::expected<void, std::string> build_window(Window& w, const config::WindowConfig& cfg) {
    if (auto built = build_web_view(w, cfg); !built) return built;

    w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(w.window);
    gtk_window_set_title(w.window, cfg.title.c_str());
    gtk_window_set_default_size(w.window, cfg.width, cfg.height);
    gtk_window_set_resizable(w.window, cfg.resizable);
    gtk_window_set_decorated(w.window, cfg.decorations);
    gtk_window_set_deletable(w.window, cfg.closable);
    gtk_window_set_keep_above(w.window, cfg.always_on_top);
    gtk_window_set_skip_taskbar_hint(w.window, cfg.skip_taskbar);
    gtk_window_set_role(w.window, cfg.label.c_str());
    set_icon(w.window);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* win = static_cast<Window*>(data);
                       if (!win->closed) {
                         win->closed = true;
                         gtk_main_quit();
                       }
                     }),
                     &w);
    return {};
  }

  static void set_icon(GtkWindow* window);

  static void destroy(Window& w) {
    w.closed = true;
    if (w.window) {
      GtkWindow* window = w.window;
      w.window = nullptr;
      gtk_widget_destroy(GTK_WIDGET(window));
      g_object_unref(window);
    }
    if (w.view) {
      g_object_unref(w.view);
      w.view = nullptr;
    }
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    w.sink.reset();
    if (w.web_context) {
      g_object_unref(w.web_context);
      w.web_context = nullptr;
    }
  }
};

void GtkShell::set_icon(GtkWindow* window) {
  auto icon = assets::app_icon_png();
  if (icon.empty()) return;
  GInputStream* stream = g_memory_input_stream_new_from_data(icon.data(), static_cast<gssize>(icon.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (pixbuf) {
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }
}

}  // namespace

std::unique_ptr<app::Shell> make_gtk_shell() { return std::make_unique<GtkShell>(); }

}  // namespace tarvelin::shell
