// tarvelin-backend: the local stand-in for the hosted back end.
//
//   tarvelin-backend --serve [--port N] [--data-dir D] [--db CONNINFO] [server options]
//   tarvelin-backend --wait-ready SECONDS [--port N] [--listen ADDR]
//   tarvelin-backend --grant-admin ADDRESS [--data-dir D] [--db CONNINFO]
//   tarvelin-backend --backup DIR | --restore FILE [--data-dir D] [--db CONNINFO] [--passphrase-file F]
//
// --serve binds 127.0.0.1:<port> (default: backendPort of config/settings.json), starts the
// private PostgreSQL cluster under the data directory unless --db names a server, applies the
// migrations and serves until SIGTERM or SIGINT. --wait-ready polls a running back end.
//
// Server mode (a school's server, several instances behind one address): --listen on another
// address with --tls-cert/--tls-key (HTTPS; plain HTTP is refused off loopback), --public-url
// and --public-host for the names clients use, --secrets-dir and --storage-dir on storage all
// instances share, --db for the one PostgreSQL they share. Every option has a settings-file key
// (see settings.hpp).
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "built_in/data.hpp"
#include "auth/secrets.hpp"
#include "auth/service.hpp"
#include "auth/upgrade_report.hpp"
#include "backup/cli.hpp"
#include "backup/medium.hpp"
#include "backup/http.hpp"
#include "backup/restore.hpp"
#include "cluster/embedded.hpp"
#include "db/pg.hpp"
#include "db/warmup.hpp"
#include "efactura/connection.hpp"
#include "efactura/sender.hpp"
#include "http/server.hpp"
#include "routes.hpp"
#include "reminders/digest.hpp"
#include "rest/rest.hpp"
#include "settings.hpp"
#include "storage/storage.hpp"
#include "common/ignore.hpp"

namespace fs = std::filesystem;
using namespace tarvelin;

