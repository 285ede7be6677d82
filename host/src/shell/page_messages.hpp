#pragma once
// The page's calls through the script message handler "tarvelin" (WITH REPLY) and the events
// the host sends to the page.
#include "shell/window.hpp"

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <string>

namespace tarvelin::shell {

// "script-message-with-reply-received::tarvelin" of the window `data` (a Window*): the page
// posted {cmd, payload, key}; the reply is always an envelope {ok:true, value} or
// {ok:false, error}. A call the sink never answers keeps its reply object, so the page's promise
// stays pending instead of being rejected.
gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data);

// The arguments `name` and `payload` (as JSON text) of a script that hands an event to the page
// (a floating reference, as webkit_web_view_call_async_javascript_function takes it).
GVariant* event_arguments(const std::string& name, const nlohmann::json& payload);

// Calls window.__TARVELIN_EVENT__(name, payload) in the page, when there is one. The payload
// travels as a JSON text argument and is parsed in the page, never pasted into script.
void deliver_event(Window* w, const std::string& name, const nlohmann::json& payload);

}  // namespace tarvelin::shell
