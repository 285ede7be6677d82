/*
 * Runs a private PostgreSQL server as a child process, from choosing its folder to shutting it
 * down. start() picks the folder and hands it to start_in(), which runs initdb when no cluster is
 * there yet, waits for a former server to end, launches postgres, polls until it answers and
 * creates the database if it is missing. The socket folder is derived from the cluster folder
 * alone, so conninfo_for() can name it without a running object. The child's pid is shared with
 * stop(), which the destructor calls, so an error return after the launch also ends the server.
 */
#include "cluster/embedded.hpp"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "cluster/process.hpp"
#include "db/pg.hpp"
#include "common/ignore.hpp"
#include "common/sha256.hpp"

namespace tarvelin::cluster {

namespace fs = std::filesystem;

namespace {

constexpr int kSocketPort = 5432;  // names the socket file only; there is no TCP listener

// Runs a program to completion (at most `limit`); answers its exit status, its output going to `log`.
[[nodiscard]] std::expected<int, std::string> run_program(const RunAs& as, const std::vector<std::string>& argv,
                                                          const fs::path& log,
                                                          std::chrono::seconds limit = std::chrono::minutes(10)) {
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot write " + log.string() + ": " + std::strerror(errno));
  if (as.switch_user)
    ignore_result(::fchown(fd, as.uid, as.gid), "the program writes through this descriptor, whoever owns the file");
  ProcessLaunch launch{argv, child_environment(), fd, as, SIGTERM};
  auto end = run_process(launch, limit);
  ::close(fd);
  // A program that could not be run or ran out of time is an error; a nonzero exit is a normal
  // answer, which the caller has to judge.
  if (!end) return std::unexpected(end.error());
  if (end->timed_out) return std::unexpected(argv[0] + " did not finish within " + std::to_string(limit.count()) + " s");
  return end->status;
}

// Asks by running a command under the other user's identity, because access depends on the modes
// of every folder along the path. A check that fails to run or times out counts as unreachable.
bool runner_can_reach(const RunAs& as, const fs::path& dir) {
  if (!as.switch_user) return true;
  // test(1) as the runner: whether it may pass through the folder.
  ProcessLaunch launch{{"/usr/bin/test", "-x", dir.string()}, child_environment(), -1, as, SIGTERM};
  auto end = run_process(launch, std::chrono::seconds(30));
  return end && !end->timed_out && end->status == 0;
}

std::string tail_of(const fs::path& file, std::size_t lines) {
  std::ifstream in(file);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  std::string out;
  // With 20 lines in the file and a limit of 15, i starts at 5; a shorter file is taken whole, and
  // one that cannot be opened gives an empty string.
  for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += "\n  " + all[i];
  return out;
}

[[nodiscard]] std::expected<void, std::string> make_private_dir(const fs::path& dir, const RunAs& as) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  // Applied to a folder that already existed too, so looser modes left on it are tightened at each
  // start.
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected("cannot restrict " + dir.string());
  if (as.switch_user && ::chown(dir.c_str(), as.uid, as.gid) != 0)
    return std::unexpected("cannot hand " + dir.string() + " to the postgres user");
  return {};
}

}  // namespace

// The path is returned even when nothing is installed there; start_in() checks for the binaries
// and words the error.
fs::path postgres_bindir() {
  for (const char* p : {"/usr/lib/postgresql/15/bin"}) {
    std::error_code ec;
    if (fs::exists(fs::path(p) / "postgres", ec)) return p;
  }
  return "/usr/lib/postgresql/15/bin";
}

fs::path EmbeddedCluster::socket_dir_for(const fs::path& base) {
  fs::path dir = base / "run";
  // The suffix "/run/.s.PGSQL.5432" takes 18 characters, so a base of up to 82 stays in place and
  // a longer one moves to /tmp. The file name repeats kSocketPort and has to change with it. The
  // digest gives the same base the same short folder each time.
  if ((dir / ".s.PGSQL.5432").string().size() > 100)
    dir = fs::path("/tmp") / ("tarvelin-pg-" + common::sha256_hex(base.string()).substr(0, 12));
  return dir;
}

