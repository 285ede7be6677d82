#include "shell/shell.hpp"

#include "app/crash.hpp"
#include "assets/assets.hpp"
#include "bridge/payload.hpp"
#include "documents/data_map.hpp"
#include "documents/html_to_pdf.hpp"
#include "platform/data_folder.hpp"
#include "platform/installation_lock.hpp"
#include "platform/download_target.hpp"
#include "platform/leftovers.hpp"
#include "platform/platform.hpp"
#include "updater/install.hpp"
#include "updater/options.hpp"

#ifdef TARVELIN_HAVE_BRIDGE
#include "bridge/bridge.hpp"
#endif

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <variant>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin::shell {

namespace {

// ---- main-loop work ------------------------------------------------------------------------

void post(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- the call sink: the bridge, or a stand-in while it is not linked -----------------------

// Answers keep the key order the command wrote (records answer in declaration order).
using Envelope = std::expected<nlohmann::ordered_json, std::string>;
using ReplyFn = std::function<void(Envelope)>;

struct CallSink {
  virtual ~CallSink() = default;
  virtual const std::string& invoke_key() const = 0;
  virtual void handle(std::string url, std::string cmd, bridge::Payload payload,
                      std::string key, ReplyFn reply) = 0;
  virtual void forget_listeners() = 0;
  // The window is closing: see bridge::TaskPool::stop.
  virtual bool stop_tasks(std::chrono::milliseconds limit) = 0;
};

#ifdef TARVELIN_HAVE_BRIDGE

class Facilities final : public bridge::Facilities {
 public:
  explicit Facilities(GtkWindow** window, app::App& app) : window_(window), app_(app) {}

  void message_dialog(const bridge::MessageDialog& dialog, Done done) override {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (dialog.kind == "warning") type = GTK_MESSAGE_WARNING;
    if (dialog.kind == "error") type = GTK_MESSAGE_ERROR;
    GtkWidget* box = gtk_message_dialog_new(*window_, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                            dialog.ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            dialog.message.c_str());
    std::string title = dialog.title.value_or(*window_ ? gtk_window_get_title(*window_) : "Tarvelin");
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    gtk_window_set_modal(GTK_WINDOW(box), TRUE);
    struct Pending {
      Done done;
      bool ok_cancel;
    };
    auto* pending = new Pending{std::move(done), dialog.ok_cancel};
    g_signal_connect_data(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                            auto* p = static_cast<Pending*>(data);
                            bool ok = response == GTK_RESPONSE_OK || (!p->ok_cancel && response != GTK_RESPONSE_CANCEL);
                            if (p->done) p->done(nlohmann::json(ok ? "Ok" : "Cancel"));
                            p->done = nullptr;
                            gtk_widget_destroy(GTK_WIDGET(d));
                          }),
                          pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
                          GConnectFlags(0));
    gtk_widget_show(box);  // not gtk_dialog_run: the main loop keeps running
  }

  void choose_path(const bridge::PathChooser& chooser, Done done) override {
    // Window tests cannot reach a system dialog: their harness names a file holding the answer.
    if (const char* answer_file = std::getenv("TARVELIN_TEST_CHOOSER_ANSWER"); answer_file && *answer_file) {
      std::ifstream in(answer_file);
      std::string chosen;
      std::getline(in, chosen);
      done(chosen.empty() ? nlohmann::json(nullptr) : nlohmann::json(chosen));
      return;
    }
    std::string title = chooser.title.value_or(chooser.directory ? "Alegeți dosarul" : "Alegeți fișierul");
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        title.c_str(), *window_, chooser.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        "Alege", "Renunță");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(native), TRUE);
    auto* pending = new Done(std::move(done));
    g_signal_connect_data(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                            auto* p = static_cast<Done*>(data);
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
                          pending, [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));  // returns at once: the main loop keeps running
  }

  void open_external(const std::string& target, Done done) override {
    auto opened = platform::open_with_system(target);
    if (opened) done(nlohmann::json(nullptr));
    else done(std::unexpected(opened.error()));
  }

  void restart() override { app_.restart(); }

 private:
  GtkWindow** window_;
  app::App& app_;
};

