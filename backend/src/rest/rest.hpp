#pragma once
// The data interface (/rest/v1): PostgREST-style query strings turned into parameterised SQL.
//
// A request is parsed into a plan (rest/query.hpp), every identifier in it is checked against
// the catalogue read from pg_catalog (rest/catalogue.hpp, cached per pool), and the plan is
// rendered as SQL whose values all travel as bound parameters (rest/sql.hpp). Each request runs
// in one transaction under `SET LOCAL ROLE <anon|authenticated|service_role>` with
// `request.jwt.claims` set, so PostgreSQL's row-level security decides what the caller sees.
//
// Errors answer as {"code","message","details","hint"}: PostgreSQL's SQLSTATE with the hosted
// service's HTTP status, or a PGRSTxxx code for errors found before the database is asked.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/types.hpp"
#include "rest/catalogue.hpp"
#include "rest/error.hpp"
#include "rest/planner.hpp"

namespace tarvelin::auth {
struct Caller;
}
namespace tarvelin::db {
class Pool;
}

namespace tarvelin::rest {

struct RestSettings {
  // Schemas a client may name in Accept-Profile / Content-Profile; the first is the default.
  std::vector<std::string> schemas{"public"};
  // Upper bound on the rows one read returns (PostgREST's max-rows). Empty: no cap.
  std::optional<long long> max_rows;
  // Requests whose query string or body exceeds these are refused with 400 / 413.
  std::size_t max_query_bytes = 64 * 1024;
  std::size_t max_body_bytes = 32 * 1024 * 1024;
};

// Answers one /rest/v1 request. path_after_rest_v1 is the decoded rest of the path, e.g.
// "/students" or "/rpc/get_school_payment_totals". Never throws.
http::Response handle(const http::Request& request, std::string_view path_after_rest_v1,
                      const auth::Caller& caller, db::Pool& pool, const RestSettings& settings);

// One request checked and turned into its statement, before the database is asked.
struct PlannedRequest {
  Statement statement;
  const char* role = nullptr;  // the database role the statement runs as
  bool reads = false;          // GET or HEAD: a read-only transaction
  bool head = false;
  bool is_rpc = false;
  bool single = false;          // one JSON object is to be answered
  bool representation = false;  // writes answer the rows they wrote
  bool count = false;
  long long offset = 0;  // the first row number of a read's window
};

// The catalogue to plan against; `refresh` asks for one read again (a name was not found).
using CatalogueSource = std::function<std::expected<const Catalogue*, ApiError>(bool refresh)>;

// Every check of `handle` that needs no database, and the plan; the first fault found otherwise.
[[nodiscard]] std::expected<PlannedRequest, ApiError> plan_request(const http::Request& request,
                                                                   std::string_view path_after_rest_v1,
                                                                   const std::string& caller_role,
                                                                   const CatalogueSource& catalogue,
                                                                   const RestSettings& settings);

// Drops the cached catalogue of `pool`, so the next request reads it again (after migrations).
void reload_catalogue(db::Pool& pool);

}  // namespace tarvelin::rest
