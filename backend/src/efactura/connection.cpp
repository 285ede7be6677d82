/*
 * Connects a school to the national e-Invoice system and disconnects it, and wakes the sending
 * loop on request. connect stores a one-hour authorisation row under the hash of a random state
 * and answers the address to open. callback takes that row out, checks the account and the
 * certificate again, then keeps the tokens and marks the school connected. The row is the only
 * link between the two requests, since the callback reads no session. Requests with a JSON answer
 * go through staff_of or connector_of first, while callback answers HTML pages.
 */
#include "efactura/connection.hpp"

#include <cctype>
#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "auth/member.hpp"
#include "auth/password.hpp"
#include "efactura/sender.hpp"
#include "efactura/texts.hpp"
#include "http/util.hpp"
#include "common/sha256.hpp"

namespace tarvelin::efactura {

namespace {

http::Response refuse(int status, std::string message) { return http::json_response(status, {{"error", std::move(message)}}); }

// The caller gets this fixed text, so a database error's own words never leave the server through
// it.
http::Response server_error() { return refuse(500, "Eroare internă a serverului. Vă rugăm să încercați din nou."); }

// A day of the calendar written YYYY-MM-DD ("2026-02-30" is none).
bool is_iso_date(std::string_view s) {
  // The length is tested first, so reading positions 4 and 7 cannot run past the end.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  // The cast matters because std::isdigit is undefined for a negative char, which a byte of a
  // UTF-8 letter can be.
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != 4 && i != 7 && !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  // std::stoi throws on text that is not a number; the digit check above, and at most four digits
  // at a time, rule that out here.
  auto number = [&](std::size_t at, std::size_t n) { return std::stoi(std::string(s.substr(at, n))); };
  std::chrono::year_month_day day{std::chrono::year(number(0, 4)), std::chrono::month(number(5, 2)),
                                  std::chrono::day(number(8, 2))};
  // ok() knows month lengths and leap years: "2024-02-29" passes, "2025-02-29" and "2026-13-01" do
  // not. A real day before 2000, such as "1999-12-31", is refused as well.
  return day.ok() && day.year() >= std::chrono::year(2000);
}

// A refusal of the field "Trimite facturile emise începând cu", with its code.
http::Response refuse_send_from(std::string code, std::string message) {
  return http::json_response(400, {{"error", std::move(message)}, {"code", std::move(code)}, {"field", "send_from"}});
}

// The school's CUI digits (what the national system knows it by); empty when it has none.
std::expected<std::string, db::PgError> school_cif(db::Connection& conn, const std::string& school_id) {
  // A missing school and a school without a CUI both end as an empty string; only a failed query
  // is an error. Callers must therefore test for the error first and for empty second.
  auto r = conn.exec("select coalesce(cui, '') from public.schools where id = $1::uuid", {school_id});
  if (!r) return std::unexpected(r.error());
  return r->rows.empty() ? std::string() : cui_digits(r->rows[0][0].value_or(""));
}
constexpr const char* kNoCif =
    "Completați CUI-ul școlii în Setări înainte de a conecta e-Factura: sistemul național primește facturile pe "
    "CUI-ul școlii.";

// The caller's live users row in a school: id, school, role name.
struct Staff {
  // The role is compared by its exact name, "Admin"; for a super administrator connector_of fills
  // in that same name.
  std::string user_id, school_id, role;
};
[[nodiscard]] std::expected<Staff, http::Response> staff_of(const http::Request& request, db::Connection& conn,
                                                            const auth::AuthSettings& settings) {
  // The result has two layers: an error when the caller could not be established, and an empty
  // optional that is refused together with an account of no school. After both checks the school
  // id can be dereferenced.
  auto member = auth::member_of(request, conn, settings);
  if (!member) return std::unexpected(auth::refusal(member.error()));
  // An account of no school (a super administrator's) has no school's e-Factura either.
  if (!*member || !(*member)->school_id)
    return std::unexpected(refuse(403, "Contul dumneavoastră nu are acces la această școală."));
  return Staff{(*member)->user_id, *(*member)->school_id, (*member)->role};
}

// Who connects a school: its Admin, for their own school, or a super administrator, for the school
// the request names (else their own), as the school's fiscal data and e-Factura settings are
// theirs alone.
[[nodiscard]] std::expected<Staff, http::Response> connector_of(const http::Request& request, db::Connection& conn,
                                                                const auth::AuthSettings& settings,
                                                                const std::string& named_school,
                                                                std::string_view act = "conecta") {
  auto member = auth::member_of(request, conn, settings);
  if (!member) return std::unexpected(auth::refusal(member.error()));
  if (!*member) return std::unexpected(refuse(403, "Contul dumneavoastră nu are acces la această școală."));
  // The named school is compared as text, so a malformed id simply matches nothing instead of
  // failing a uuid cast. The second column is null when no school was named, or when it does not
  // exist or is deleted.
  auto found = conn.exec(
      "select u.is_super_admin::text, (select s.id::text from public.schools s where s.id::text = $2 and s.deleted_at is null) "
      "from public.users u where u.id = $1::uuid and u.deleted_at is null",
      {(*member)->user_id, named_school});
  if (!found) return std::unexpected(server_error());
  const bool super_admin = !found->rows.empty() && found->rows[0][0] == std::optional<std::string>("true");
  if (super_admin) {
    // With no school named, a super administrator acts for their own, if they have one. With one
    // named, only the id found in the database is used, so an unknown or deleted school becomes
    // the 400 below.
    std::optional<std::string> school = named_school.empty() ? (*member)->school_id : found->rows[0][1];
    // The "t" turns the verb into its participle: "conecta" gives "conectat", "deconecta" gives
    // "deconectat". Another act passed in has to fit both this sentence and the one for a caller
    // who is not Admin.
    if (!school) return std::unexpected(refuse(400, "Școala de " + std::string(act) + "t nu există."));
    return Staff{(*member)->user_id, *school, "Admin"};
  }
  // Anyone else may name their own school or none. Naming another is refused before the role is
  // looked at, so the Admin of one school cannot act for a second.
  if (!(*member)->school_id || (!named_school.empty() && named_school != *(*member)->school_id))
    return std::unexpected(refuse(403, "Contul dumneavoastră nu are acces la această școală."));
  if ((*member)->role != "Admin")
    return std::unexpected(refuse(403, "Doar administratorul școlii poate " + std::string(act) + " e-Factura."));
  return Staff{(*member)->user_id, *(*member)->school_id, (*member)->role};
}

// The school a request to connect or disconnect names ("school_id"; empty: the caller's own), or
// nothing when it is not a text.
std::optional<std::string> school_named(const nlohmann::json& body) {
  // A missing key, null and "" all mean the caller's own school. A value such as 5 gives nothing,
  // which the callers answer with 400.
  auto it = body.find("school_id");
  if (it == body.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The page the browser shows at the end of the authorisation (the window learns it on its own).
http::Response page(int status, const std::string& title, const std::string& text) {
  // Works character by character on the source, so the "&" of an entity it has just written is not
  // escaped again: "<b>" becomes "&lt;b&gt;". It is needed because callback puts the national
  // system's own error text into the page. The result is placed between tags only, never inside an
  // attribute.
  auto escape = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else if (c == '&') out += "&amp;";
      else if (c == '"') out += "&quot;";
      else out += c;
    }
    return out;
  };
  http::Response r;
  r.status = status;
  r.headers.emplace("Content-Type", "text/html; charset=utf-8");
  r.headers.emplace("Cache-Control", "no-store");
  // Blocks scripts and every outside resource; inline styles stay allowed because the body below
  // carries a style attribute.
  r.headers.emplace("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  r.body = "<!doctype html><html lang=\"ro\"><head><meta charset=\"utf-8\"><title>" + escape(title) +
           "</title></head><body style=\"font-family:sans-serif;max-width:36em;margin:4em auto\"><h1>" + escape(title) +
           "</h1><p>" + escape(text) + "</p></body></html>";
  return r;
}

http::Response connect(const http::Request& request, RouteContext& ctx) {
  if (!ctx.sender)
    return refuse(503, "e-Factura nu este configurată pe acest server: lipsesc datele înregistrării programului "
                       "(efacturaClientId, efacturaClientSecret).");
  auto conn = ctx.pool->acquire();
  if (!conn) return server_error();
  auto body = http::parse_json_object(request.body);
  auto named_school = body ? school_named(*body) : std::nullopt;
  if (!named_school) {
    // who asks is said first: a caller without a session learns nothing of the request's shape
    if (auto staff = staff_of(request, **conn, ctx.auth); !staff) return staff.error();
    return refuse(400, "Cerere invalidă.");
  }
  auto staff = connector_of(request, **conn, ctx.auth, *named_school);
  if (!staff) return staff.error();
  // Stays empty when no date was sent, and the insert below then takes today's date.
  std::string send_from;
  if (auto it = body->find("send_from"); it != body->end() && !it->is_null()) {
    if (!it->is_string() || !is_iso_date(it->get<std::string>()))
      return refuse_send_from("send_from_invalid", "Data „Trimite facturile emise începând cu” nu este validă.");
    send_from = it->get<std::string>();
  }
  // Checked before the authorisation begins, so that nobody goes through the certificate step for
  // a school that cannot be connected. callback checks again, as the CUI may have been cleared in
  // between.
  auto cif = school_cif(**conn, staff->school_id);
  if (!cif) return server_error();
  if (cif->empty()) return http::json_response(400, {{"error", kNoCif}, {"code", "school_cui_missing"}});
  // The raw value goes only into the address; the table holds its SHA-256, which callback computes
  // again from the query to find the row.
  std::string state = auth::random_token(32);
  // The first date is the connection's day at the latest: a later one would leave every invoice
  // until then neither sent nor flagged.
  auto saved = (*conn)->exec(
      "with gone as (delete from private.efactura_authorizations where created_at < now() - interval '1 hour') "
      "insert into private.efactura_authorizations (state_sha256, school_id, user_id, send_from) "
      "select $1, $2::uuid, $3::uuid, d from (select coalesce(nullif($4, '')::date, private.today()) as d) x "
      " where x.d <= private.today() returning 1",
      {common::sha256_hex(state), staff->school_id, staff->user_id, send_from});
  if (!saved) return server_error();
  if (saved->rows.empty())
    return refuse_send_from("send_from_future",
                            "Data „Trimite facturile emise începând cu” nu poate fi după ziua conectării (azi).");
  http::Response r = http::json_response(200, {{"url", ctx.sender->client().authorize_url(state)}});
  // The answer is built from the raw state, which must not linger in a cache.
  r.headers.emplace("Cache-Control", "no-store");
  return r;
}

// Runs in the browser the national system redirects, so who is connecting which school comes from
// the stored row and not from the request. The order is deliberate: the state is used up, the
// account checked, the code exchanged, the certificate tried, and only then is anything kept.
http::Response callback(const http::Request& request, RouteContext& ctx) {
  const std::string title_failed = "e-Factura nu a fost conectată";
  if (!ctx.sender) return page(503, title_failed, "e-Factura nu este configurată pe acest server.");
  auto state = http::query_param(request.query, "state");
  auto code = http::query_param(request.query, "code");
  if (!state || state->empty())
    return page(400, title_failed, "Adresa nu vine de la pagina de autorizare. Porniți din nou din Setări.");
  auto conn = ctx.pool->acquire();
  if (!conn) return page(500, title_failed, "Eroare internă a serverului. Încercați din nou din Setări.");
  // Used once: taken out whatever comes next.
  auto taken = (*conn)->exec(
      "delete from private.efactura_authorizations where state_sha256 = $1 and created_at > now() - interval '1 hour' "
      "returning school_id::text, user_id::text, send_from::text",
      {common::sha256_hex(*state)});
  if (!taken) return page(500, title_failed, "Eroare internă a serverului. Încercați din nou din Setări.");
  if (taken->rows.empty())
    return page(400, title_failed, "Cererea de autorizare a expirat sau a fost deja folosită. Porniți din nou din Setări.");
  // Tested after the row is taken, so a refusal on the authorisation page uses up the state as
  // well and the Admin has to start again.
  if (!code || code->empty())
    return page(400, title_failed, "Autorizarea a fost refuzată pe pagina sistemului național. Porniți din nou din Setări.");
  // The date can be dereferenced because connect never stores a null there: a missing one was
  // replaced by that day's date.
  std::string school_id = *taken->rows[0][0], user_id = *taken->rows[0][1], send_from = *taken->rows[0][2];
  // The one who began it may have lost the right since (made a Secretary, deactivated): still the
  // school's Admin, or a super administrator, as at the start.
  auto still_admin = (*conn)->exec(
      "select 1 from public.users u left join public.roles r on r.id = u.role_id join auth.users a on a.id = u.auth_id "
      " where u.id = $1::uuid and u.deleted_at is null and not coalesce(a.banned_until > now(), false) "
      "   and (u.is_super_admin or (u.school_id = $2::uuid and r.name = 'Admin'))",
      {user_id, school_id});
  if (!still_admin) return page(500, title_failed, "Eroare internă a serverului. Încercați din nou din Setări.");
  if (still_admin->rows.empty())
    return page(403, title_failed,
                "Contul care a pornit conectarea nu mai este administratorul școlii. e-Factura o conectează doar "
                "administratorul școlii, din Setări.");
  auto cif = school_cif(**conn, school_id);
  if (!cif) return page(500, title_failed, "Eroare internă a serverului. Încercați din nou din Setări.");
  if (cif->empty()) return page(400, title_failed, kNoCif);
  auto tokens = ctx.sender->client().exchange_code(*code);
  if (!tokens) {
    std::fprintf(stderr, "tarvelin-backend: e-Factura: the authorisation code was not exchanged: %s\n",
                 tokens.error().message.c_str());
    return page(502, title_failed,
                "Sistemul național nu a confirmat autorizarea. Încercați din nou din Setări, pe calculatorul cu "
                "certificatul calificat.");
  }
  // Whether the certificate may act for the school: the national system lists the school's
  // messages only to one that may. A token that may not is never kept.
  if (auto listed = ctx.sender->client().messages(tokens->access_token, *cif, 1); !listed) {
    std::fprintf(stderr, "tarvelin-backend: e-Factura: the school's messages could not be listed at connection: %s\n",
                 listed.error().message.c_str());
    // These two kinds are the service's own answer about this token or request, so another
    // certificate is asked for. A network or server failure proves nothing about the certificate
    // and only asks for another try. The tokens are dropped in both cases.
    if (listed.error().kind == Failure::Kind::refused || listed.error().kind == Failure::Kind::token)
      return page(403, title_failed,
                  "Certificatul cu care s-a făcut autorizarea nu are drept în SPV pentru CUI-ul școlii (" + *cif +
                      "). Sistemul național a răspuns: „" + listed.error().message +
                      "”. Autorizați din nou, din Setări, cu certificatul unei persoane care reprezintă școala în SPV.");
    return page(502, title_failed,
                "Sistemul național nu a putut confirma dreptul certificatului pentru CUI-ul școlii (" + *cif +
                    "). Încercați din nou din Setări.");
  }
  // Saved before the connection row is written, so a failed save does not mark the school as
  // connected.
  if (auto saved = ctx.sender->tokens().save(school_id, *tokens); !saved) {
    std::fprintf(stderr, "tarvelin-backend: e-Factura: %s\n", saved.error().c_str());
    return page(500, title_failed, "Autorizarea nu a putut fi păstrată pe server. Încercați din nou.");
  }
  // Connecting again updates the school's one row: the new first date replaces the old one and the
  // last error is cleared.
  auto connected = (*conn)->exec(
      "insert into public.efactura_connections (school_id, send_from, connected_by) "
      "values ($1::uuid, $2::date, $3::uuid) on conflict (school_id) do update set send_from = excluded.send_from, "
      "connected_by = excluded.connected_by, connected_at = now(), last_error = null, updated_at = now()",
      {school_id, send_from, user_id});
  if (!connected) return page(500, title_failed, "Eroare internă a serverului. Încercați din nou din Setări.");
  // Called last, once the tokens and the row the loop needs are both in place.
  ctx.sender->wake();
  return page(200, "e-Factura este conectată",
              "Programul trimite de acum facturile școlii în e-Factura. Puteți închide această fereastră și reveni în "
              "Tarvelin.");
}

// "Deconectează": the tokens removed and the connection ended, so that nothing more is sent
// until the school is connected again. The documents keep their states. Whoever may connect the
// school may disconnect it.
http::Response disconnect(const http::Request& request, RouteContext& ctx) {
  if (!ctx.sender) return refuse(503, "e-Factura nu este configurată pe acest server.");
  auto conn = ctx.pool->acquire();
  if (!conn) return server_error();
  // An empty body is read as {}, which means the caller's own school, so the request can be sent
  // without one.
  auto body = http::parse_json_object(request.body.empty() ? "{}" : request.body);
  auto named_school = body ? school_named(*body) : std::nullopt;
  if (!named_school) {
    if (auto staff = staff_of(request, **conn, ctx.auth); !staff) return staff.error();
    return refuse(400, "Cerere invalidă.");
  }
  auto staff = connector_of(request, **conn, ctx.auth, *named_school, "deconecta");
  if (!staff) return staff.error();
  // Pending authorisations go too; otherwise a callback begun before the disconnection could still
  // find its row and connect the school again.
  auto gone = (*conn)->exec(
      "with a as (delete from private.efactura_authorizations where school_id = $1::uuid) "
      "delete from public.efactura_connections where school_id = $1::uuid returning 1",
      {staff->school_id});
  if (!gone) return server_error();
  // Done before the 409 below, so tokens left without a connection row are removed as well.
  ctx.sender->tokens().remove(staff->school_id);
  if (gone->rows.empty())
    return http::json_response(409, {{"error", "Școala nu este conectată la e-Factura."}, {"code", "not_connected"}});
  return http::json_response(200, {{"disconnected", true}});
}

}  // namespace

// Must list the same paths as handle_connection: one missing here is not recognised as a route,
// and one missing there ends in its 404.
bool is_connection_route(std::string_view path) {
  return path == "/connect" || path == "/callback" || path == "/send" || path == "/disconnect";
}

http::Response handle_connection(const http::Request& request, std::string_view path, RouteContext& ctx) {
  if (path == "/connect") {
    if (request.method != "POST") return refuse(405, "Metodă nepermisă.");
    return connect(request, ctx);
  }
  if (path == "/callback") {
    if (request.method != "GET") return refuse(405, "Metodă nepermisă.");
    return callback(request, ctx);
  }
  if (path == "/disconnect") {
    if (request.method != "POST") return refuse(405, "Metodă nepermisă.");
    return disconnect(request, ctx);
  }
  if (path == "/send") {
    if (request.method != "POST") return refuse(405, "Metodă nepermisă.");
    auto conn = ctx.pool->acquire();
    if (!conn) return server_error();
    // Any member of a school may ask for this; unlike connecting, no Admin role is required here.
    auto staff = staff_of(request, **conn, ctx.auth);
    if (!staff) return staff.error();
    if (ctx.sender) ctx.sender->wake();
    // 202 because the sending happens later in the loop; the answer says nothing about any
    // invoice's outcome.
    return http::json_response(202, {{"queued", true}});
  }
  return refuse(404, "Adresa cerută nu există.");
}

}  // namespace tarvelin::efactura
