/*
 * Turns a school's invoices that are due in e-Factura into JSON items, each with a kind, a
 * deadline, a day count and a ready Romanian sentence. The database function chooses the
 * documents, up to the limit; this code only words them. Nothing due gives an empty array, and a
 * failed query is passed on as the error.
 */
#include "efactura/digest_items.hpp"

namespace tarvelin::efactura {

std::expected<nlohmann::json, db::PgError> digest_items(db::Connection& conn, const std::string& school_id,
                                                        const std::string& day, int limit) {
  // Subtracting two dates gives whole days: a deadline of 2026-03-10 seen on 2026-03-07 gives 3,
  // and one already past gives a negative number.
  auto due = conn.exec(
      "select x->>'deadline', (x->>'deadline')::date - $2::date, x->>'invoice_number', "
      "       coalesce(x->>'student_name', ''), x->>'state', x->>'kind', coalesce(x->>'missing', '') "
      "  from json_array_elements(public.get_efactura_due($1::uuid, $2::date, $3::integer)) x",
      {school_id, day, std::to_string(limit)});
  if (!due) return std::unexpected(due.error());
  nlohmann::json items = nlohmann::json::array();
  for (const auto& row : due->rows) {
    std::string who = row[3].value_or("");
    std::string state = row[4].value_or("");
    std::string what = row[5].value_or("") == "credit_note" ? "Factura storno a facturii " : "Factura ";
    std::string missing = row[6].value_or("");
    std::string text = what + row[2].value_or("") + (who.empty() ? "" : " (" + who + ")") +
                       " nu este acceptată în e-Factura" +
                       (state == "refused"      ? ", respinsă"
                        : state == "incomplete" ? ", lipsesc: " + missing
                                                : "");
    items.push_back({{"kind", "efactura_invoice"},
                     {"date", row[0].value_or("")},
                     {"days", std::stoll(row[1].value_or("0"))},
                     {"name", text}});
  }
  return items;
}

}  // namespace tarvelin::efactura