std::string EmbeddedCluster::conninfo_for(const fs::path& base) {
  return "host=" + db::conninfo_value(socket_dir_for(base).string()) + " port=" + std::to_string(kSocketPort) +
         " user=postgres dbname=tarvelin";
}

fs::path EmbeddedCluster::cluster_dir_for(const fs::path& data_dir) {
  fs::path base = fs::absolute(data_dir) / "postgres";
  auto as = postgres_runner();
  std::error_code ec;
  // The folder has to exist before the reachability check, which would otherwise fail for a
  // missing folder as it does for a closed one.
  fs::create_directories(data_dir, ec);
  // An error from postgres_runner() is passed over here and leaves the default folder; start_in()
  // asks again and reports it.
  if (as && as->switch_user && !runner_can_reach(*as, data_dir)) {
    std::string digest = common::sha256_hex(fs::absolute(data_dir).string()).substr(0, 16);
    base = fs::path("/var/lib/tarvelin") / digest;
  }
  return base;
}

std::expected<std::unique_ptr<EmbeddedCluster>, std::string> EmbeddedCluster::start(const fs::path& data_dir) {
  fs::path base = cluster_dir_for(data_dir);
  if (base.parent_path() != fs::absolute(data_dir))
    std::fprintf(stderr,
                 "tarvelin-backend: the postgres user cannot reach %s; the database cluster lives in %s\n",
                 data_dir.c_str(), base.c_str());
  return start_in(base);
}

