/*
 * Turns a message posted by the page into a call of the window's sink, and the sink's answer into
 * a JSON envelope sent through WebKit's reply object. The handler reads cmd, key and payload, puts
 * the reply and its JavaScript context in a shared holder, and gives the sink a callback that
 * keeps the holder alive. The callback sends at most one answer and drops those for a closed
 * window. Events go the other way, as arguments of a script run in the page.
 */
#include "shell/page_messages.hpp"

#include "bridge/payload.hpp"

#include <exception>
#include <memory>

namespace tarvelin::shell {

namespace {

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
    // Strict mode throws on text that is not valid UTF-8, so the page gets {ok:false} with the
    // exception's text instead of a silently altered value.
    text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    text = nlohmann::json{{"ok", false}, {"error", std::string(e.what())}}.dump(-1, ' ', false,
                                                                              nlohmann::json::error_handler_t::replace);
  }
  JSCValue* value = jsc_value_new_from_json(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto* w = static_cast<Window*>(data);
  std::string cmd, key;
  // A message without a payload, or one that is not an object at all, reaches the sink with this
  // empty JSON object.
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
      // The bytes belong to `p`, so they are copied before it is released below. The explicit size
      // keeps zero bytes inside the data.
      const void* raw = jsc_value_is_typed_array(p) ? jsc_value_typed_array_get_data(p, &size)
                                                    : jsc_value_array_buffer_get_data(p, &size);
      payload.value = std::string(static_cast<const char*>(raw), size);
    } else if (!jsc_value_is_undefined(p)) {
      char* json = jsc_value_to_json(p, 0);
      if (json) {
        payload = bridge::payload_from_json(json);
        g_free(json);
      } else {
        // A value that JSON cannot express yields no text and is passed on as null.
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
  // Runs when the last copy of the sink's callback is gone, whether or not it was ever called.
  auto shared = std::shared_ptr<ReplyHolder>(holder, [](ReplyHolder* h) {
    g_object_unref(h->context);
    if (h->answered) webkit_script_message_reply_unref(h->reply);
    // else: kept alive on purpose (see ReplyHolder)
    delete h;
  });
  // The callback holds `w` as a plain pointer, so the Window must outlive any answer that can
  // still come.
  w->sink->handle(uri ? uri : "", std::move(cmd), std::move(payload), std::move(key),
                  [shared, w](Envelope result) {
                    // An answer that arrives while the window is being torn down has no page.
                    if (shared->answered || w->closed || !w->view) return;
                    // Set only when an answer is really sent: one dropped above leaves it false,
                    // and the page's promise stays pending.
                    shared->answered = true;
                    send_envelope(shared->reply, shared->context, result);
                  });
  // TRUE tells WebKit that the reply is taken care of, even if the answer comes after this handler
  // returns.
  return TRUE;
}

GVariant* event_arguments(const std::string& name, const nlohmann::json& payload) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
  // GVariant strings must be valid UTF-8, and an event has no error reply, so bad bytes are
  // replaced rather than reported.
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(text.c_str()));
  return g_variant_builder_end(&builder);
}

void deliver_event(Window* w, const std::string& name, const nlohmann::json& payload) {
  if (!w->view || w->closed) return;
  webkit_web_view_call_async_javascript_function(
      w->view,
      "if (typeof window.__TARVELIN_EVENT__ === 'function') window.__TARVELIN_EVENT__(name, JSON.parse(payload));",
      -1, event_arguments(name, payload), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tarvelin::shell