class BridgeSink final : public CallSink {
 public:
  BridgeSink(app::App& app, GtkWindow** window) : facilities_(window, app), bridge_(app, facilities_) {}
  const std::string& invoke_key() const override { return bridge_.invoke_key(); }
  void handle(std::string url, std::string cmd, bridge::Payload payload, std::string key, ReplyFn reply) override {
    bridge::CallOrigin origin{std::move(url), "main", ""};
    bridge_.handle(origin, std::move(cmd), std::move(payload), std::move(key), std::move(reply));
  }
  void forget_listeners() override { bridge_.forget_listeners(); }
  bool stop_tasks(std::chrono::milliseconds limit) override { return bridge_.stop_tasks(limit); }

 private:
  Facilities facilities_;
  bridge::Bridge bridge_;
};

#endif

// Until the bridge is linked: the key is checked, and every call is refused as unknown.
class StandInSink final : public CallSink {
 public:
  StandInSink() {
    unsigned char raw[16];
    if (getrandom(raw, sizeof raw, 0) != sizeof raw) std::memset(raw, 7, sizeof raw);
    static constexpr char digits[] = "0123456789abcdef";
    for (unsigned char c : raw) key_ += digits[c >> 4], key_ += digits[c & 15];
  }
  const std::string& invoke_key() const override { return key_; }
  void handle(std::string, std::string cmd, bridge::Payload, std::string key,
              ReplyFn reply) override {
    if (key != key_) {
      std::fputs("tarvelin: dropped a call with a wrong invoke key\n", stderr);
      return;
    }
    reply(std::unexpected("Command " + cmd + " not found"));
  }
  void forget_listeners() override {}
  bool stop_tasks(std::chrono::milliseconds) override { return true; }

 private:
  std::string key_;
};

// ---- replies -------------------------------------------------------------------------------

// Holds WebKit's reply object until the call is answered. A call that is never answered keeps
// its reply object alive, so the page's promise stays pending instead of being rejected.
struct ReplyHolder {
  WebKitScriptMessageReply* reply;
  // The context the call's message came in: the reply's value is made there, so the program
  // keeps no JavaScript machine of its own besides WebKit's.
  JSCContext* context;
  bool answered = false;
};