std::expected<std::unique_ptr<EmbeddedCluster>, std::string> EmbeddedCluster::start_in(const fs::path& base) {
  auto as = postgres_runner();
  if (!as) return std::unexpected(as.error());
  fs::path bindir = postgres_bindir();
  std::error_code ec;
  if (!fs::exists(bindir / "postgres", ec) || !fs::exists(bindir / "initdb", ec))
    return std::unexpected("PostgreSQL 15 is not installed (no " + (bindir / "postgres").string() +
                           "); install the Debian package postgresql-15");

  std::unique_ptr<EmbeddedCluster> c(new EmbeddedCluster());
  fs::create_directories(base.parent_path(), ec);
  // The postgres user must be able to pass through this parent whatever the umask was; the cluster
  // folder below it is closed with 0700.
  if (base.parent_path() == "/var/lib/tarvelin") ::chmod(base.parent_path().c_str(), 0755);
  if (auto made = make_private_dir(base, *as); !made) return std::unexpected(made.error());
  c->cluster_dir_ = base;
  fs::path pgdata = base / "data";
  fs::path log = base / "server.log";

  // The socket path must fit in sun_path (108 bytes); a deep data directory gets a short one.
  c->socket_dir_ = socket_dir_for(base);
  if (auto made = make_private_dir(c->socket_dir_, *as); !made) return std::unexpected(made.error());

  if (!fs::exists(pgdata / "PG_VERSION", ec)) {
    // initdb refuses a data directory that is not empty.
    fs::remove_all(pgdata, ec);  // what a first start cut short leaves
    // Local connections need no password, so access rests on the 0700 modes of the socket and its
    // folder; host connections are rejected.
    auto rc = run_program(*as,
                          {(bindir / "initdb").string(), "-D", pgdata.string(), "-U", "postgres", "-E", "UTF8",
                           "--locale=C.UTF-8", "--auth-local=trust", "--auth-host=reject"},
                          base / "initdb.log");
    if (!rc) return std::unexpected(rc.error());
    if (*rc != 0)
      return std::unexpected("initdb failed (exit " + std::to_string(*rc) + "):" + tail_of(base / "initdb.log", 15));
  }

  // A server left by a back end that was killed shuts itself down (parent-death signal); give it
  // the time to finish. One that stays belongs to another running back end.
  if (std::ifstream pidfile(pgdata / "postmaster.pid"); pidfile) {
    // The pid is the first thing in the file. If it cannot be read, old_pid stays 0 and both
    // checks below are skipped.
    long old_pid = 0;
    pidfile >> old_pid;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Signal 0 delivers nothing and only tests whether the process exists.
    while (old_pid > 0 && ::kill(static_cast<pid_t>(old_pid), 0) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (old_pid > 0 && ::kill(static_cast<pid_t>(old_pid), 0) == 0)
      return std::unexpected("the database cluster in " + pgdata.string() + " is in use by process " +
                             std::to_string(old_pid) + " (is another tarvelin-backend running on this data directory?)");
  }

  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot write " + log.string());
  if (as->switch_user)
    ignore_result(::fchown(fd, as->uid, as->gid), "the server writes through this descriptor, whoever owns the file");
  // The log is appended to across starts; its size before the launch marks where this server's own
  // output begins, so a failure message does not quote older runs.
  auto log_size_before = fs::file_size(log, ec);
  std::vector<std::string> argv = {(bindir / "postgres").string(), "-D", pgdata.string(),
                                   "-k", c->socket_dir_.string(), "-p", std::to_string(kSocketPort),
                                   "-c", "listen_addresses=", "-c", "unix_socket_permissions=0700",
                                   "-c", "max_connections=100",
                                   // One transaction may hold many locks: a restore of a large school, a register filled at once.
                                   "-c", "max_locks_per_transaction=256"};
  // SIGINT at the back end's death: the server's fast shutdown.
  auto spawned = spawn_process({argv, child_environment(), fd, *as, SIGINT});
  ::close(fd);
  if (!spawned) return std::unexpected(spawned.error());
  pid_t pid = *spawned;
  // Set before anything below can fail, so that destroying c on an early return stops the server.
  c->pid_ = pid;

  // Connects to the postgres database, which initdb creates, since tarvelin may not exist yet.
  std::string server_conn = "host=" + db::conninfo_value(c->socket_dir_.string()) + " port=" + std::to_string(kSocketPort) +
                            " user=postgres dbname=postgres connect_timeout=5";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    int status = 0;
    // Looked at before the ping, so a server that dies at once is reported with its log instead of
    // after the full 60 seconds.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // waitpid has already reaped the child; its number may be reused, so stop() must not signal
      // it.
      c->pid_ = -1;
      std::string why;
      {
        std::ifstream in(log);
        in.seekg(static_cast<std::streamoff>(ec ? 0 : log_size_before));
        std::stringstream ss;
        ss << in.rdbuf();
        why = ss.str();
      }
      if (why.size() > 2000) why = why.substr(why.size() - 2000);
      return std::unexpected("PostgreSQL could not start (see " + log.string() + "):\n" + why);
    }
    // A server still starting up or recovering gives another answer, and the loop goes on.
    if (PQping(server_conn.c_str()) == PQPING_OK) break;
    if (std::chrono::steady_clock::now() > deadline) {
      c->stop();
      return std::unexpected("PostgreSQL did not become ready within 60 s (see " + log.string() + ")");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  auto conn = db::Connection::open(server_conn);
  if (!conn) return std::unexpected("cannot connect to the embedded cluster: " + conn.error().message);
  auto has = (*conn)->exec("select 1 from pg_database where datname = 'tarvelin'");
  if (!has) return std::unexpected("cannot read the cluster's databases: " + has.error().message);
  if (has->rows.empty()) {
    auto made = (*conn)->exec("create database tarvelin encoding 'UTF8' template template0");
    // 42P04 means the database already exists, which is the wanted result.
    if (!made && made.error().sqlstate != "42P04")
      return std::unexpected("cannot create database tarvelin: " + made.error().message);
  }
  return c;
}

std::string EmbeddedCluster::conninfo() const {
  return "host=" + db::conninfo_value(socket_dir_.string()) + " port=" + std::to_string(kSocketPort) +
         " user=postgres dbname=tarvelin";
}

void EmbeddedCluster::stop() {
  // Besides making a second call harmless, this keeps -1 away from kill(), where it would address
  // every process the caller may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGINT);  // fast shutdown: roll back open transactions, checkpoint, exit
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // waitpid gives 0 while the server still runs. An error other than an interruption, such as no
    // such child, ends the wait because nothing is left to wait for.
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGQUIT);
      // Blocks until the child is reaped. SIGQUIT skips the shutdown checkpoint, so the next start
      // replays the write-ahead log.
      ignore_result(::waitpid(pid_, &status, 0), "SIGQUIT ends it; nothing is left to do if the wait fails");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

EmbeddedCluster::~EmbeddedCluster() { stop(); }

}  // namespace tarvelin::cluster
