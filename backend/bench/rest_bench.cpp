// Throughput and latency of the data interface, next to the same statements sent straight
// through libpq; and a load check (mixed reads and writes, every acknowledged write counted).
//
// Run it through backend/bench/run-rest-bench, which starts PostgreSQL and the back end and
// seeds a school. By hand:
//   backend_bench --url http://127.0.0.1:PORT --apikey KEY --token USER_JWT --db SUPERUSER_CONNINFO
//                 [--mode bench|load] [--seconds N] [--clients 1,16] [--run-id TEXT] [--tolerate-outage]
//
// bench: for each query (single-row GET, an enrolment with its five embeds, an insert, an rpc)
//        and each client count, requests/s and latency percentiles over HTTP and over libpq.
//        The libpq side runs the statement the REST layer plans, in the same transaction shape
//        (BEGIN, role and claims, statement, COMMIT). The last column is REST/libpq, REST's
//        requests per second over libpq's: below 1 the cost of HTTP, JSON, authentication,
//        parsing and planning shows, above 1 REST answered more.
// load:  N clients for the given time, mixed reads and writes; prints what was acknowledged and
//        what the database holds afterwards. With --tolerate-outage, requests that fail to
//        reach the server (it was killed) are retried and reported, not counted as failures.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/pg.hpp"
#include "rest/catalogue.hpp"
#include "rest/planner.hpp"
#include "rest/query.hpp"

using namespace tarvelin;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// Filled once in main and passed on as const. run_id and tolerate_outage matter to load mode
// alone; url, apikey and token serve the HTTP side, db the direct connections.
struct Options {
  std::string url, apikey, token, db, mode = "bench", run_id;
  int seconds = 5;
  std::vector<int> clients{1, 16};
  bool tolerate_outage = false;
};

struct Target {
  std::string host;
  int port = 0;
};

Target parse_url(const std::string& url) {
  Target t;
  std::string rest = url.substr(url.find("//") + 2);
  auto colon = rest.find(':');
  t.host = rest.substr(0, colon);
  t.port = std::atoi(rest.substr(colon + 1).c_str());
  return t;
}

// Fills a version 4 template: the literal 4 stays as the version digit, and y becomes 8, 9, a or
// b, the variant digits. The generator is changed by the call, so threads must not share one
// without a lock.
std::string uuid4(std::mt19937_64& gen) {
  std::uniform_int_distribution<unsigned> d(0, 15);
  const char* hex = "0123456789abcdef";
  std::string s = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  for (char& c : s) {
    if (c == 'x') c = hex[d(gen)];
    else if (c == 'y') c = hex[8 + d(gen) % 4];
  }
  return s;
}