void send_envelope(WebKitScriptMessageReply* reply, JSCContext* context, const Envelope& result) {
  nlohmann::ordered_json envelope = result ? nlohmann::ordered_json{{"ok", true}, {"value", *result}}
                                           : nlohmann::ordered_json{{"ok", false}, {"error", result.error()}};
  std::string text;
  try {
    text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    text = nlohmann::json{{"ok", false}, {"error", std::string(e.what())}}.dump(-1, ' ', false,
                                                                              nlohmann::json::error_handler_t::replace);
  }
  JSCValue* value = jsc_value_new_from_json(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// ---- the shell -----------------------------------------------------------------------------

// The bound the web content's memory is watched against (see build_window).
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

struct Window {
  app::App* app = nullptr;
  const app::Context* context = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::unique_ptr<CallSink> sink;
  bool automation = false;
  bool closed = false;
  std::vector<std::string> start_urls;  // deep-link addresses given on the command line
  std::vector<std::string> restart_args;  // what a restart passes on (LaunchArguments::kept)
  guint deep_link_source = 0;
  bool start_urls_in_flight = false;  // an offer is with the page, its answer not yet back
  int exit_status = 0;
  // The last time the page was loaded again after its web content process ended, and whether
  // the load under way is that one (its end shows the notice).
  std::optional<std::chrono::steady_clock::time_point> last_recovery;
  bool recovery_load = false;
  // The data folder exists but cannot be written: the view keeps its data in memory, and every
  // page says so (see show_data_folder_notice).
  std::optional<std::string> data_folder_notice;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!assets::is_local_url(uri ? uri : "")) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer = assets::serve(*w->context->assets, w->context->config->security.csp, path ? path : "/");
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status == 200 ? "OK" : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  if (answer.csp) soup_message_headers_append(headers, "Content-Security-Policy", answer.csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto* w = static_cast<Window*>(data);
  std::string cmd, key;
  bridge::Payload payload{nlohmann::json::object(), {}};
  if (jsc_value_is_object(value)) {
    JSCValue* c = jsc_value_object_get_property(value, "cmd");
    JSCValue* k = jsc_value_object_get_property(value, "key");
    JSCValue* p = jsc_value_object_get_property(value, "payload");
    if (jsc_value_is_string(c)) {
      char* s = jsc_value_to_string(c);
      cmd = s;
      g_free(s);
    }
    if (jsc_value_is_string(k)) {
      char* s = jsc_value_to_string(k);
      key = s;
      g_free(s);
    }
    if (jsc_value_is_typed_array(p) || jsc_value_is_array_buffer(p)) {
      gsize size = 0;
      const void* raw = jsc_value_is_typed_array(p) ? jsc_value_typed_array_get_data(p, &size)
                                                    : jsc_value_array_buffer_get_data(p, &size);
      payload.value = std::string(static_cast<const char*>(raw), size);
    } else if (!jsc_value_is_undefined(p)) {
      char* json = jsc_value_to_json(p, 0);
      if (json) {
        payload = bridge::payload_from_json(json);
        g_free(json);
      } else {
        payload.value = nlohmann::json(nullptr);
      }
    }
    g_object_unref(c);
    g_object_unref(k);
    g_object_unref(p);
  }
  const char* uri = webkit_web_view_get_uri(w->view);
  auto* holder = new ReplyHolder{webkit_script_message_reply_ref(reply),
                                 JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  auto shared = std::shared_ptr<ReplyHolder>(holder, [](ReplyHolder* h) {
    g_object_unref(h->context);
    if (h->answered) webkit_script_message_reply_unref(h->reply);
    // else: kept alive on purpose (see ReplyHolder)
    delete h;
  });
  w->sink->handle(uri ? uri : "", std::move(cmd), std::move(payload), std::move(key),
                  [shared, w](Envelope result) {
                    // An answer that arrives while the window is being torn down has no page.
                    if (shared->answered || w->closed || !w->view) return;
                    shared->answered = true;
                    send_envelope(shared->reply, shared->context, result);
                  });
  return TRUE;
}

void deliver_event(Window* w, const std::string& name, const nlohmann::json& payload) {
  if (!w->view || w->closed) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(
      w->view,
      "if (typeof window.__TARVELIN_EVENT__ === 'function') window.__TARVELIN_EVENT__(name, JSON.parse(payload));",
      -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
}

constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The address that started the application is offered to the page every 200 ms until a page
// takes it: the page's event sink answers how many of its listeners received the event, and
// only an answer above 0 ends the offers. A document that has not subscribed yet (the start
// route, or a page whose listen call crossed its own load) answers 0 and is asked again, so the
// address is neither lost to a page that was going away nor handed out twice.
void on_start_urls_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  w->start_urls_in_flight = false;
  bool taken = value && jsc_value_is_number(value) && jsc_value_to_double(value) > 0;
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (taken) {
    w->start_urls.clear();
    if (w->deep_link_source) g_source_remove(w->deep_link_source);
    w->deep_link_source = 0;
  }
}

gboolean offer_start_urls(gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->closed || w->start_urls.empty() || !w->view) {
    w->deep_link_source = 0;
    return G_SOURCE_REMOVE;
  }
  if (w->start_urls_in_flight) return G_SOURCE_CONTINUE;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(std::string(kDeepLinkEvent).c_str()));
  std::string text = nlohmann::json(w->start_urls).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(text.c_str()));
  w->start_urls_in_flight = true;
  webkit_web_view_call_async_javascript_function(
      w->view,
      "if (typeof window.__TARVELIN_EVENT__ !== 'function') return 0;"
      "const n = window.__TARVELIN_EVENT__(name, JSON.parse(payload));"
      "return typeof n === 'number' ? n : 0;",
      -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr, on_start_urls_answer, w);
  return G_SOURCE_CONTINUE;
}

