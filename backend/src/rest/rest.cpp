/*
 * Answers REST requests for tables and functions by turning each into one SQL statement and
 * running it under the caller's role. handle() drives the path: plan_request() checks the request
 * and plans the statement, run() executes it in a transaction with retries, and handle() shapes
 * the outcome into status, headers and body. Planning reaches the database through a callback for
 * the catalogue, which comes from a process-wide cache behind a mutex. When a write or a call is
 * refused because a value does not fit its type, a second pass looks for that value so the error
 * can name it.
 */
#include "rest/rest.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/caller.hpp"
#include "db/pg.hpp"
#include "http/limits.hpp"
#include "rest/catalogue.hpp"
#include "rest/error.hpp"
#include "rest/planner.hpp"
#include "rest/query.hpp"
#include "common/ignore.hpp"

namespace tarvelin::rest {
namespace {

using Clock = std::chrono::steady_clock;

// The catalogue, read once per pool and database; read again when a request names a relation
// or function it does not know (at most once a second), so migrations applied later are seen.
struct CacheEntry {
  // Shared with the requests that are using it, so replacing or erasing the entry leaves their
  // catalogue alive until they finish.
  std::shared_ptr<const Catalogue> catalogue;
  // Taken after the load finishes, on a steady clock, so changes to the wall clock cannot stretch
  // or shorten the one-second limit on reloads.
  Clock::time_point loaded;
};
// Guards g_cache. Hold it for every lookup, insert and erase.
std::mutex g_cache_mutex;
std::map<std::pair<const db::Pool*, std::string>, CacheEntry> g_cache;

// Returns the cached catalogue, or loads one and stores it. Without refresh_if_stale an entry of
// any age will do; with it, an entry at least a second old is read again. A failed load returns
// the error and leaves the old entry in place, so later requests can still use it.
[[nodiscard]] std::expected<std::shared_ptr<const Catalogue>, ApiError> get_catalogue(db::Pool& pool,
                                                                                      const RestSettings& settings,
                                                                                      bool refresh_if_stale) {
  // Held through the load as well, so requests that arrive together wait for one load instead of
  // each starting their own.
  std::lock_guard lock(g_cache_mutex);
  auto key = std::pair<const db::Pool*, std::string>{&pool, pool.conninfo()};
  auto it = g_cache.find(key);
  if (it != g_cache.end()) {
    // With a refresh asked for, an entry loaded 0.4 s ago is returned as it is, and one loaded 3 s
    // ago falls through to a new load. This keeps a stream of requests for unknown names from
    // reading the catalogue each time.
    if (!refresh_if_stale || Clock::now() - it->second.loaded < std::chrono::seconds(1)) return it->second.catalogue;
  }
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(from_pg(conn.error(), false));
  auto cat = load_catalogue(**conn, settings.schemas);
  if (!cat) return std::unexpected(from_pg(cat.error(), false));
  auto shared = std::make_shared<const Catalogue>(std::move(*cat));
  g_cache[key] = CacheEntry{shared, Clock::now()};
  return shared;
}

// Maps the caller's role to a string literal, or to null for a role outside the list. The literal
// has static lifetime, so the plan can keep the bare pointer after the caller's string is gone.
const char* allowed_role(const std::string& role) {
  if (role == "anon") return "anon";
  if (role == "authenticated") return "authenticated";
  if (role == "service_role") return "service_role";
  return nullptr;
}

// Tells query keys that belong to the query grammar from those that may be function arguments. A
// dot marks a key as grammar too, as in "rel.limit" or "not.or".
bool reserved_key(const std::string& k) {
  return k == "select" || k == "order" || k == "limit" || k == "offset" || k == "columns" || k == "on_conflict" ||
         k == "or" || k == "and" || k.find('.') != std::string::npos;
}

// "[x]" from json_agg with one element → "x".
std::string only_element(const std::string& array_text) {
  size_t a = array_text.find('[');
  size_t b = array_text.rfind(']');
  // Text without a pair of brackets, such as the "null" that stands in for a missing body, goes
  // back unchanged.
  if (a == std::string::npos || b == std::string::npos || b <= a) return array_text;
  std::string inner = array_text.substr(a + 1, b - a - 1);
  size_t s = inner.find_first_not_of(" \n\t\r");
  size_t e = inner.find_last_not_of(" \n\t\r");
  // For "[]" or "[ ]" nothing is left between the brackets, and the result is an empty string.
  return s == std::string::npos ? std::string() : inner.substr(s, e - s + 1);
}

// A request body as JSON; a value nested deeper than the configured bound is refused unread.
[[nodiscard]] std::expected<nlohmann::json, ApiError> parse_body(std::string_view body) {
  auto parsed = http::parse_json(body);
  if (parsed) return std::move(*parsed);
  std::optional<std::string> details;
  // Only the depth fault gets details; for other faults the message has to do.
  if (parsed.error() == http::JsonFault::TooDeep)
    details = "The JSON value is nested deeper than " + std::to_string(http::json_max_depth()) + " levels";
  return std::unexpected(ApiError{400, "PGRST102", "Empty or invalid json", details, std::nullopt});
}

ApiError singular_error(long long rows) {
  return ApiError{406, "PGRST116", "Cannot coerce the result to a single JSON object",
                  "The result contains " + std::to_string(rows) + " rows", std::nullopt};
}

std::string content_range(long long offset, long long page, std::optional<long long> total) {
  std::string t = total ? std::to_string(*total) : "*";
  if (page <= 0) return "*/" + t;
  return std::to_string(offset) + "-" + std::to_string(offset + page - 1) + "/" + t;
}

// What a finished statement left behind. total stays empty when the statement reported none, page
// is the number of rows in this answer, and affected is what a write reports in Content-Range.
struct Outcome {
  std::optional<long long> total;
  std::string body;
  long long page = 0;
  long long affected = 0;
};

// BEGIN; role and claims; the statement; COMMIT. On any failure the transaction rolls back.
[[nodiscard]] std::expected<Outcome, ApiError> run_once(db::Pool& pool, const auth::Caller& caller, const char* role,
                                                        bool read_only, const Statement& st, bool single,
                                                        bool anonymous) {
  // A session that ran this statement before, where one is free.
  auto pooled = pool.acquire(std::chrono::seconds(10), st.sql);
  // No transaction is open yet, so this returns directly instead of going through fail, which
  // would send a ROLLBACK.
  if (!pooled) return std::unexpected(from_pg(pooled.error(), anonymous));
  db::Connection& conn = **pooled;
  auto fail = [&](const db::PgError& e) {
    ignore_result(conn.exec("ROLLBACK"),
                  "the failure is the answer; a connection left inside a transaction is discarded");
    return std::unexpected(from_pg(e, anonymous));
  };
  // Claims that are not an object become "{}", so the setting holds a JSON object. The text kept
  // with the caller is preferred to serialising again; when it must be serialised, invalid UTF-8
  // is replaced, because the default handler would throw.
  std::string claims = !caller.claims.is_object()    ? std::string("{}")
                       : !caller.claims_text.empty() ? caller.claims_text
                                                     : caller.claims.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Stays null when the claims have no string "sub"; the coalesce in the setup statement then
  // turns it into an empty setting.
  db::Value sub;
  if (caller.claims.is_object() && caller.claims.contains("sub") && caller.claims["sub"].is_string())
    sub = caller.claims["sub"].get<std::string>();
  // set_config('role', …, true) is SET LOCAL ROLE, with the role bound as a parameter.
  db::Params setup{std::string(role), claims, sub};
  // The transaction goes to the server in one round trip. Its COMMIT goes with it unless the
  // answer must first be checked to be one row: a read-only transaction has nothing to keep, so
  // only a write asked for as one object waits for the check.
  const bool check_first = single && !read_only;
  // The order matters: the role and claims must be set inside the transaction, because set_config
  // with true lasts only until it ends, and before the statement that is to run under them. The
  // steps point at setup and st.params, so both must outlive the exec_pipeline call.
  std::vector<db::Connection::Step> steps{
      {read_only ? "BEGIN READ ONLY" : "BEGIN"},
      {"SELECT set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
       "set_config('request.jwt.claim.sub', coalesce($3, ''), true), set_config('request.jwt.claim.role', $1, true)",
       &setup, true},
      {st.sql, &st.params, true}};
  if (!check_first) steps.push_back({"COMMIT"});
  auto results = conn.exec_pipeline(steps);
  if (!results) return fail(results.error());
  // Index 2 is the planned statement, after BEGIN and the set_config call. Adding a step before it
  // means changing this index.
  const db::Result* result = &(*results)[2];
  Outcome out;
  // A statement of shape None returns no rows to read, so the command's affected count serves as
  // both the page and the affected count.
  if (st.shape == Statement::Shape::None) {
    out.affected = result->affected;
    out.page = result->affected;
  } else if (!result->rows.empty()) {
    const auto& row = result->rows[0];
    // The planned statement answers with one row: the total or null, the body as JSON text, and
    // the number of rows in the page.
    if (row.size() >= 3) {
      if (row[0]) out.total = std::stoll(*row[0]);
      out.body = row[1].value_or("null");
      out.page = row[2] ? std::stoll(*row[2]) : 0;
      // Without a total, the rows in the page are taken as the affected ones.
      out.affected = out.total.value_or(out.page);
    }
  }
  long long singular_rows = st.shape == Statement::Shape::None ? out.affected : out.page;
  // The caller asked for exactly one object, so zero rows fail just as two do. Other shapes are
  // not counted. For example, a PATCH that touches 3 rows when one object was asked for is rolled
  // back and answered with 406.
  if (single && (st.shape == Statement::Shape::Rows || st.shape == Statement::Shape::None) && singular_rows != 1) {
    // A read has already sent its COMMIT with the pipeline and has nothing to undo; a checked
    // write is still open at this point and must be ended.
    if (check_first)
      ignore_result(conn.exec("ROLLBACK"), "a connection left inside the write is discarded, never committed");
    return std::unexpected(singular_error(singular_rows));
  }
  // Reached only after the row count was accepted. A failure here is an error for the whole
  // request, since a deferred constraint can still refuse the transaction at COMMIT.
  if (check_first)
    if (auto r = conn.exec("COMMIT"); !r) return fail(r.error());
  return out;
}

// A transaction that another one met in a deadlock, or that could not be serialised with
// another, did nothing: it runs again, a few times, after a short pause that grows (with some
// randomness, so that two that met do not meet again at once). Then the caller is told to try
// again.
[[nodiscard]] std::expected<Outcome, ApiError> run(db::Pool& pool, const auth::Caller& caller, const char* role,
                                                   bool read_only, const Statement& st, bool single, bool anonymous) {
  // Each attempt repeats the whole of run_once, with its own connection and transaction. The
  // connection goes back when the attempt returns, so none is held during the pause.
  return retry_conflicts([&] { return run_once(pool, caller, role, read_only, st, single, anonymous); },
                         [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

// The value of the request that PostgreSQL could not take as its field's type, found by
// converting the values again, alone, outside the failed transaction (nothing else of the request
// runs): for a write, each {column: value} of the body, searched by halves so that a large
// import costs a few statements; for a call, each argument. nullopt when none fails alone (the
// refusal came from elsewhere) or the search cannot run.
std::optional<ApiError> find_unreadable_value(db::Pool& pool, const Statement& st, std::string_view body) {
  auto pooled = pool.acquire();
  if (!pooled) return std::nullopt;
  db::Connection& conn = **pooled;
  auto named = [](const db::PgError& e, const std::string& field, const std::string& label, const std::string& type) {
    return unreadable_value(e.sqlstate, field, label, type);
  };

  // Arguments are tried one at a time, and the first that fails to convert is named. Errors of
  // other kinds are passed over, as they say nothing about the value's type.
  for (const auto& a : st.input_arguments) {
    auto r = conn.exec(a.sql, a.params);
    if (!r && is_unreadable_value(r.error().sqlstate)) return named(r.error(), a.name, "", a.type);
  }
  if (st.input_row_type.empty()) return std::nullopt;

  // Parsed without exceptions: a body that is not JSON gives a discarded value, which is neither
  // array nor object and so adds nothing to the list.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  std::vector<std::pair<std::string, nlohmann::json>> values;
  auto add_row = [&](const nlohmann::json& row) {
    if (!row.is_object()) return;
    // Only columns the statement writes are collected, and nulls are left out. Values keep the
    // order of the rows, so the search below ends at the first bad one in that order.
    for (const auto& column : st.input_columns)
      if (auto it = row.find(column); it != row.end() && !it->is_null()) values.emplace_back(column, *it);
  };
  if (parsed.is_array())
    for (const auto& row : parsed) add_row(row);
  else
    add_row(parsed);
  // Whether converting the first n values fails, and how.
  const std::string sql = "SELECT count(*) FROM json_array_elements($1::json) AS \"e\"(\"v\"), "
                          "LATERAL json_populate_record(NULL::" + st.input_row_type + ", \"e\".\"v\") AS \"r\"";
  // Sends each value as its own one-key object, such as {"age": "x"}, so that a failure belongs to
  // a single column. An error that is not about an unreadable value counts as no failure.
  auto fails = [&](size_t n) -> std::optional<db::PgError> {
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < n; ++i) list.push_back({{values[i].first, values[i].second}});
    auto r = conn.exec(sql, {list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    if (!r && is_unreadable_value(r.error().sqlstate)) return r.error();
    return std::nullopt;
  };
  // Tries the full list first. This gives the search its starting point, a prefix known to fail,
  // and an empty list stops here too, so bad is at least 1 below.
  auto failure = fails(values.size());
  if (!failure) return std::nullopt;
  size_t good = 0, bad = values.size();  // the first `good` convert; the first `bad` do not
  // Halves the gap while keeping the rule that the first good values convert and the first bad
  // ones do not. With 8 values and the sixth unreadable, it tries 4 (converts), 6 (fails) and 5
  // (converts), and stops at good 5, bad 6.
  while (bad - good > 1) {
    size_t mid = good + (bad - good) / 2;
    if (auto f = fails(mid)) {
      bad = mid;
      // Keeps the error of the shortest failing prefix, so that the code reported belongs to the
      // value that is named.
      failure = std::move(f);
    } else {
      good = mid;
    }
  }
  // bad is a count, not an index, so the culprit is at bad - 1.
  const std::string& column = values[bad - 1].first;
  // Looks up the column's comment and its declared type for the message. If the lookup fails, the
  // error still names the column, with both left empty.
  auto about = conn.exec("SELECT coalesce(col_description(a.attrelid, a.attnum), ''), format_type(a.atttypid, a.atttypmod) "
                         "FROM pg_attribute a WHERE a.attrelid = $1::regclass AND a.attname = $2",
                         {st.input_row_type, column});
  if (!about || about->rows.empty()) return named(*failure, column, "", "");
  return named(*failure, column, about->rows[0][0].value_or(""), about->rows[0][1].value_or(""));
}

}  // namespace

// Drops the entries of this pool, whatever their connection string, so that the next request loads
// the catalogue afresh. Requests already running keep the one they hold.
void reload_catalogue(db::Pool& pool) {
  std::lock_guard lock(g_cache_mutex);
  std::erase_if(g_cache, [&](const auto& e) { return e.first.first == &pool; });
}

// Checks the request and turns it into a statement without running it; the catalogue callback is
// its one way to the database. Cheap checks on role, sizes, path, schema and media type come
// before the catalogue is asked for. On success the result carries the statement and what handle()
// needs to shape the answer.
std::expected<PlannedRequest, ApiError> plan_request(const http::Request& req, std::string_view path,
                                                    const std::string& caller_role, const CatalogueSource& catalogue,
                                                    const RestSettings& settings) {
  const std::string& method = req.method;
  PlannedRequest out;
  out.head = method == "HEAD";
  auto fail = [](ApiError e) { return std::unexpected(std::move(e)); };

  out.role = allowed_role(caller_role);
  if (!out.role) return fail(ApiError{401, "PGRST301", "The token's role is not allowed", std::nullopt, std::nullopt});
  if (req.query.size() > settings.max_query_bytes)
    return fail(parse_error("The query string is too long", std::to_string(req.query.size()) + " bytes"));
  if (req.body.size() > settings.max_body_bytes)
    return fail(ApiError{413, "PGRST413", "The request body is too large", std::nullopt, std::nullopt});

  // Path: "/table" or "/rpc/function".
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Tested after the slashes are trimmed: "/rpc/add" calls the function "add", while "/rpc/" has
  // become "rpc" and is looked up as a table of that name.
  out.is_rpc = path.substr(0, 4) == "rpc/";
  std::string name(out.is_rpc ? path.substr(4) : path);
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    return fail(ApiError{404, "PGRST125", "Invalid path specified in request URL", std::nullopt, std::nullopt});

  // Schema from the profile headers.
  out.reads = method == "GET" || method == "HEAD";
  // Reads name their schema in Accept-Profile and other methods in Content-Profile, so a function
  // called with GET and one called with POST look at different headers. With neither sent, the
  // first configured schema applies.
  std::string schema = req.header(out.reads ? "Accept-Profile" : "Content-Profile");
  if (schema.empty()) schema = settings.schemas.empty() ? "public" : settings.schemas.front();
  if (std::find(settings.schemas.begin(), settings.schemas.end(), schema) == settings.schemas.end()) {
    std::string list;
    for (const auto& s : settings.schemas) list += (list.empty() ? "" : ", ") + s;
    return fail(ApiError{406, "PGRST106", "Invalid schema: " + schema, std::nullopt,
                         "Only the following schemas are exposed: " + list});
  }

  // Accept: JSON, or one JSON object.
  std::string accept = req.header("Accept");
  out.single = accept.find("application/vnd.pgrst.object") != std::string::npos;
  if (!out.single && !accept.empty() && accept.find("json") == std::string::npos &&
      accept.find("*/*") == std::string::npos && accept.find("application/*") == std::string::npos)
    return fail(ApiError{406, "PGRST107", "None of these media types are available: " + accept, std::nullopt, std::nullopt});

  Prefer prefer = parse_prefer(req.header("Prefer"));
  out.count = prefer.count;
  out.representation = prefer.ret == Prefer::Return::Representation;

  // Any cached catalogue will do at first; a fresh one is asked for below only when the name is
  // not found in it.
  auto cat = catalogue(false);
  if (!cat) return fail(cat.error());

  QueryPairs pairs = decode_query(req.query);

  if (out.is_rpc) {
    if (method != "GET" && method != "HEAD" && method != "POST")
      return fail(ApiError{405, "PGRST117", "Unsupported HTTP method: " + method, std::nullopt, std::nullopt});
    if ((*cat)->functions.count({schema, name}) == 0) {
      // The callback may replace the catalogue it holds, so cat must be taken from the new result.
      // If the refresh fails, cat still points at the old one and resolve_function reports the
      // outcome.
      if (auto again = catalogue(true); again) cat = again;
    }
    // Remains an empty object for a POST without a body, which calls the function with no
    // arguments.
    nlohmann::json args = nlohmann::json::object();
    QueryPairs rest_pairs;
    if (method == "POST") {
      if (!req.body.empty()) {
        auto parsed = parse_body(req.body);
        if (!parsed) return fail(parsed.error());
        args = std::move(*parsed);
      }
      rest_pairs = pairs;
    } else {
      // A GET mixes arguments and filters in one query string. The argument names of all overloads
      // are gathered, because the overload is not chosen until the names sent are known.
      std::set<std::string> arg_names;
      auto [lo, hi] = (*cat)->functions.equal_range({schema, name});
      for (auto it = lo; it != hi; ++it)
        for (const auto& a : it->second.args) arg_names.insert(a.name);
      for (auto& [k, v] : pairs) {
        // With an argument "a", "?a=1&limit=5" gives the argument a = "1" and leaves limit to the
        // query grammar. An argument named like a reserved key cannot be passed this way, only in
        // a POST body. If a key is repeated, its last value wins.
        if (!reserved_key(k) && arg_names.count(k)) args[k] = v;
        else rest_pairs.emplace_back(k, v);
      }
    }
    // Stays empty when the body is not an object; resolve_function is told which case it is.
    std::vector<std::string> names;
    if (args.is_object())
      for (auto it = args.begin(); it != args.end(); ++it) names.push_back(it.key());
    auto fn = resolve_function(**cat, schema, name, names, args.is_object());
    if (!fn) return fail(fn.error());
    auto q = parse_query(rest_pairs);
    if (!q) return fail(q.error());
    ReadOptions options{prefer.count, settings.max_rows, std::nullopt};
    auto st = plan_rpc(**cat, **fn, args, *q, options);
    if (!st) return fail(st.error());
    // Asking for one object has meaning only for a function that returns rows. Clearing the flag
    // here keeps handle() from stripping the brackets off another kind of result.
    out.single = out.single && st->shape == Statement::Shape::Rows;
    const Scope* top = q->find({});
    // Calls take their offset from the query string; the Range header is read for tables only.
    out.offset = top && top->offset ? *top->offset : 0;
    out.statement = std::move(*st);
    return out;
  }

  const Table* table = (*cat)->table(schema, name);
  if (!table) {
    if (auto again = catalogue(true); again) {
      cat = again;
      // Must be looked up again, because the old table pointer was null and the refreshed
      // catalogue is a new object.
      table = (*cat)->table(schema, name);
    }
  }
  if (!table)
    return fail(ApiError{404, "PGRST205", "Could not find the table '" + schema + "." + name + "' in the schema cache",
                         std::nullopt, std::nullopt});

  auto q = parse_query(pairs);
  if (!q) return fail(q.error());

  if (out.reads) {
    auto range = parse_range(req.header("Range"));
    if (!range) return fail(range.error());
    ReadOptions options{prefer.count, settings.max_rows, *range};
    auto st = plan_read(**cat, *table, *q, options);
    if (!st) return fail(st.error());
    const Scope* top = q->find({});
    out.offset = top && top->offset ? *top->offset : 0;
    // The larger start is the one reported: offset=5 with "Range: 10-19" gives 10. handle() uses
    // it for Content-Range and for the 416 check.
    if (*range) out.offset = std::max(out.offset, (*range)->first);
    out.statement = std::move(*st);
    return out;
  }

  // A placeholder error, since there is no statement to start with; each branch below either
  // assigns st or returns.
  std::expected<Statement, ApiError> st = std::unexpected(ApiError{});
  if (method == "POST" || method == "PATCH") {
    auto body = parse_body(req.body);
    if (!body) return fail(body.error());
    // The planner gets both the parsed body and its original text.
    st = method == "POST" ? plan_insert(**cat, *table, *q, *body, req.body, out.representation)
                          : plan_update(**cat, *table, *q, *body, req.body, out.representation);
  } else if (method == "DELETE") {
    st = plan_delete(**cat, *table, *q, out.representation);
  } else {
    return fail(ApiError{405, "PGRST117", "Unsupported HTTP method: " + method, std::nullopt, std::nullopt});
  }
  if (!st) return fail(st.error());
  out.statement = std::move(*st);
  return out;
}

// Plans the request, runs it and builds the response. Failures at any stage go through the same
// error response. The catalogue, the plan and the references into it live until the function
// returns, as the statement is still needed after planning.
http::Response handle(const http::Request& req, std::string_view path, const auth::Caller& caller, db::Pool& pool,
                      const RestSettings& settings) {
  const std::string& method = req.method;
  const bool anonymous = caller.role == "anon";
  auto fail = [&](const ApiError& e) { return error_response(e, method == "HEAD"); };

  // The catalogue is held here for as long as the plan points into it.
  std::shared_ptr<const Catalogue> held;
  // Hands plan_request a bare pointer while held keeps the object alive. A refresh replaces held,
  // so pointers taken from an earlier call must not be used afterwards; on failure held is
  // untouched and they stay valid.
  CatalogueSource catalogue = [&](bool refresh) -> std::expected<const Catalogue*, ApiError> {
    auto cat = get_catalogue(pool, settings, refresh);
    if (!cat) return std::unexpected(cat.error());
    held = std::move(*cat);
    return held.get();
  };
  auto planned = plan_request(req, path, caller.role, catalogue, settings);
  if (!planned) return fail(planned.error());
  const PlannedRequest& p = *planned;
  const Statement& st = p.statement;

  // The method decides the kind of transaction, so a function called with GET or HEAD runs
  // read-only, and one that writes fails there.
  auto out = run(pool, caller, p.role, p.reads, st, p.single, anonymous);
  // Limited to calls and writes, whose statements carry input values to test again. If the search
  // finds nothing, the original error is returned.
  if (!out && (p.is_rpc || !p.reads) && is_unreadable_value(out.error().code))
    if (auto named = find_unreadable_value(pool, st, req.body)) return fail(*named);
  if (!out) return fail(out.error());

  if (p.is_rpc) {
    if (st.shape == Statement::Shape::None) {
      http::Response r;
      r.status = 204;
      return r;
    }
    std::string body = p.single ? only_element(out->body) : out->body;
    // HEAD runs the same statement as GET and drops only the body, so status and Content-Range
    // match.
    http::Response r = http::Response::json(200, p.head ? std::string() : body);
    if (st.shape == Statement::Shape::Rows)
      r.headers.emplace("Content-Range", content_range(p.offset, out->page, out->total));
    return r;
  }

  if (p.reads) {
    // An offset equal to the total is allowed and gives an empty page; one past it is refused.
    // Without a total there is nothing to compare with, and the answer is not refused.
    if (out->total && p.offset > 0 && p.offset > *out->total)
      return fail(ApiError{416, "PGRST103", "Requested range not satisfiable",
                           "An offset of " + std::to_string(p.offset) + " was requested, but there are only " +
                               std::to_string(*out->total) + " rows.",
                           std::nullopt});
    std::string body = p.single ? only_element(out->body) : out->body;
    // 206 means that the page is known to leave rows out. Offset 0 with 20 rows of 42 is partial;
    // all 42 rows give 200, and so does any page whose total is unknown.
    bool partial = !p.single && out->total && (p.offset > 0 || p.offset + out->page < *out->total);
    http::Response r = http::Response::json(partial ? 206 : 200, p.head ? std::string() : body);
    // Replaces the media type that Response::json has set; the lookup relies on that header being
    // there.
    if (p.single) r.headers.find("Content-Type")->second = "application/vnd.pgrst.object+json; charset=utf-8";
    r.headers.emplace("Content-Range", content_range(p.offset, out->page, out->total));
    return r;
  }

  // A POST answers 201 with or without a body. PATCH and DELETE answer 200 when the rows are sent
  // back and 204 when they are not.
  int status = method == "POST" ? 201 : (p.representation ? 200 : 204);
  http::Response r;
  if (p.representation) {
    r = http::Response::json(status, p.single ? only_element(out->body) : out->body);
  } else {
    r.status = status;
  }
  if (p.count) r.headers.emplace("Content-Range", content_range(0, out->affected, out->affected));
  else if (method != "POST") r.headers.emplace("Content-Range", content_range(0, out->affected, std::nullopt));
  return r;
}

}  // namespace tarvelin::rest