// Decodes the URL-safe base64 of a token part. Characters outside the alphabet are skipped, and
// decoding ends at the first padding sign.
std::string b64url_decode(std::string in) {
  std::replace(in.begin(), in.end(), '-', '+');
  std::replace(in.begin(), in.end(), '_', '/');
  while (in.size() % 4) in += '=';
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // bits is the count of unread bits in val minus 8, so a byte is ready once it reaches 0. For
  // "eyJ" the values are 30, 50 and 9: after the second, bits is 4 and 1970 >> 4 gives 123, the
  // character {; after the third, bits is 2 and the low byte of 126089 >> 2 is 34, a double quote.
  int val = 0, bits = -8;
  for (char c : in) {
    if (c == '=') break;
    auto p = chars.find(c);
    if (p == std::string::npos) continue;
    // Older bits fall off the top of val on long input. That is harmless, as the bytes still to be
    // written lie in the lowest bits.
    val = (val << 6) + static_cast<int>(p);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// Used both per worker and for the merged result. ms holds the latencies of successful calls
// alone, failed ones just raise errors, and seconds is set on the merged result.
struct Stats {
  std::vector<double> ms;
  long long errors = 0;
  double seconds = 0;
};

double pct(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
  return v[i];
}

// Runs `op` (returns true on success) from `clients` threads for `seconds`.
Stats drive(int clients, int seconds, const std::function<std::function<bool()>(int)>& make_worker) {
  // One slot per worker, sized before the threads start and never resized while they run, so the
  // workers can write their own slots without a lock.
  std::vector<Stats> per(clients);
  std::vector<std::thread> threads;
  // ready and go form a start gate: workers count themselves in after their setup, then wait until
  // the main thread has set the real deadline. make_worker runs on the worker threads at the same
  // time, so it must not change shared state unguarded.
  std::atomic<bool> go{false};
  std::atomic<int> ready{0};
  auto start = Clock::now();
  auto deadline = start + std::chrono::seconds(seconds);
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto op = make_worker(c);  // connects (and warms) before the clock starts
      ++ready;
      while (!go.load()) std::this_thread::yield();
      // The deadline is checked between calls, so one already running is completed and counted
      // even if it ends late.
      while (Clock::now() < deadline) {
        auto t0 = Clock::now();
        bool ok = op();
        auto t1 = Clock::now();
        if (ok) per[c].ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        else ++per[c].errors;
      }
    });
  }
  while (ready.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The clock is reset here to leave connecting and warming out of the measurement. deadline has
  // to be written before go becomes true, since the workers read it without a lock once they see
  // go.
  start = Clock::now();
  deadline = start + std::chrono::seconds(seconds);
  go = true;
  for (auto& t : threads) t.join();
  Stats all;
  // Measured after all joins, so calls that ran past the deadline are covered by the time that the
  // throughput is divided by.
  all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& s : per) {
    all.ms.insert(all.ms.end(), s.ms.begin(), s.ms.end());
    all.errors += s.errors;
  }
  return all;
}

// Rows that exist before the run, found by main: ids as text, ready for URLs and JSON bodies, and
// the token's claims as JSON text for the direct SQL side.
struct Fixture {
  std::string school, student, enrolment, claims;
};

// Returns the exit status 1, so a caller can report and leave in one statement. The message goes
// to stderr, apart from the results on stdout.
int fail(const std::string& m) {
  std::fprintf(stderr, "backend_bench: %s\n", m.c_str());
  return 1;
}

// The result is a fresh copy, which callers extend with Accept, Prefer or Content-Profile for
// particular requests.
httplib::Headers auth_headers(const Options& o) {
  return {{"apikey", o.apikey}, {"Authorization", "Bearer " + o.token}};
}

// One HTTP request of a benchmarked kind.
struct HttpCall {
  std::string method, path;
  httplib::Headers headers;
  // Called again for each request, which lets an insert carry a new id every time.
  std::function<std::string()> body;  // empty for GET
};

bool send(httplib::Client& cli, const HttpCall& call) {
  // body is touched on the POST path alone; calling the empty function of a GET entry would throw.
  httplib::Result res = call.method == "GET" ? cli.Get(call.path.c_str(), call.headers)
                                             : cli.Post(call.path.c_str(), call.headers, call.body(), "application/json");
  // A null result means no answer arrived. Both that and a status outside 200 to 299 count as
  // failure, so a redirect is an error as well.
  return res && res->status >= 200 && res->status < 300;
}

// The same request as one libpq transaction, the statement planned by the REST layer.
struct SqlCall {
  std::function<std::expected<rest::Statement, rest::ApiError>()> plan;
};

// Returns true when all four steps succeed, COMMIT included. A failed step after BEGIN is followed
// by ROLLBACK, because the worker reuses this connection and a transaction left open would spoil
// its next call.
bool send_sql(db::Connection& c, const Fixture& fx, const rest::Statement& st, bool read_only) {
  if (!c.exec(read_only ? "BEGIN READ ONLY" : "BEGIN")) return false;
  // The last argument, true, limits the settings to the current transaction. They must therefore
  // come after BEGIN and be repeated for every call; COMMIT or ROLLBACK drops them, role included.
  auto setup = c.exec(
      "SELECT set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
      "set_config('request.jwt.claim.sub', coalesce($2::json->>'sub', ''), true), set_config('request.jwt.claim.role', $1, true)",
      {std::string("authenticated"), fx.claims});
  if (!setup) return (void)c.exec("ROLLBACK"), false;
  auto r = c.exec(st.sql, st.params);
  if (!r) return (void)c.exec("ROLLBACK"), false;
  // COMMIT can fail by itself, for instance on a deferred constraint, so its result decides the
  // outcome.
  return static_cast<bool>(c.exec("COMMIT"));
}

