#pragma once
// e-Factura's connection and sending over HTTP, under /efactura/v1:
//   POST /connect                  {send_from?: "YYYY-MM-DD"} the school's Admin starts the
//                                  authorisation: answers {url} of the national system's page, which
//                                  the window opens in the system browser
//   GET  /callback?code=&state=    the national system's redirect with the code: exchanged for the
//                                  tokens (kept in the secrets folder), the school marked connected
//                                  with its first sent date; answers a page for the browser
//   POST /disconnect               the school's Admin ends the connection ("Deconectează"): the tokens
//                                  removed, nothing sent until the school connects again
//   POST /send                     wakes the sending loop (after "Trimite" or "Retrimite")
// Before the tokens are kept, the callback checks that the one who began is still the school's
// Admin and that the certificate may act for the school's CUI (its list of messages).
// The state parameter is a random token kept only as its SHA-256, for an hour, used once.
#include <string_view>

#include "auth/caller.hpp"
#include "db/pg.hpp"
#include "http/types.hpp"

namespace tarvelin::efactura {

class Sender;

struct RouteContext {
  db::Pool* pool = nullptr;
  Sender* sender = nullptr;  // none: not configured (no client id), connecting is refused
  auth::AuthSettings auth;
};

// Whether `path` (after /efactura/v1) is one of these routes.
bool is_connection_route(std::string_view path);

http::Response handle_connection(const http::Request& request, std::string_view path, RouteContext& context);

}  // namespace tarvelin::efactura