// ---- when the web content process ends ---------------------------------------------------
//
// WebKit runs the page in a process of its own. When that process ends without being asked to (a
// crash, the system's memory limit), the view would stay blank: the page the user was on is loaded
// again, with a notice that says so. A second end within kRecoveryInterval of that reload is taken
// as a fault that a reload does not mend, and a plain page with a "Reîncarcă" button is shown
// instead of loading the page in a loop.

constexpr auto kRecoveryInterval = std::chrono::seconds(30);

constexpr const char* kRecoveryNotice =
    "Pagina a fost reîncărcată după o eroare neașteptată a afișării. "
    "Verificați datele introduse: cele nesalvate trebuie completate din nou.";

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "the host ended it";
  }
  return "unknown reason";
}

// The page shown after a second end in a row. Its button is a link to the page the user was on:
// a plain navigation, so the page needs no script.
std::string failure_page(const std::string& page_url) {
  return "<!doctype html><html lang=\"ro\"><head><meta charset=\"utf-8\"><title>Tarvelin</title><style>"
         "body{font-family:sans-serif;background:#f8fafc;color:#0f172a;display:flex;align-items:center;"
         "justify-content:center;min-height:100vh;margin:0}main{max-width:34rem;padding:2rem;text-align:center}"
         "h1{font-size:1.4rem}p{line-height:1.5}a.button{display:inline-block;margin-top:1rem;padding:.6rem 1.4rem;"
         "border-radius:.4rem;background:#2563eb;color:#fff;text-decoration:none;font-weight:600}"
         "</style></head><body><main role=\"alert\"><h1>Pagina nu a putut fi afișată</h1>"
         "<p>Afișarea paginii s-a oprit de două ori la rând. Apăsați „Reîncarcă” pentru a încerca din nou; "
         "dacă problema se repetă, închideți aplicația și deschideți-o din nou.</p>"
         "<a class=\"button\" role=\"button\" href=\"" +
         documents::html_escape(page_url) + "\">Reîncarcă</a></main></body></html>";
}

// Shows the notice at the top of the reloaded page until the user closes it. It sits beside the
// interface's own root, which the router never replaces.
void show_recovery_notice(Window* w) {
  if (!w->view || w->closed) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "text", g_variant_new_string(kRecoveryNotice));
  webkit_web_view_call_async_javascript_function(
      w->view,
      "if (document.getElementById('tarvelin-recovery-notice')) return;"
      "const box = document.createElement('div');"
      "box.id = 'tarvelin-recovery-notice'; box.setAttribute('role', 'status');"
      "Object.assign(box.style, { position: 'fixed', top: '12px', left: '50%', transform: 'translateX(-50%)',"
      "  zIndex: '2147483647', maxWidth: '40rem', padding: '10px 14px', borderRadius: '6px',"
      "  background: '#fef3c7', color: '#78350f', border: '1px solid #f59e0b', font: '14px sans-serif',"
      "  boxShadow: '0 2px 8px rgba(0,0,0,.15)', display: 'flex', gap: '12px', alignItems: 'center' });"
      "const span = document.createElement('span'); span.textContent = text; box.appendChild(span);"
      "const close = document.createElement('button'); close.type = 'button'; close.textContent = 'Închide';"
      "Object.assign(close.style, { border: '0', background: 'transparent', color: '#78350f',"
      "  fontWeight: '600', cursor: 'pointer' });"
      "close.addEventListener('click', () => box.remove()); box.appendChild(close);"
      "document.body.appendChild(box);",
      -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Shows, at the top of every page, that the data folder cannot be written and where it is. It
// stays (the user may close it) until the folder is mended and the application started again.
void show_data_folder_notice(Window* w) {
  if (!w->view || w->closed || !w->data_folder_notice) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "text", g_variant_new_string(w->data_folder_notice->c_str()));
  webkit_web_view_call_async_javascript_function(
      w->view,
      "if (document.getElementById('tarvelin-data-folder-notice') || !document.body) return;"
      "const box = document.createElement('div');"
      "box.id = 'tarvelin-data-folder-notice'; box.setAttribute('role', 'alert');"
      "Object.assign(box.style, { position: 'fixed', bottom: '12px', left: '50%', transform: 'translateX(-50%)',"
      "  zIndex: '2147483646', maxWidth: '44rem', padding: '10px 14px', borderRadius: '6px',"
      "  background: '#fee2e2', color: '#7f1d1d', border: '1px solid #ef4444', font: '14px sans-serif',"
      "  boxShadow: '0 2px 8px rgba(0,0,0,.15)', display: 'flex', gap: '12px', alignItems: 'center' });"
      "const span = document.createElement('span'); span.textContent = text; box.appendChild(span);"
      "const close = document.createElement('button'); close.type = 'button'; close.textContent = 'Închide';"
      "Object.assign(close.style, { border: '0', background: 'transparent', color: '#7f1d1d',"
      "  fontWeight: '600', cursor: 'pointer' });"
      "close.addEventListener('click', () => box.remove()); box.appendChild(close);"
      "document.body.appendChild(box);",
      -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->closed) return FALSE;
  const char* current = webkit_web_view_get_uri(view);
  std::string page = current && assets::is_local_url(current) ? current : std::string(assets::kStartUrl);
  std::fprintf(stderr, "tarvelin: the web content process ended (%s) on %s\n", termination_reason(reason),
               page.c_str());
  std::fflush(stderr);
  app::crash::add_breadcrumb("window", std::string("web content process ended: ") + termination_reason(reason));
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;  // asked for: nothing to mend
  const auto now = std::chrono::steady_clock::now();
  if (w->last_recovery && now - *w->last_recovery < kRecoveryInterval) {
    std::fputs("tarvelin: it ended again soon after the page was loaded again; showing the failure page\n", stderr);
    w->recovery_load = false;
    webkit_web_view_load_alternate_html(view, failure_page(page).c_str(), page.c_str(), nullptr);
    return TRUE;
  }
  w->last_recovery = now;
  w->recovery_load = true;
  webkit_web_view_load_uri(view, page.c_str());
  return TRUE;
}