int bench(const Options& o, const Fixture& fx, const rest::Catalogue& cat) {
  Target target = parse_url(o.url);
  // instructors and vehicles are each embedded twice, so the constraint name after the exclamation
  // mark tells which foreign key to follow.
  std::string embeds =
      "*,category:categories(*),instructor:instructors!student_enrollments_instructor_id_fkey(*),"
      "professor:instructors!student_enrollments_professor_id_fkey(*),vehicle:vehicles!student_enrollments_vehicle_id_fkey(*),"
      "trailer:vehicles!student_enrollments_trailer_id_fkey(*),group:groups(*,series:series(*))";
  auto enc = [](const std::string& s) { return httplib::detail::encode_query_param(s); };

  // Pairs one request with the planner call for the same work. The two halves must be changed
  // together, or the ratio compares different statements.
  struct Kind {
    std::string name;
    HttpCall http;
    std::function<std::expected<rest::Statement, rest::ApiError>(std::mt19937_64&)> plan;
  };
  auto headers = auth_headers(o);
  auto single = headers;
  single.emplace("Accept", "application/vnd.pgrst.object+json");
  auto with_profile = headers;
  with_profile.emplace("Content-Profile", "public");

  std::vector<Kind> kinds;
  {
    std::string q = "select=*&id=eq." + fx.student + "&school_id=eq." + fx.school;
    kinds.push_back({"single-row GET (students by id)", {"GET", "/rest/v1/students?" + q, single, {}},
                     [&, q](std::mt19937_64&) {
                       auto pq = rest::parse_query(rest::decode_query(q));
                       return rest::plan_read(cat, *cat.table("public", "students"), *pq, {});
                     }});
  }
  {
    // The same query in two forms: raw for the planner, and q with the select list percent-encoded
    // for the URL. raw holds no percent or plus sign, so decoding it leaves it as it is.
    std::string raw = "select=" + embeds + "&id=eq." + fx.enrolment + "&school_id=eq." + fx.school + "&deleted_at=is.null";
    std::string q = "select=" + enc(embeds) + "&id=eq." + fx.enrolment + "&school_id=eq." + fx.school + "&deleted_at=is.null";
    kinds.push_back({"embedded GET (enrolment + 5 embeds + series)", {"GET", "/rest/v1/student_enrollments?" + q, headers, {}},
                     [&, raw](std::mt19937_64&) {
                       auto pq = rest::parse_query(rest::decode_query(raw));
                       return rest::plan_read(cat, *cat.table("public", "student_enrollments"), *pq, {});
                     }});
  }
  // The notes value "bench" is what the DELETE at the end of the benchmark looks for; changing one
  // without the other leaves the rows behind.
  auto student_body = [&fx](std::mt19937_64& gen) {
    return json{{"id", uuid4(gen)}, {"school_id", fx.school}, {"first_name", "Bench"}, {"last_name", "Elev"},
                {"notes", "bench"}}
        .dump();
  };
  {
    // This generator serves all HTTP client threads, hence the mutex. Both are held by shared_ptr
    // because the lambda outlives this block and has to be copyable for std::function.
    auto gen = std::make_shared<std::mt19937_64>(std::random_device{}());
    auto m = std::make_shared<std::mutex>();
    kinds.push_back({"insert (one student, return=minimal)",
                     {"POST", "/rest/v1/students", with_profile, [gen, m, student_body] {
                        std::lock_guard l(*m);
                        return student_body(*gen);
                      }},
                     [&, student_body](std::mt19937_64& g) {
                       // The generator passed in belongs to one libpq worker, so no lock is needed
                       // here.
                       auto body = student_body(g);
                       auto pq = rest::parse_query({});
                       return rest::plan_insert(cat, *cat.table("public", "students"), *pq, json::parse(body), body, false);
                     }});
  }
  {
    // The date is a fixed argument, so both sides ask for the same totals whatever day the
    // benchmark runs.
    std::string body = json{{"p_school_id", fx.school}, {"p_today", "2025-06-01"}}.dump();
    kinds.push_back({"rpc (get_school_payment_totals)",
                     {"POST", "/rest/v1/rpc/get_school_payment_totals", with_profile, [body] { return body; }},
                     [&, body](std::mt19937_64&) {
                       auto fn = rest::resolve_function(cat, "public", "get_school_payment_totals", {"p_school_id", "p_today"}, true);
                       auto pq = rest::parse_query({});
                       return rest::plan_rpc(cat, **fn, json::parse(body), *pq, {});
                     }});
  }

  std::printf("| query | clients | REST req/s | REST p50 / p90 / p99 ms | libpq req/s | libpq p50 / p90 / p99 ms | REST/libpq |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  int errors = 0;
  for (auto& k : kinds) {
    {
      // One request first: it must succeed, and shows the answer's size.
      httplib::Client cli(target.host, target.port);
      auto res = k.http.method == "GET" ? cli.Get(k.http.path.c_str(), k.http.headers)
                                        : cli.Post(k.http.path.c_str(), k.http.headers, k.http.body(), "application/json");
      if (!res || res->status >= 300)
        return fail(k.name + ": " + (res ? std::to_string(res->status) + " " + res->body : httplib::to_string(res.error())));
      // Written to stderr to keep the Markdown table on stdout whole.
      std::fprintf(stderr, "%s: HTTP %d, %zu bytes\n", k.name.c_str(), res->status, res->body.size());
    }
    for (int clients : o.clients) {
      // The HTTP run finishes before the libpq run starts, so the two sides do not compete for the
      // server. Each worker keeps its own client, and with keep-alive the connection is reused
      // between calls.
      Stats http = drive(clients, o.seconds, [&](int) {
        auto cli = std::make_shared<httplib::Client>(target.host, target.port);
        cli->set_keep_alive(true);
    cli->set_tcp_nodelay(true);  // as browsers and Node do
        return [cli, &k] { return send(*cli, k.http); };
      });
      Stats sql = drive(clients, o.seconds, [&](int) {
        auto conn = db::Connection::open(o.db);
        // Ownership moves to a shared_ptr, as the worker lambda must be copyable. If the
        // connection could not be opened, c is null and the worker's calls return false, which
        // shows up as libpq errors.
        std::shared_ptr<db::Connection> c(conn ? conn->release() : nullptr);
        // Warm the session's catalogue caches as the back end's own connections are: a cold
        // session plans the embedded query about three times slower.
        if (c) (void)rest::load_catalogue(*c, {"public"});
        auto gen = std::make_shared<std::mt19937_64>(std::random_device{}());
        return [c, gen, &k, &fx] {
          if (!c) return false;
          // Parsing and planning happen inside the timed call, so the libpq figures include them
          // too.
          auto st = k.plan(*gen);
          return st && send_sql(*c, fx, *st, k.http.method == "GET");
        };
      });
      // Failed calls are absent from ms, so both rates count successes only. For example, 4000
      // successes in 5 s make 800 req/s; against 1000 req/s over libpq the last column reads 0.80.
      double hr = http.ms.size() / http.seconds, sr = sql.ms.size() / sql.seconds;
      std::printf("| %s | %d | %.0f | %.2f / %.2f / %.2f | %.0f | %.2f / %.2f / %.2f | %.2f× |\n", k.name.c_str(), clients, hr,
                  pct(http.ms, .5), pct(http.ms, .9), pct(http.ms, .99), sr, pct(sql.ms, .5), pct(sql.ms, .9),
                  pct(sql.ms, .99), sr > 0 ? hr / sr : 0.0);
      std::fflush(stdout);
      if (http.errors || sql.errors) {
        std::fprintf(stderr, "  %s, %d clients: %lld HTTP and %lld libpq errors\n", k.name.c_str(), clients, http.errors,
                     sql.errors);
        // Errors do not stop the run; the remaining rows are still printed, and the sum turns the
        // exit status to 1.
        errors += static_cast<int>(http.errors + sql.errors);
      }
    }
  }
  // The benchmark's own inserts are removed again.
  if (auto c = db::Connection::open(o.db)) (void)(*c)->exec("DELETE FROM public.students WHERE notes = 'bench'");
  return errors ? 1 : 0;
}

// Mixed reads and writes. Every insert carries an id chosen here; an insert answered 201 is
// acknowledged, and afterwards every acknowledged id must be in the database.
int load(const Options& o, const Fixture& fx) {
  Target target = parse_url(o.url);
  // Load mode runs with a single client count, the last one listed: "1,16" gives 16. An empty list
  // falls back to 16.
  int clients = o.clients.empty() ? 16 : o.clients.back();
  // Stored in the notes of each inserted row. The count and the final DELETE both select by it, so
  // rows of other runs stay out of the result.
  std::string marker = "load-" + o.run_id;
  // Guards acknowledged, by_kind and failure_samples, which all workers share. The counters below
  // are atomic and are raised outside the lock.
  std::mutex mu;
  std::vector<std::string> acknowledged;
  std::map<std::string, long long> by_kind;
  std::atomic<long long> failures{0}, outage{0};
  std::vector<std::string> failure_samples;

  auto headers = auth_headers(o);
  auto single = headers;
  single.emplace("Accept", "application/vnd.pgrst.object+json");
  auto counted = headers;
  counted.emplace("Prefer", "count=exact");
  std::string embeds = httplib::detail::encode_query_param(
      "*,category:categories(*),instructor:instructors!student_enrollments_instructor_id_fkey(*),"
      "professor:instructors!student_enrollments_professor_id_fkey(*),vehicle:vehicles!student_enrollments_vehicle_id_fkey(*),"
      "trailer:vehicles!student_enrollments_trailer_id_fkey(*),group:groups(*,series:series(*))");

  Stats st = drive(clients, o.seconds, [&](int c) {
    auto cli = std::make_shared<httplib::Client>(target.host, target.port);
    cli->set_keep_alive(true);
    cli->set_tcp_nodelay(true);  // as browsers and Node do
    cli->set_connection_timeout(2);
    // Adding the worker's number separates the seeds further; each worker owns its generator and
    // needs no lock for it.
    auto gen = std::make_shared<std::mt19937_64>(std::random_device{}() + c);
    auto n = std::make_shared<long long>(0);
    return [&, cli, gen, n]() -> bool {
      // Walks a fixed cycle of ten: four inserts, two single GETs, then one embedded GET, one
      // list, one update and one rpc. The number advances before sending, so after a failure the
      // worker goes on to the next step.
      int pick = static_cast<int>((*n)++ % 10);
      httplib::Result res{nullptr, httplib::Error::Unknown};
      // id is filled by the insert branch alone, and a non-empty id later marks the request as an
      // insert to be checked.
      std::string kind, id;
      if (pick < 4) {
        kind = "insert student";
        id = uuid4(*gen);
        std::string body = json{{"id", id}, {"school_id", fx.school}, {"first_name", "Load"}, {"last_name", "Elev"},
                                {"notes", marker}}
                               .dump();
        res = cli->Post("/rest/v1/students", headers, body, "application/json");
      } else if (pick < 6) {
        kind = "single GET";
        res = cli->Get(("/rest/v1/students?select=*&id=eq." + fx.student).c_str(), single);
      } else if (pick < 7) {
        kind = "embedded GET";
        res = cli->Get(("/rest/v1/student_enrollments?select=" + embeds + "&id=eq." + fx.enrolment).c_str(), headers);
      } else if (pick < 8) {
        kind = "list + count";
        res = cli->Get(("/rest/v1/students?select=id,first_name&school_id=eq." + fx.school +
                        "&order=created_at.desc&limit=20").c_str(),
                       counted);
      } else if (pick < 9) {
        kind = "update";
        // All workers update the same fixture student, so the mix includes writers contending for
        // one row.
        res = cli->Patch(("/rest/v1/students?id=eq." + fx.student).c_str(), headers,
                         json{{"phone", std::to_string((*gen)() % 1000000)}}.dump(), "application/json");
      } else {
        kind = "rpc";
        res = cli->Post("/rest/v1/rpc/get_school_payment_totals", headers,
                        json{{"p_school_id", fx.school}, {"p_today", "2025-06-01"}}.dump(), "application/json");
      }
      if (!res) {
        if (o.tolerate_outage) {
          ++outage;  // the server is down: nothing was acknowledged; try again shortly
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return false;  // kept out of the latency figures; not a failure of an answered request
        }
        ++failures;
        std::lock_guard l(mu);
        // At most five messages are kept, enough to show the cause without flooding the output
        // when a server fails constantly.
        if (failure_samples.size() < 5) failure_samples.push_back(kind + ": " + httplib::to_string(res.error()));
        return false;
      }
      if (res->status < 200 || res->status >= 300) {
        ++failures;
        std::lock_guard l(mu);
        if (failure_samples.size() < 5) failure_samples.push_back(kind + ": " + std::to_string(res->status) + " " + res->body);
        return false;
      }
      // Reached with a 2xx answer only. An id recorded here is a promise of the server that the
      // row is stored, which the checks below hold it to.
      std::lock_guard l(mu);
      ++by_kind[kind];
      if (!id.empty()) acknowledged.push_back(id);
      return true;
    };
  });

  // The workers have all been joined, so acknowledged is read without the lock from here on. The
  // check asks the database directly, not through the interface under test.
  auto conn = db::Connection::open(o.db);
  if (!conn) return fail("cannot connect to count rows: " + conn.error().message);
  auto count = (*conn)->exec("SELECT count(*) FROM public.students WHERE notes = $1", {marker});
  if (!count) return fail("count failed: " + count.error().message);
  long long stored = std::stoll(*count->rows[0][0]);
  // Which acknowledged ids are missing, if any.
  std::string ids = "{";
  // Builds a PostgreSQL array literal such as {a,b}. UUIDs need no quoting, and with no
  // acknowledged inserts the result is {}, for which the query below finds 0 missing.
  for (size_t i = 0; i < acknowledged.size(); ++i) ids += (i ? "," : "") + acknowledged[i];
  ids += "}";
  // Compares ids, not totals: an extra unacknowledged row could otherwise hide a lost one in the
  // plain count.
  auto missing = (*conn)->exec("SELECT count(*) FROM unnest($1::uuid[]) AS a(id) WHERE NOT EXISTS "
                               "(SELECT 1 FROM public.students s WHERE s.id = a.id)",
                               {ids});
  if (!missing) return fail("check failed: " + missing.error().message);
  long long lost = std::stoll(*missing->rows[0][0]);

  std::printf("load: %d clients, %.1f s, %zu requests answered (%.0f/s), p50 %.2f ms, p99 %.2f ms\n", clients, st.seconds,
              st.ms.size(), st.ms.size() / st.seconds, pct(st.ms, .5), pct(st.ms, .99));
  for (auto& [k, v] : by_kind) std::printf("  %-15s %lld\n", k.c_str(), v);
  std::printf("failed requests: %lld\n", failures.load());
  for (auto& s : failure_samples) std::printf("  e.g. %s\n", s.c_str());
  if (o.tolerate_outage) std::printf("requests that found the server down (retried): %lld\n", outage.load());
  std::printf("inserts acknowledged: %zu, rows stored: %lld, acknowledged but missing: %lld\n", acknowledged.size(), stored,
              lost);
  // An insert may be committed and its answer lost when the server dies, so more rows than
  // acknowledgements are allowed here: 101 stored for 100 acknowledged passes with
  // --tolerate-outage.
  bool ok = failures == 0 && lost == 0 && stored >= static_cast<long long>(acknowledged.size());
  // Without an outage the numbers must match exactly, and the same 101 rows for 100
  // acknowledgements fail.
  if (!o.tolerate_outage) ok = ok && stored == static_cast<long long>(acknowledged.size());
  std::printf("%s\n", ok ? "load: PASS" : "load: FAIL");
  (void)(*conn)->exec("DELETE FROM public.students WHERE notes = $1", {marker});
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read it as an option. At
    // the end of the list it yields an empty string, which the check for required options catches
    // for --url, --apikey, --token and --db.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--url") o.url = value();
    else if (a == "--apikey") o.apikey = value();
    else if (a == "--token") o.token = value();
    else if (a == "--db") o.db = value();
    else if (a == "--mode") o.mode = value();
    else if (a == "--seconds") o.seconds = std::atoi(value().c_str());
    else if (a == "--run-id") o.run_id = value();
    else if (a == "--tolerate-outage") o.tolerate_outage = true;
    else if (a == "--clients") {
      // The defaults go first, so the given list replaces them and is not appended.
      o.clients.clear();
      std::string v = value();
      for (size_t p = 0; p < v.size();) {
        // For "1,16" the first pass finds the comma at 1, stores 1 and sets p to 2; the second
        // finds none, stores 16 and sets p to the length, which ends the loop.
        size_t q = v.find(',', p);
        o.clients.push_back(std::atoi(v.substr(p, q - p).c_str()));
        p = q == std::string::npos ? v.size() : q + 1;
      }
    } else {
      return fail("unknown argument " + a);
    }
  }
  if (o.url.empty() || o.apikey.empty() || o.token.empty() || o.db.empty())
    return fail("usage: backend_bench --url URL --apikey KEY --token JWT --db CONNINFO [--mode bench|load] ...");
  // A random id keeps the markers of separate load runs apart when none is given.
  if (o.run_id.empty()) o.run_id = std::to_string(std::random_device{}());

  // The caller's claims, as the back end reads them from the token.
  auto parts = o.token.find('.');
  // Cuts out the middle of the three dot-separated parts: in "aaa.bbb.ccc" the dots are at 3 and
  // 7, so this takes 3 characters from position 4, "bbb".
  auto payload = b64url_decode(o.token.substr(parts + 1, o.token.find('.', parts + 1) - parts - 1));
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so ends in the message below.
  json claims = json::parse(payload, nullptr, false);
  if (!claims.is_object() || !claims.contains("sub")) return fail("the token carries no sub claim");

  auto conn = db::Connection::open(o.db);
  if (!conn) return fail("cannot connect: " + conn.error().message);
  Fixture fx;
  fx.claims = claims.dump();
  // Finds the school through the token's user, then one student and one enrolment in it. The
  // enrolment must have a trailer, so that the trailer embed has a row to fetch.
  auto ids = (*conn)->exec(
      "SELECT u.school_id::text, (SELECT id::text FROM public.students s WHERE s.school_id = u.school_id AND s.notes = 'fixture' "
      "LIMIT 1), (SELECT id::text FROM public.student_enrollments e WHERE e.school_id = u.school_id AND e.trailer_id IS NOT NULL "
      "LIMIT 1) FROM public.users u WHERE u.auth_id = $1::uuid",
      {claims["sub"].get<std::string>()});
  // A subquery without a match gives null, hence the checks on columns 1 and 2. They cover column
  // 0 as well: a null school_id matches no student or enrolment.
  if (!ids || ids->rows.empty() || !ids->rows[0][1] || !ids->rows[0][2])
    return fail("the fixture school is missing (run backend/bench/run-rest-bench)");
  fx.school = *ids->rows[0][0];
  fx.student = *ids->rows[0][1];
  fx.enrolment = *ids->rows[0][2];

  // Load mode speaks HTTP and plain SQL, so it starts without the catalogue, which the planner
  // calls in bench need. Any mode other than "load" runs the benchmark.
  if (o.mode == "load") return load(o, fx);
  auto cat = rest::load_catalogue(**conn, {"public"});
  if (!cat) return fail("catalogue: " + cat.error().message);
  return bench(o, fx, *cat);
}
