#pragma once
// The e-Factura documents over HTTP, under /efactura/v1, for the school's signed-in staff:
//   GET /invoices/<id>/problems[?kind=credit_note]  {"problems": [{field, message, page}, …]}: what
//                                                   keeps the invoice's document from being sent
//                                                   (an empty list: nothing)
//   GET /invoices/<id>.xml[?kind=credit_note]       the document itself ("Descarcă XML"), as an
//                                                   attachment: the XML as it was sent once it was,
//                                                   else made from the rows; 422 {"message",
//                                                   "problems"} when it cannot be made yet
// The invoice is looked up as the caller sees it (row security): another school's invoice, a
// deleted one, or an id that is none answers 404.
#include <string_view>

#include "auth/caller.hpp"
#include "db/pg.hpp"
#include "http/types.hpp"

namespace tarvelin::storage {
class StorageService;
}

namespace tarvelin::efactura {

http::Response handle(const http::Request& request, std::string_view path, db::Pool& pool,
                      storage::StorageService& storage, const auth::AuthSettings& settings);

}  // namespace tarvelin::efactura