namespace {

// Exit codes a caller can tell apart: 2 for refused arguments or settings, 3 when the address
// cannot be bound, 4 when the staged restore, the cluster, the connection or the migration fails.
// Failures outside these return 1 in the code below.
constexpr int kExitUsage = 2;
constexpr int kExitPortTaken = 3;
constexpr int kExitDatabase = 4;

// The caller picks the stream: stdout with exit code 0 for --help, stderr with code 2 for wrong
// arguments. The defaults in the text are literals, so they have to be changed by hand together
// with the settings they describe.
void usage(FILE* to) {
  std::fputs(
      "usage: tarvelin-backend --serve [--port N] [--data-dir DIR] [--db CONNINFO] [server options]\n"
      "       tarvelin-backend --wait-ready SECONDS [--port N] [--listen ADDR]\n"
      "       tarvelin-backend --grant-admin ADDRESS [--data-dir DIR] [--db CONNINFO]\n"
      "       tarvelin-backend --backup DIR | --restore FILE [--data-dir DIR] [--db CONNINFO] [--passphrase-file F]\n"
      "\n"
      "  --serve        run the back end until SIGTERM/SIGINT\n"
      "  --port N       port to listen on (default: backendPort in config/settings.json, 54321)\n"
      "  --data-dir D   data directory (default: $XDG_DATA_HOME/ro.ostek.tarvelin/backend)\n"
      "  --db CONNINFO  use this PostgreSQL server instead of the private cluster\n"
      "  --wait-ready S wait up to S seconds for a back end on the port to answer\n"
      "  --grant-admin A give the school member who signs in with address A the Admin role of\n"
      "                 their school (with the back end stopped, unless --db names a server)\n"
      "  --backup DIR   write a backup of the data (database and stored files) into DIR\n"
      "  --restore FILE restore a backup (the back end of the data directory must be stopped)\n"
      "  --passphrase-file F  the backup passphrase (else $TARVELIN_BACKUP_PASSPHRASE)\n"
      "\n"
      "server options (settings-file keys in brackets):\n"
      "  --listen ADDR      address to listen on (backendListenAddress; default 127.0.0.1)\n"
      "  --tls-cert FILE    PEM certificate chain: serve HTTPS (backendTlsCert)\n"
      "  --tls-key FILE     PEM private key of the certificate (backendTlsKey)\n"
      "  --public-url URL   the address clients use, e.g. https://tarvelin.scoala.ro:54321 (backendPublicUrl)\n"
      "  --public-host NAME a further host name clients may use; repeatable (backendPublicHosts)\n"
      "  --secrets-dir DIR  token secret and service key, shared by all instances (backendSecretsDir)\n"
      "  --storage-dir DIR  stored files, shared by all instances (backendStorageDir)\n"
      "  sign-in throttling: authRateLimit (10) attempts per authRateWindowSeconds (60)\n"
      "\n"
      "the daily reminders e-mail (after 07:00 Europe/Bucharest, checked every 5 minutes); for tests only:\n"
      "  TARVELIN_REMINDERS_NOW=2026-12-16T08:00:00Z  take this instant as now\n"
      "  TARVELIN_REMINDERS_INTERVAL_SECONDS=N        check every N seconds\n",
      to);
}

// Returns nothing, so callers write "return fail(...), code;": the comma operator prints the
// message first and then yields the code.
void fail(const std::string& message) { std::fprintf(stderr, "tarvelin-backend: %s\n", message.c_str()); }

// Polls the health path until it answers with 200 or 421 or the time is up. The deadline is
// checked after an attempt, so even 0 seconds makes one try, and an attempt begun just before the
// deadline may run past it by the client's timeouts.
int wait_ready(const BackendSettings& settings, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  std::string address = settings.listen_address;
  if (address == "0.0.0.0") address = "127.0.0.1";
  if (address == "::") address = "::1";
  // Only whether it answers: the certificate names the public host, not this address.
  std::string base = std::string(settings.tls() ? "https://" : "http://") +
                     (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
                     std::to_string(settings.port);
  httplib::Client client(base);
  // Verification would fail on the host name even for a running back end, and nothing secret is
  // sent: the request only asks for health.
  client.enable_server_certificate_verification(false);
  client.set_connection_timeout(1, 0);
  client.set_read_timeout(2, 0);
  while (true) {
    // 421: up, but this address is not one of its public names.
    if (auto res = client.Get("/auth/v1/health"); res && (res->status == 200 || res->status == 421)) return 0;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  fail("no back end answered on " + base + " within " + std::to_string(seconds) + " s");
  return 1;
}

// The operator's way back for a school left without an administrator.
int grant_admin(const BackendSettings& settings, const std::string& address) {
  // Declared before the connection so that it is destroyed after it: the private cluster has to
  // outlive the session opened on it. It stays null when --db names a server.
  std::unique_ptr<cluster::EmbeddedCluster> embedded;
  std::string conninfo;
  if (settings.db_conninfo) {
    conninfo = *settings.db_conninfo;
  } else {
    // never a new, empty cluster for a mistyped folder
    if (std::error_code ec; !fs::is_directory(settings.data_dir, ec))
      return fail("no data directory " + settings.data_dir.string()), kExitUsage;
    auto started = cluster::EmbeddedCluster::start(settings.data_dir);
    if (!started) return fail(started.error() + " (stop the back end and the application first)"), kExitDatabase;
    embedded = std::move(*started);
    conninfo = embedded->conninfo();
  }
  auto conn = db::Connection::open(conninfo);
  if (!conn) return fail("cannot connect to PostgreSQL: " + conn.error().message), kExitDatabase;
  // The migrations run first, so the grant works on the schema this program expects even when the
  // data was last used by an older one.
  auto applied = built_in::migrate_database(**conn, settings.sql_dir);
  if (!applied) return fail("database migration failed: " + applied.error()), kExitDatabase;
  auto granted = auth::grant_school_admin(**conn, address);
  if (!granted) return fail(granted.error()), 1;
  std::printf("%s\n", granted->c_str());
  return 0;
}

// Accepts 1 to 65535 with nothing after the digits. "80x" stops at 'x' and is refused, an empty
// text gives 0 and falls below the range, and a number too large for long is clamped by strtol to
// a value above it.
std::optional<int> parse_port(const char* text) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end || v < 1 || v > 65535) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

// Reads the arguments, lays them over the settings file, then either runs one of the short
// commands or serves. Serving goes in a fixed order: block signals, bind, start the signal thread,
// swap in a staged restore, load the secrets, start the cluster, migrate, build the services, run.
// Locals are destroyed in reverse order, so a service that uses the pool or the cluster has to be
// declared after it.
int main(int argc, char** argv) {
  // A medium's worker of a backup (see backup/medium.hpp): nothing else of the program runs.
  if (argc == 3 && std::string_view(argv[1]) == "--medium-job") return backup::medium_job_main(argv[2]);
  backup::take_passphrase_from_environment();
  bool serve = false;
  std::optional<double> wait_seconds;
  std::optional<int> port;
  std::optional<std::string> grant_address;
  // Options are kept as optionals, apart from the settings, so that an option not given leaves the
  // settings file's value in place.
  std::optional<std::string> data_dir, db, listen, tls_cert, tls_key, public_url, secrets_dir, storage_dir;
  std::vector<std::string> public_hosts;
  std::optional<std::string> backup_dir, restore_file, passphrase_file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read it as an option.
    // Whatever follows is taken, even a text starting with "--". With nothing left, the program
    // exits here, before any thread or cluster exists.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        fail(a + " needs a value");
        std::exit(kExitUsage);
      }
      return argv[++i];
    };
    if (a == "--serve") serve = true;
    else if (a == "--help" || a == "-h") return usage(stdout), 0;
    else if (a == "--port") {
      port = parse_port(value());
      if (!port) return fail("--port needs a number from 1 to 65535"), kExitUsage;
    } else if (a == "--grant-admin") grant_address = value();
    else if (a == "--data-dir") data_dir = value();
    else if (a == "--db") db = value();
    else if (a == "--listen") listen = value();
    else if (a == "--tls-cert") tls_cert = value();
    else if (a == "--tls-key") tls_key = value();
    else if (a == "--public-url") public_url = value();
    else if (a == "--public-host") public_hosts.push_back(value());
    else if (a == "--secrets-dir") secrets_dir = value();
    else if (a == "--storage-dir") storage_dir = value();
    else if (a == "--backup") backup_dir = value();
    else if (a == "--restore") restore_file = value();
    else if (a == "--passphrase-file") passphrase_file = value();
    else if (a == "--wait-ready") {
      char* end = nullptr;
      const char* v = value();
      double s = std::strtod(v, &end);
      if (!end || *end || s < 0) return fail("--wait-ready needs a number of seconds"), kExitUsage;
      wait_seconds = s;
    } else {
      fail("unknown argument " + a);
      usage(stderr);
      return kExitUsage;
    }
  }
  // Exactly one mode has to be chosen: "--serve --backup DIR" adds up to 2 and no mode at all to
  // 0, and both end with the usage text.
  if (int(serve) + int(wait_seconds.has_value()) + int(grant_address.has_value()) + int(backup_dir.has_value()) +
          int(restore_file.has_value()) != 1) {
    usage(stderr);
    return kExitUsage;
  }

  auto loaded = load_settings();
  if (!loaded) return fail(loaded.error()), 1;
  BackendSettings settings = *loaded;
  if (port) settings.port = *port;
  if (listen) settings.listen_address = *listen;
  if (tls_cert) settings.tls_cert = *tls_cert;
  if (tls_key) settings.tls_key = *tls_key;
  // Waiting needs only the port, the address and whether TLS is on, so it leaves before the other
  // options are applied and before the settings are checked as a whole.
  if (wait_seconds) return wait_ready(settings, *wait_seconds);
  if (data_dir) settings.data_dir = *data_dir;
  if (db) settings.db_conninfo = *db;
  if (public_url) settings.public_url_override = *public_url;
  // Hosts given on the command line replace the settings file's list; they are not added to it.
  if (!public_hosts.empty()) settings.public_hosts = public_hosts;
  if (secrets_dir) settings.secrets_dir = *secrets_dir;
  if (storage_dir) settings.storage_dir = *storage_dir;
  // Checked only after the command line has been laid over the file, since a combination such as
  // address and certificate may come from both.
  if (auto problem = settings.problem()) return fail(*problem), kExitUsage;
  if (grant_address) return grant_admin(settings, *grant_address);
  if (backup_dir) return backup::backup_command(settings, *backup_dir, passphrase_file);
  if (restore_file) return backup::restore_command(settings, *restore_file, passphrase_file);

  // Signals are taken by one thread (sigwait); every other thread inherits the blocked mask.
  sigset_t signals;
  // The mask has to be set before the first thread is created. A thread started earlier would keep
  // these signals unblocked, and the default action of SIGTERM there would end the process without
  // the orderly shutdown below.
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::error_code ec;
  // An existing directory is no error: ec is set only when the directory cannot be made.
  fs::create_directories(settings.data_dir, ec);
  if (ec) return fail("cannot create the data directory " + settings.data_dir.string() + ": " + ec.message()), 1;
  // As root the cluster runs as `postgres`, which must be able to pass through (not list) it.
  ::chmod(settings.data_dir.c_str(), ::geteuid() == 0 ? 0711 : 0700);

  routes::Services services;
  // The accepted hosts are filled in before the application is built; the pool and the services
  // are assigned further down, before run() begins to answer requests.
  services.accepted_hosts = settings.accepted_hosts();
  auto made = http::Server::make(routes::application(services), {settings.tls_cert.string(), settings.tls_key.string()});
  if (!made) return fail(made.error()), 1;
  http::Server& server = **made;
  // Binding comes before the restore, the secrets and the cluster, so a second start on the same
  // port leaves with code 3 without having touched them.
  if (auto bound = server.bind(settings.listen_address, settings.port); !bound)
    return fail(bound.error()), kExitPortTaken;

  // Shared between main and the signal thread: stop_requested says that a signal asked for the
  // end, finished that main no longer needs the thread.
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> finished{false};
  std::thread signal_thread([&] {
    int sig = 0;
    while (sigwait(&signals, &sig) == 0) {
      // finish() wakes this thread with a SIGHUP of its own. Without the test on finished, that
      // wake-up would count as a request to stop, and the restart after a staged restore would be
      // skipped.
      if (sig == SIGHUP && finished) break;
      stop_requested = true;
      break;
    }
    // The server may not be listening yet: keep asking until main is done with it.
    while (!finished) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Every return from here on has to go through this, because destroying a std::thread that is
  // still joinable terminates the program. finished is set before the signal is sent, so the woken
  // thread sees it and leaves both of its loops.
  auto finish = [&](int code) {
    finished = true;
    pthread_kill(signal_thread.native_handle(), SIGHUP);
    signal_thread.join();
    return code;
  };

  // A restore the window staged is swapped in before anything reads the data.
  backup::RestoreTarget restore_target{settings.data_dir, settings.effective_storage_dir(),
                                        settings.effective_secrets_dir(), settings.sql_dir, settings.db_conninfo};
  // Only the private cluster's data can be swapped; with --db the data belongs to another server.
  // An engaged result carries a message about what was done, an empty one means there is nothing
  // to report.
  if (!settings.db_conninfo) {
    auto swapped = backup::finish_staged_restore(restore_target);
    if (!swapped) return fail(swapped.error()), finish(kExitDatabase);
    if (*swapped) std::fprintf(stderr, "tarvelin-backend: %s\n", (*swapped)->c_str());
  }

  // Loaded after the swap, since the restore target includes the secrets directory and the
  // services below must use what is there afterwards.
  auto secrets = auth::load_or_create_secrets(settings.effective_secrets_dir());
  if (!secrets) return fail(secrets.error()), finish(1);

  // Declared ahead of the pool and the services so that the cluster is destroyed after everything
  // connected to it.
  std::unique_ptr<cluster::EmbeddedCluster> embedded;
  std::string conninfo;
  if (settings.db_conninfo) {
    conninfo = *settings.db_conninfo;
  } else {
    auto started = cluster::EmbeddedCluster::start(settings.data_dir);
    if (!started) return fail(started.error()), finish(kExitDatabase);
    embedded = std::move(*started);
    conninfo = embedded->conninfo();
  }
  // Starting the cluster can take a while; a signal that came meanwhile ends the program here,
  // before any migration begins.
  if (stop_requested) return finish(0);

  {
    // This connection lives only in this block, so it is closed before the pool is made. The
    // migrations have to be complete before the pool's sessions or any service use the schema.
    auto conn = db::Connection::open(conninfo);
    if (!conn) return fail("cannot connect to PostgreSQL: " + conn.error().message), finish(kExitDatabase);
    auto applied = built_in::migrate_database(**conn, settings.sql_dir);
    if (!applied) return fail("database migration failed: " + applied.error()), finish(kExitDatabase);
    if (*applied > 0) std::fprintf(stderr, "tarvelin-backend: applied %d migration file(s)\n", *applied);
    auth::report_accounts(**conn, stderr);
  }

  db::Pool pool(conninfo, 16);
  // A few sessions made ready for the dashboard while the window starts (see db/warmup.hpp);
  // joined before the pool goes.
  std::jthread warming([&pool] {
    ignore_result(db::warm_sessions(pool, db::kWarmSessions, db::dashboard_warmup()),
                  "a session not made ready is only slower at its first call");
  });
  // Filled completely before it is handed on: the auth, storage, backup and e-Factura parts below
  // are all built with it.
  auth::AuthSettings auth_settings;
  auth_settings.public_client_key = settings.public_client_key;
  auth_settings.service_role_key = secrets->service_role_key;
  auth_settings.jwt_secret = secrets->jwt_secret;
  auth_settings.issuer = settings.public_url() + "/auth/v1";
  auth_settings.refresh_reuse_grace_seconds = settings.refresh_reuse_seconds;

  auth::AuthService auth_service(
      pool,
      {auth_settings, settings.public_url(), settings.site_url, settings.rate_limit.limit,
       settings.rate_limit.window_seconds},
      auth::Mailer(settings.data_dir / "outbox", settings.smtp));
  storage::StorageService storage_service(pool, settings.effective_storage_dir(), auth_settings,
                                         settings.limits.storage_json_bytes);
  // These are plain pointers to locals of main. They stay valid while requests are answered,
  // because run() returns before any of the locals is destroyed.
  services.pool = &pool;
  services.auth = &auth_service;
  services.storage = &storage_service;
  services.auth_settings = auth_settings;
  services.rest_settings.max_rows = settings.max_rows;
  services.rest_settings.max_body_bytes = settings.limits.rest_body_bytes;
  services.limits = settings.limits;
  services.public_address = settings.public_url_override;
  // Set before the first request is read, so no body is parsed under another limit.
  http::set_json_max_depth(settings.limits.json_max_depth);
  rest::reload_catalogue(pool);
  backup::BackupService backup_service({embedded != nullptr, conninfo, restore_target}, pool, auth_settings);
  services.backup = &backup_service;
  // Gives the backup service a way to end run(). Control then passes through the usual shutdown to
  // the restart check near the end of main.
  backup_service.start([&] { server.stop(); });

  auto digest_options = reminders::options_from_environment();
  // A value from the environment that cannot be used is treated like a wrong argument: the program
  // leaves with code 2 instead of serving without reminders.
  if (!digest_options) return fail(digest_options.error()), finish(kExitUsage);
  reminders::DigestService digest(conninfo, auth::Mailer(settings.data_dir / "outbox", settings.smtp), *digest_options);
  digest.start();

  // e-Factura: the sending loop runs where the program's registration is configured.
  efactura::ClientOptions efactura_client{settings.efactura.oauth_url, settings.efactura.api_url,
                                          settings.efactura.client_id, settings.efactura.client_secret,
                                          settings.efactura.redirect_url.empty()
                                              ? settings.public_url() + "/efactura/v1/callback"
                                              : settings.efactura.redirect_url};
  auto efactura_options = efactura::sender_options_from_environment(efactura_client);
  if (!efactura_options) return fail(efactura_options.error()), finish(kExitUsage);
  std::unique_ptr<efactura::Sender> efactura_sender;
  // Without a client id no sender exists; the route context below then holds a null pointer, which
  // the routes have to allow for.
  if (!settings.efactura.client_id.empty()) {
    efactura_sender = std::make_unique<efactura::Sender>(pool, storage_service, efactura::AnafClient(efactura_client),
                                                         efactura::TokenStore(settings.effective_secrets_dir()),
                                                         *efactura_options);
    efactura_sender->start();
  }
  efactura::RouteContext efactura_routes{&pool, efactura_sender.get(), auth_settings};
  services.efactura = &efactura_routes;

  // The last look before serving. A signal that comes between this line and run() is not lost,
  // because the signal thread repeats stop() every 50 ms until main has finished.
  if (stop_requested) return finish(0);
  std::fprintf(stderr, "tarvelin-backend: listening on %s (data in %s)\n", settings.public_url().c_str(),
               settings.data_dir.c_str());
  // Blocks until stop() is called, by the signal thread or by the backup service, or until the
  // server fails.
  bool ran = server.run();
  // The background loops are stopped while the pool, the storage service and the cluster they work
  // with still exist.
  digest.stop();
  if (efactura_sender) efactura_sender->stop();
  // The code is worked out before finish() runs. A run() that failed still gives 0 when a signal
  // had asked for the end; without such a request it gives 1.
  int code = finish(ran || stop_requested ? 0 : 1);
  std::fprintf(stderr, "tarvelin-backend: stopped\n");
  // A signal wins over a pending restart: whoever asked the program to end does not get it started
  // again, and the staged restore is left for the next start.
  if (backup_service.restart_requested() && !stop_requested) {
    // A restore is staged: the same program starts again on the same arguments and swaps it in.
    if (embedded) embedded->stop();
    // The cluster is stopped explicitly just above because execv replaces the process without
    // running destructors. Descriptors from 3 up are closed for the same reason: the listening
    // socket would otherwise stay open in the new program, which has to bind the same port.
    std::fprintf(stderr, "tarvelin-backend: starting again to finish the restore\n");
    ::close_range(3, ~0U, 0);
    ::execv("/proc/self/exe", argv);
    // Reached only when execv fails, as it does not return on success. The message can still be
    // printed because stderr is descriptor 2, below the range that was closed.
    return fail(std::string("cannot start again: ") + std::strerror(errno)), 1;
  }
  return code;
}
