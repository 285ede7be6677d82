#pragma once
// The daily digest's e-Factura lines: the invoices and credit notes not yet accepted whose fifth working day is
// the digest's day or past (public.get_efactura_due), as items of the digest's own shape
// ({kind: "efactura_invoice", date: the deadline, days: ≤ 0, name: the line's text}).
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "db/pg.hpp"

namespace tarvelin::efactura {

// Runs under the caller's role (the digest reads as the service role); `limit` lines at most.
[[nodiscard]] std::expected<nlohmann::json, db::PgError> digest_items(db::Connection& conn,
                                                                      const std::string& school_id,
                                                                      const std::string& day, int limit);

}  // namespace tarvelin::efactura