// ---- downloads ---------------------------------------------------------------------------
//
// A file the page downloads (a CSV export, a PDF made in the page) goes to the user's Downloads
// folder under a name no other file has there; the page hears where it went ("download://finished"
// {name, path}) or that it failed ("download://failed" {name}, the reason only in the log).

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
  if (path) {
    name = std::filesystem::path(path).filename().string();
    std::error_code ec;
    // the reserved file holds nothing of use; an empty or partial file is not left behind
    std::filesystem::remove(path, ec);
  }
  deliver_event(w, std::string(kDownloadFailedEvent), {{"name", name}});
}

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

void add_user_script(WebKitUserContentManager* manager, const std::string& source) {
  static const std::string pattern = std::string(assets::kLocalOrigin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// Runs the installed program again in this process: the path recorded at start-up or before an
// update replaced it (not /proc/self/exe, which names the replaced, deleted file), with the
// start-up arguments that are not one-time.
void restart_process(const app::App& app, const std::vector<std::string>& kept) {
  app::crash::flush(std::chrono::seconds(2));
  const auto exe = app.restart_executable();
  if (exe) {
    std::vector<std::string> args{exe->string()};
    args.insert(args.end(), kept.begin(), kept.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe->c_str(), argv.data());
  }
  std::fprintf(stderr, "tarvelin: the restart failed: %s\n",
               exe ? std::strerror(errno) : "the installed program's path is unknown");
  std::_Exit(1);
}

// How long a closed window waits for its running tasks (a transfer hears the cancellation within
// about a second).
constexpr auto kTaskStopLimit = std::chrono::milliseconds(1500);
// How long a closed window waits for an installation under way: longer than an installer's own
// time limit (15 minutes), which ends it.
constexpr auto kInstallWaitLimit = std::chrono::minutes(16);

// ---- stopping by signal --------------------------------------------------------------------

struct StopSignals {
  Window* window = nullptr;
  GtkDialog* dialog = nullptr;  // the start-up failure's message, while it is shown
  std::vector<guint> sources;
};
StopSignals stop_signals;

gboolean on_stop_signal(gpointer) {
  if (stop_signals.dialog) {
    gtk_dialog_response(stop_signals.dialog, GTK_RESPONSE_CLOSE);
  } else if (Window* w = stop_signals.window; w && w->window && !w->closed) {
    gtk_widget_destroy(GTK_WIDGET(w->window));
  }
  return G_SOURCE_CONTINUE;
}

void stop_signals_close(Window* w) {
  stop_signals.window = w;
  if (!stop_signals.sources.empty()) return;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) stop_signals.sources.push_back(g_unix_signal_add(sig, on_stop_signal, nullptr));
}

void remove_stop_signals() {
  for (guint id : stop_signals.sources) g_source_remove(id);
  stop_signals.sources.clear();
  stop_signals.window = nullptr;
}

// ---- start-up failure and leftovers ----------------------------------------------------------

// The setup hook failed: the user hears why (the cause the hook met, and where), on standard error
// and in a message over the window, before start-up ends (a stop signal closes the message as well).
void tell_start_failure(Window& w, const std::string& text) {
  std::fprintf(stderr, "tarvelin: %s\n", text.c_str());
  std::fflush(stderr);
  if (!w.window || w.closed) return;
  GtkWidget* box = gtk_message_dialog_new(w.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(box), "Închide", GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(box), "Tarvelin");
  stop_signals.dialog = GTK_DIALOG(box);
  gtk_dialog_run(GTK_DIALOG(box));
  stop_signals.dialog = nullptr;
  gtk_widget_destroy(box);
}

// ---- an update being installed -------------------------------------------------------------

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

// Runs the installed program afresh, with this start's arguments, when an update has replaced it
// since this process started (this process still runs the program that was there before).
void start_installed_version(const app::App& app, const app::LaunchArguments& launch) {
  const auto exe = app.restart_executable();
  if (!exe) return;
  struct stat installed {}, running {};
  if (::stat(exe->c_str(), &installed) != 0 || ::stat("/proc/self/exe", &running) != 0) return;
  if (installed.st_dev == running.st_dev && installed.st_ino == running.st_ino) return;
  std::vector<std::string> args{exe->string()};
  args.insert(args.end(), launch.all.begin(), launch.all.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execv(exe->c_str(), argv.data());
  std::fprintf(stderr, "tarvelin: the installed version could not be started (%s); this one goes on\n",
               std::strerror(errno));
}

// A start while an update of the program is being installed (by another window of it) waits for
// the installation to end, saying so, and then runs the installed version. Answers false when the
// user closed the message instead: this start then ends.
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

// Half-made files an earlier process of the host left when it was killed outright: in the
// Downloads folder and in the data folder's document and image folders.
// The same for every process of the host that has ended: its conversions' temporary folders (the
// page's HTML, with the student's data) and an installation's temporary files, in the temporary
// folder and beside the installed program. A host still running keeps all of its own.
void remove_stale_leftovers(const app::App& app) {
  if (auto downloads = app.downloads_dir()) platform::remove_stale_partials(*downloads, false);
  if (auto data = app.data_dir()) {
    for (const char* below : {"documents", "image_cache"}) platform::remove_stale_partials(*data / below, true);
  }
  documents::remove_stale_conversion_leftovers();
  if (auto layout = updater::detect_install_layout()) updater::remove_stale_installation_leftovers(*layout);
}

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
      tell_start_failure(w, ok.error().message);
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
    auto data_dir = w.app->data_dir();
    // The web content's sandbox binds the view's folders inside the data folder; where that folder
    // cannot be made (a plain file in its place) the web process could not start at all. The view
    // then keeps nothing on disk, and the setup hook below reports the failure and ends start-up.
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

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(w.web_context);
    std::string scheme(assets::kScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(w.web_context, scheme.c_str(), on_scheme_request, &w, nullptr);
    g_signal_connect(w.web_context, "download-started", G_CALLBACK(on_download_started), &w);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
#ifdef TARVELIN_HAVE_BRIDGE
    w.sink = std::make_unique<BridgeSink>(*w.app, &w.window);
#else
    w.sink = std::make_unique<StandInSink>();
#endif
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
