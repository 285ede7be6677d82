#include "efactura/routes.hpp"

#include <nlohmann/json.hpp>

#include "auth/db_util.hpp"
#include "efactura/document.hpp"
#include "http/util.hpp"

namespace tarvelin::efactura {

namespace {

http::Response refuse(int status, const std::string& message) {
  return http::json_response(status, {{"message", message}});
}
http::Response server_error() { return refuse(500, "Eroare internă a serverului. Vă rugăm să încercați din nou."); }
http::Response no_invoice() { return refuse(404, "Factura nu a fost găsită."); }

nlohmann::json problems_json(const std::vector<Problem>& problems) {
  auto list = nlohmann::json::array();
  for (const auto& p : problems) list.push_back({{"field", p.field}, {"message", p.message}, {"page", p.page}});
  return list;
}

// The answer of one request, worked out inside the caller's transaction.
http::Response answer(db::Connection& conn, const auth::Caller& caller, const std::string& invoice_id, bool xml,
                      DocumentKind kind) {
  auth::Txn txn(conn);
  if (!txn.begin() || !auth::act_as(conn, caller)) return server_error();
  // the school is the invoice's own, as far as the caller may see it
  auto owner = conn.exec(
      "select school_id::text from public.student_invoices "
      "where id = $1::uuid and (deleted_at is null or $2)",
      {invoice_id, std::string(kind == DocumentKind::credit_note ? "t" : "f")});
  if (!owner) return owner.error().sqlstate == "22P02" ? no_invoice() : server_error();
  if (owner->rows.empty()) return no_invoice();
  std::string school_id = *owner->rows[0][0];

  if (!xml) {
    auto problems = check_invoice(conn, school_id, invoice_id, kind);
    if (!problems) return problems.error().code == BuildError::Code::not_found ? no_invoice() : server_error();
    return http::json_response(200, {{"problems", problems_json(*problems)}});
  }
  auto doc = build_document(conn, school_id, invoice_id, kind);
  if (!doc) {
    switch (doc.error().code) {
      case BuildError::Code::not_found: return no_invoice();
      case BuildError::Code::problems:
        return http::json_response(422, {{"message", "Documentul e-Factura nu poate fi făcut până nu se completează datele lipsă."},
                                         {"problems", problems_json(doc.error().problems)}});
      case BuildError::Code::database: return server_error();
    }
  }
  http::Response r;
  r.status = 200;
  r.headers.emplace("Content-Type", "application/xml; charset=utf-8");
  r.headers.emplace("Cache-Control", "no-store");
  r.headers.emplace("Content-Disposition", "attachment; filename=\"" + doc->file_name + "\"");
  r.body = std::move(doc->xml);
  return r;
}

}  // namespace

http::Response handle(const http::Request& request, std::string_view path, db::Pool& pool,
                      const auth::AuthSettings& settings) {
  if (request.method != "GET") return refuse(405, "Metodă nepermisă.");
  constexpr std::string_view prefix = "/invoices/";
  if (!path.starts_with(prefix)) return refuse(404, "Adresa cerută nu există.");
  std::string_view rest = path.substr(prefix.size());
  bool xml = false;
  std::string invoice_id;
  if (rest.ends_with(".xml")) {
    xml = true;
    invoice_id = std::string(rest.substr(0, rest.size() - 4));
  } else if (rest.ends_with("/problems")) {
    invoice_id = std::string(rest.substr(0, rest.size() - 9));
  } else {
    return refuse(404, "Adresa cerută nu există.");
  }
  if (invoice_id.empty() || invoice_id.find('/') != std::string::npos) return no_invoice();
  auto kind_text = http::query_param(request.query, "kind").value_or("invoice");
  if (kind_text != "invoice" && kind_text != "credit_note") return refuse(400, "Tipul documentului nu este cunoscut.");
  DocumentKind kind = kind_text == "credit_note" ? DocumentKind::credit_note : DocumentKind::invoice;

  auto caller = auth::identify(request, settings);
  if (!caller) return caller.error();
  if (caller->role != "authenticated" && caller->role != "service_role")
    return refuse(401, "Trebuie să fiți autentificat.");
  auto conn = pool.acquire();
  if (!conn) return server_error();
  return answer(**conn, *caller, invoice_id, xml, kind);
}

}  // namespace tarvelin::efactura
