/*
 * Serves one e-Factura document of an invoice over HTTP, as a list of problems or as XML, to a
 * signed-in caller. handle checks the address, the kind and the caller before it touches the
 * database. For XML it first asks whether the document was sent: a stored object is then read
 * through the storage service, and only without one is the document built from the rows. The
 * lookups run under the caller's identity, so what the caller may not see is answered like an
 * invoice that does not exist.
 */
#include "efactura/routes.hpp"

#include <nlohmann/json.hpp>

#include "auth/db_util.hpp"
#include "efactura/document.hpp"
#include "efactura/texts.hpp"
#include "efactura/xml_read.hpp"
#include "http/util.hpp"
#include "storage/storage.hpp"

namespace tarvelin::efactura {

namespace {

http::Response refuse(int status, const std::string& message) {
  return http::json_response(status, {{"message", message}});
}
http::Response server_error() { return refuse(500, "Eroare internă a serverului. Vă rugăm să încercați din nou."); }
http::Response no_invoice() { return refuse(404, "Factura nu a fost găsită."); }

// The same list goes into the 200 answer of the problems route and into the 422 of the XML route,
// so the interface can read both alike.
nlohmann::json problems_json(const std::vector<Problem>& problems) {
  auto list = nlohmann::json::array();
  for (const auto& p : problems) list.push_back({{"field", p.field}, {"message", p.message}, {"page", p.page}});
  return list;
}

// The answer of one request, worked out inside the caller's transaction.
http::Response answer(db::Connection& conn, const auth::Caller& caller, const std::string& invoice_id, bool xml,
                      DocumentKind kind) {
  // The caller's identity is taken on before the first query, so that the lookup and the building
  // below run under the caller's rights.
  auth::Txn txn(conn);
  if (!txn.begin() || !auth::act_as(conn, caller)) return server_error();
  // the school is the invoice's own, as far as the caller may see it
  auto owner = conn.exec(
      "select school_id::text from public.student_invoices "
      "where id = $1::uuid and (deleted_at is null or $2)",
      {invoice_id, std::string(kind == DocumentKind::credit_note ? "t" : "f")});
  // 22P02 is PostgreSQL's code for text that does not parse as its type: an id that is no uuid
  // answers 404 like an unknown one, not 500.
  if (!owner) return owner.error().sqlstate == "22P02" ? no_invoice() : server_error();
  // A deleted invoice is found only for a credit note, whose $2 is t; the same id asked for as an
  // invoice ends here with 404.
  if (owner->rows.empty()) return no_invoice();
  std::string school_id = *owner->rows[0][0];

  // Problems are the expected result here and answer 200, an empty list included; the XML route
  // answers 422 for them, as it has no document to give.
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
  // Not to be cached: the same address gives XML built from the rows now and the stored XML once
  // the document is sent.
  r.headers.emplace("Cache-Control", "no-store");
  r.headers.emplace("Content-Disposition", "attachment; filename=\"" + doc->file_name + "\"");
  r.body = std::move(doc->xml);
  return r;
}

// The XML a document was sent as, when it was: the stored object's name (as the caller sees the
// school's rows). A document not sent yet has none and is made from the rows.
std::expected<std::string, http::Response> sent_object(db::Connection& conn, const auth::Caller& caller,
                                                       const std::string& invoice_id, DocumentKind kind) {
  auth::Txn txn(conn);
  if (!txn.begin() || !auth::act_as(conn, caller)) return std::unexpected(server_error());
  auto r = conn.exec(
      "select xml_object from public.efactura_documents "
      " where invoice_id = $1::uuid and kind = $2 and state <> 'queued' and xml_object is not null",
      {invoice_id, std::string(kind == DocumentKind::credit_note ? "credit_note" : "invoice")});
  if (!r) return std::unexpected(r.error().sqlstate == "22P02" ? no_invoice() : server_error());
  // An empty name means not sent yet, which handle takes as the sign to build from the rows.
  return r->rows.empty() ? std::string() : r->rows[0][0].value_or("");
}

// The stored XML, read through the storage service as the caller (its own rules apply), as an
// attachment named by the document's number.
http::Response stored_xml(const http::Request& request, storage::StorageService& storage, const std::string& object) {
  // A fresh request with the caller's headers alone: the path and query of the e-Factura route are
  // not passed on to storage.
  http::Request read;
  read.method = "GET";
  read.headers = request.headers;
  http::Response r = storage.handle(read, "/object/efactura/" + object);
  if (r.status == 400 || r.status == 404) return no_invoice();
  if (r.status != 200) return server_error();
  // The number is read from the sent XML itself, because the rows may have changed since.
  auto doc = XmlDocument::parse(r.body);
  std::string number = doc ? doc->root_child_text("ID") : std::string();
  http::Response out;
  out.status = 200;
  out.headers.emplace("Content-Type", "application/xml; charset=utf-8");
  out.headers.emplace("Cache-Control", "no-store");
  out.headers.emplace("Content-Disposition", "attachment; filename=\"" + file_name_of(number) + ".xml\"");
  out.body = std::move(r.body);
  return out;
}

}  // namespace

http::Response handle(const http::Request& request, std::string_view path, db::Pool& pool,
                      storage::StorageService& storage, const auth::AuthSettings& settings) {
  if (request.method != "GET") return refuse(405, "Metodă nepermisă.");
  constexpr std::string_view prefix = "/invoices/";
  if (!path.starts_with(prefix)) return refuse(404, "Adresa cerută nu există.");
  std::string_view rest = path.substr(prefix.size());
  bool xml = false;
  std::string invoice_id;
  // "/invoices/7f.xml" leaves "7f.xml", and without its last 4 characters "7f"; "/problems" takes
  // off 9.
  if (rest.ends_with(".xml")) {
    xml = true;
    invoice_id = std::string(rest.substr(0, rest.size() - 4));
  } else if (rest.ends_with("/problems")) {
    invoice_id = std::string(rest.substr(0, rest.size() - 9));
  } else {
    return refuse(404, "Adresa cerută nu există.");
  }
  // An id is one path segment, so "a/b" is turned away before any query.
  if (invoice_id.empty() || invoice_id.find('/') != std::string::npos) return no_invoice();
  auto kind_text = http::query_param(request.query, "kind").value_or("invoice");
  if (kind_text != "invoice" && kind_text != "credit_note") return refuse(400, "Tipul documentului nu este cunoscut.");
  DocumentKind kind = kind_text == "credit_note" ? DocumentKind::credit_note : DocumentKind::invoice;

  auto caller = auth::identify(request, settings);
  if (!caller) return caller.error();
  if (caller->role != "authenticated" && caller->role != "service_role")
    return refuse(401, "Trebuie să fiți autentificat.");
  if (xml) {
    // A sent document is always given as it was sent.
    std::string object;
    {
      // The inner block gives this connection back before storage is read or a second one is
      // acquired, so that one request does not hold two from the pool.
      auto conn = pool.acquire();
      if (!conn) return server_error();
      auto sent = sent_object(**conn, *caller, invoice_id, kind);
      if (!sent) return sent.error();
      object = std::move(*sent);
    }
    if (!object.empty()) return stored_xml(request, storage, object);
  }
  auto conn = pool.acquire();
  if (!conn) return server_error();
  return answer(**conn, *caller, invoice_id, xml, kind);
}

}  // namespace tarvelin::efactura
