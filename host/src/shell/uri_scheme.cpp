/*
 * Answers requests for the interface's own scheme from memory. register_asset_scheme ties the
 * scheme to the window's web context, and WebKit then calls on_scheme_request with that Window.
 * The handler turns away foreign hosts, lets assets::serve decide body, status, type and policy,
 * and hands them back as one response. The Window travels as a bare pointer, so it must outlive
 * the requests, and its context must be set before the first one.
 */
#include "shell/uri_scheme.hpp"

#include "assets/assets.hpp"

#include <string>

namespace tarvelin::shell {

namespace {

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
  // g_bytes_new copies the body, so the stream stays readable after `answer` is gone at the end of
  // this function.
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
  // The response and the stream hold their own references, so these calls drop only the local
  // ones.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(Window& w) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(w.web_context);
  std::string scheme(assets::kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(w.web_context, scheme.c_str(), on_scheme_request, &w, nullptr);
}

}  // namespace tarvelin::shell
