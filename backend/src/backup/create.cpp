/*
 * Makes a backup in two stages: it gathers a consistent copy in a private work folder, then hands
 * a job description to run_medium_job, which writes the backup file. In create_backup an advisory
 * lock, a repeatable-read transaction and its exported snapshot tie the dump, the stored files and
 * the manifest to one moment, so the order of lock, snapshot, linking, unlock, pg_dump and commit
 * matters. The work folder and the temporary file both carry the process id, which lets
 * remove_dead_writers recognize what an ended process left behind. run_pg_tool runs PostgreSQL's
 * programs under a time limit and a stop token.
 */
#include "backup/create.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "backup/files.hpp"
#include "backup/generations.hpp"
#include "cluster/embedded.hpp"
#include "cluster/process.hpp"
#include "db/pg.hpp"
#include "backup/medium.hpp"
#include "common/ignore.hpp"
#include "storage/storage.hpp"
#include <cstdio>

namespace tarvelin::backup {

namespace fs = std::filesystem;

namespace {

// Incremented before use, so the first job is 1; part_writer's 0 can then mean "no job number".
std::atomic<int> job_counter{0};

std::string describe(const db::PgError& e) { return e.message + (e.detail.empty() ? "" : " (" + e.detail + ")"); }

// The whole value must be a positive decimal number: "90" gives 90 seconds, while "90s", "0",
// "-5", an empty or an unset variable give the fallback.
std::chrono::seconds seconds_from_env(const char* name, std::chrono::seconds fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return end && !*end && n > 0 ? std::chrono::seconds(n) : fallback;
}

}  // namespace

// Signal 0 delivers nothing and only tests for the process. Just ESRCH counts as gone, because
// EPERM means the process exists under another user. Zero and negative numbers address process
// groups in kill, so they are answered with false before the call.
bool process_gone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Reads the name from its end: ".tarvelin-3-4312.part" loses ".part", the last dash gives process
// 4312 and the dash before it gives job 3. With a single dash, as in ".tarvelin-4312.part", the
// job is 0.
long part_writer(const std::string& name, long* job) {
  if (name.rfind(".tarvelin-", 0) != 0 || !name.ends_with(".part")) return 0;
  std::string stem = name.substr(0, name.size() - 5);
  if (stem.ends_with(".dump")) stem.resize(stem.size() - 5);
  auto dash = stem.rfind('-');
  if (dash == std::string::npos) return 0;
  if (job) {
    auto before = dash == 0 ? std::string::npos : stem.rfind('-', dash - 1);
    *job = before == std::string::npos ? 0 : std::strtol(stem.c_str() + before + 1, nullptr, 10);
  }
  return std::strtol(stem.c_str() + dash + 1, nullptr, 10);
}

ToolLimits tool_limits() {
  ToolLimits l;
  // The current member is passed as the fallback, so the defaults stay in one place, the struct
  // itself.
  l.lock_wait = seconds_from_env("TARVELIN_BACKUP_LOCK_WAIT_SECONDS", l.lock_wait);
  l.overall = seconds_from_env("TARVELIN_BACKUP_TIME_LIMIT_SECONDS", l.overall);
  return l;
}

std::expected<void, BackupError> run_pg_tool(const std::string& tool, const std::vector<std::string>& args,
                                             const std::string& conninfo, const std::string& what, std::stop_token stop) {
  std::string password;
  std::string conn = conninfo;
  // The connection string is taken apart and rebuilt without its password, which would otherwise
  // show in the process list among the tool's arguments. "host=db user=u password=p" keeps host
  // and user in conn, and p travels as PGPASSWORD. A string that cannot be parsed is passed on
  // unchanged, and the tool then reports the problem.
  if (char* err = nullptr; PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err)) {
    std::string rebuilt;
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
      // Options that were not set have a null value; leaving them out lets the tool apply its own
      // defaults.
      if (!o->val) continue;
      if (std::string(o->keyword) == "password") {
        password = o->val;
        continue;
      }
      rebuilt += std::string(o->keyword) + "=" + db::conninfo_value(o->val) + " ";
    }
    PQconninfoFree(opts);
    conn = rebuilt;
  } else if (err) {
    PQfreemem(err);
  }
  // What the tool prints may quote rows: it goes to an unnamed file only this process reads.
  char log_template[] = "/tmp/tarvelin-pgtool-XXXXXX";
  // The name is unlinked right after opening, so the file lives only as long as its descriptors
  // and needs no cleanup on the later return paths. O_CLOEXEC keeps this descriptor out of other
  // programs started meanwhile.
  int log_fd = ::mkostemp(log_template, O_CLOEXEC);
  if (log_fd < 0) return std::unexpected(failed("Nu se poate porni " + tool + ": " + error_text(errno) + "."));
  ::unlink(log_template);
  cluster::ProcessLaunch launch;
  launch.argv = {(cluster::postgres_bindir() / tool).string()};
  // The placeholder is replaced only when it is a whole argument; "@CONN" inside a longer one
  // stays as it is.
  for (const auto& a : args) launch.argv.push_back(a == "@CONN" ? conn : a);
  std::vector<std::string> extra;
  if (!password.empty()) extra.push_back("PGPASSWORD=" + password);
  launch.env = cluster::child_environment(extra);
  launch.output_fd = log_fd;
  // Asks for the tool to be ended with the back end, so that a dump does not run on after its
  // parent has died.
  launch.parent_death_signal = SIGTERM;
  auto limits = tool_limits();
  auto end = cluster::run_process(launch, limits.overall, stop);
  std::string out;
  // The output is read back only on failure. The offset is set to the start first, because the
  // tool's writes have moved it.
  if (!end || end->status != 0) {
    ::lseek(log_fd, 0, SEEK_SET);
    char b[4096];
    ssize_t n;
    while ((n = ::read(log_fd, b, sizeof b)) > 0) out.append(b, static_cast<std::size_t>(n));
    // Only the last 1500 bytes are kept, since a tool's final error comes at the end of its
    // output.
    if (out.size() > 1500) out = out.substr(out.size() - 1500);
  }
  ::close(log_fd);
  if (!end) return std::unexpected(failed(what + ".", end.error()));
  // A stop and a timeout are told apart before the exit status is looked at, because a tool cut
  // short would otherwise be reported as having failed by itself.
  if (end->stopped) return std::unexpected(failed(what + ": lucrul a fost oprit, programul se închide."));
  // The limit is shown in whole minutes, rounded down: the default of 3 hours is 10800 / 60 = 180.
  if (end->timed_out)
    return std::unexpected(failed(what + ": nu s-a terminat în " + std::to_string(limits.overall.count() / 60) +
                                  " minute și a fost oprită. Se reîncearcă mai târziu."));
  if (end->status != 0) {
    // pg_dump's lock wait ends its LOCK TABLE by a statement timeout
    bool lock_waited = out.find("could not obtain lock") != std::string::npos || out.find("lock timeout") != std::string::npos ||
                       (out.find("LOCK TABLE") != std::string::npos && out.find("statement timeout") != std::string::npos);
    if (lock_waited)
      return std::unexpected(failed(what + ": un tabel este blocat de altă lucrare de peste " +
                                    std::to_string(limits.lock_wait.count()) + " secunde. Se reîncearcă mai târziu."));
    return std::unexpected(failed(what + ": " + out));
  }
  return {};
}

std::expected<fs::path, BackupError> work_root(const fs::path& data_dir) {
  fs::path root = data_dir / "backup-work";
  // An existing entry is accepted here and examined below, so that first and later runs take the
  // same path.
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(failed("Dosarul de lucru " + root.string() + " nu poate fi creat: " + error_text(errno) + "."));
  struct stat st{};
  // lstat does not follow links, so a symbolic link named backup-work is refused even when it
  // leads to a folder. The owner must be the effective user, since a dump of the whole database is
  // put here.
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(failed("Dosarul de lucru " + root.string() + " nu este al programului."));
  if ((st.st_mode & 0777) != 0700) ::chmod(root.c_str(), 0700);
  return root;
}

// Returns the noted temporary files instead of deleting them, because they may lie on a medium
// that only its worker touches. A missing work folder sets ec, so the loop is skipped and the
// answer is empty.
std::vector<fs::path> remove_dead_writers(const fs::path& data_dir, bool at_start) {
  fs::path root = data_dir / "backup-work";
  std::vector<fs::path> parts;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    // strtol stops at the dash, so "4312-2" gives 4312. A name that does not start with a number
    // gives 0, which process_gone never calls gone, and the entry stays.
    long pid = std::strtol(n.c_str(), nullptr, 10);
    // A process id can be reused, so at start a folder with this process's own id must come from
    // an earlier process. Later it may belong to a running job and has to stay.
    bool mine = pid == ::getpid();
    if (!(process_gone(pid) || (at_start && mine))) continue;
    std::ifstream note(it->path() / "part");
    std::string part;
    // The note is read before its folder is removed, and believed only if the file name it holds
    // carries the same process id as the folder. Other paths are not passed on for removal.
    if (note && std::getline(note, part) && part_writer(fs::path(part).filename().string()) == pid) parts.emplace_back(part);
    std::error_code e;
    fs::remove_all(it->path(), e);
  }
  return parts;
}

std::string installation_id(const fs::path& data_dir) {
  fs::path file = data_dir / "installation-id";
  std::ifstream in(file);
  std::string id;
  // An existing identifier counts only if its first line has exactly 32 characters, the length of
  // 16 bytes in hex; otherwise a new one is made and replaces it.
  if (in && std::getline(in, id) && id.size() == 32) return id;
  unsigned char raw[16] = {};
  std::ifstream random("/dev/urandom", std::ios::binary);
  random.read(reinterpret_cast<char*>(raw), sizeof raw);
  id = to_hex(raw, sizeof raw);
  // An identifier that could not be saved is not used: the next call would make a different one,
  // and two backups of one installation would seem to come from two.
  if (write_file_durably(file, id + "\n", 0600)) return {};
  return id;
}

namespace {

// The stored files of the snapshot's moment: each object the snapshot's rows name, linked (or
// copied) into `into` while no stored file can go (see storage.hpp), so that a file deleted
// after that moment is still there for the backup. Answers the parts.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, fs::path>>, BackupError> take_stored_files(
    db::Connection& conn, const fs::path& storage_dir, const fs::path& into) {
  std::vector<std::pair<std::string, fs::path>> out;
  // The caller must hold the stored-files lock and have the snapshot's transaction open on conn.
  // The filter on null is what allows *r[0] below to be read without a check.
  auto rows = conn.exec("select distinct version from storage.objects where version is not null order by 1");
  if (!rows) return std::unexpected(failed("Fișierele școlii nu au putut fi citite.", describe(rows.error())));
  std::error_code ec;
  for (const auto& r : rows->rows) {
    const std::string& version = *r[0];
    fs::path rel = fs::path(version).lexically_normal();
    // Normalizing first brings hidden climbs to the front: "a/../../b" becomes "../b" and is
    // skipped, so a row cannot make the backup read or write outside the two folders.
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") continue;
    fs::path from = storage_dir / rel, to = into / rel;
    fs::create_directories(to.parent_path(), ec);
    // A hard link costs no space and keeps the content alive when the original name is deleted.
    // Where a link is not possible, for instance across file systems, the file is copied instead.
    if (::link(from.c_str(), to.c_str()) != 0) {
      // A row without its file is logged and left out, so that one lost file does not prevent the
      // backup of the rest.
      if (errno == ENOENT) {
        std::fprintf(stderr, "tarvelin-backend: backups: the stored file %s of a row is missing\n", from.c_str());
        continue;
      }
      if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec))
        return std::unexpected(failed("Fișierul " + from.string() + " nu a putut fi copiat: " + ec.message() + "."));
    }
    // Generic form uses forward slashes; the "files/" prefix keeps stored files apart from the
    // "database.dump" part.
    out.emplace_back("files/" + rel.generic_string(), to);
  }
  return out;
}

}  // namespace

std::expected<BackupWritten, BackupError> create_backup(const BackupSource& source, const fs::path& folder,
                                                        const std::optional<BackupKey>& key, const BackupProgress& progress,
                                                        std::stop_token stop, const BackupOptions& options) {
  auto report = [&](int p, const std::string& s) {
    if (progress) progress(p, s);
  };
  // Read once, so that created_at, local_stamp and createdAtEpoch name the same instant.
  auto now = std::chrono::system_clock::now();
  // What dead writers left here (their work folders) goes now; what they left on a medium goes
  // with the next job there.
  auto leftovers = remove_dead_writers(source.data_dir, false);

  auto root = work_root(source.data_dir);
  if (!root) return std::unexpected(root.error());
  int job = ++job_counter;
  std::string job_id = std::to_string(::getpid()) + "-" + std::to_string(job);
  fs::path work = *root / job_id;
  std::error_code ec;
  fs::remove_all(work, ec);
  if (::mkdir(work.c_str(), 0700) != 0)
    return std::unexpected(failed("Dosarul de lucru " + work.string() + " nu poate fi creat: " + error_text(errno) + "."));
  // Job 2 of process 4312 works in the folder "4312-2" but writes ".tarvelin-2-4312.part": the
  // numbers change places. remove_dead_writers and part_writer depend on these two forms, so a
  // change here must be made there as well.
  fs::path part = folder / (".tarvelin-" + std::to_string(job) + "-" + std::to_string(::getpid()) + ".part");
  fs::path dump = work / "database.dump";
  // Removes the work folder on each return from here on, failures included. The dump and the
  // linked files exist only until then, so nothing returned may point into it.
  struct Cleanup {
    fs::path work;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(work, e);
    }
  } cleanup{work};
  // The note first, so that a writer dying at any point leaves nothing the next start misses.
  if (auto problem = write_file_durably(work / "part", part.string() + "\n")) return std::unexpected(failed(*problem));
  std::string installation = installation_id(source.data_dir);

  // One moment for the whole backup: the dump is taken in the snapshot of a transaction that
  // also lists the files and the manifest's facts, and the files are taken at that moment.
  report(5, "Se copiază baza de date");
  auto conn = db::Connection::open(source.conninfo);
  if (!conn) return std::unexpected(failed("Baza de date nu răspunde.", conn.error().message));
  // Taken before the snapshot: a file deleted between the snapshot and the linking would still be
  // named by a row but could no longer be linked. It is a session lock, so the transaction's end
  // does not release it.
  if (auto r = (*conn)->exec("select pg_advisory_lock($1::bigint)", {std::to_string(storage::kStoredFilesLock)}); !r)
    return std::unexpected(failed("Baza de date nu a putut fi citită.", describe(r.error())));
  // Repeatable read keeps one snapshot for the whole transaction, so the queries below see the
  // same rows as pg_dump. The exported snapshot can be used only while this transaction is open,
  // hence the commit after the dump.
  auto snapshot = (*conn)->exec("begin isolation level repeatable read read only");
  if (snapshot) snapshot = (*conn)->exec("select pg_export_snapshot() as s");
  if (!snapshot) return std::unexpected(failed("Baza de date nu a putut fi citită.", describe(snapshot.error())));
  std::string snapshot_id = *snapshot->get(0, "s");
  auto stored = take_stored_files(**conn, source.storage_dir, work / "files");
  // Released once the files are linked and before the long dump, so that those waiting for the
  // lock do not wait for pg_dump. The outcome of the linking is checked afterwards, so a failure
  // there gives the lock back too.
  if (auto r = (*conn)->exec("select pg_advisory_unlock($1::bigint)", {std::to_string(storage::kStoredFilesLock)}); !r)
    return std::unexpected(failed("Baza de date nu a putut fi citită.", describe(r.error())));
  if (!stored) return std::unexpected(stored.error());

  BackupManifest m;
  m.program_version = program_version();
  m.created_at = iso_utc(now);
  m.local_stamp = school_time_text(now, "%Y-%m-%d %H:%M");
  m.encrypted = key.has_value();
  {
    auto rows = (*conn)->exec("select name from tarvelin_meta.applied_migrations order by name");
    if (!rows) return std::unexpected(failed("Baza de date nu a putut fi citită.", describe(rows.error())));
    for (const auto& r : rows->rows)
      if (r[0]) m.migrations.push_back(*r[0]);
    auto schools = (*conn)->exec("select id::text as id, name from public.schools order by created_at, id");
    if (!schools) return std::unexpected(failed("Baza de date nu a putut fi citită.", describe(schools.error())));
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < schools->rows.size(); ++i)
      list.push_back({{"id", schools->get(i, "id").value_or("")}, {"name", schools->get(i, "name").value_or("")}});
    // One byte less than the zeroed buffer is offered, so a long host name that is cut still ends
    // in a zero.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    m.origin = {{"schools", list}, {"installation", {{"id", installation}, {"host", host}}}};
  }
  auto limits = tool_limits();
  if (auto r = run_pg_tool("pg_dump",
                           {"--format=custom", "--compress=6", "--lock-wait-timeout=" + std::to_string(limits.lock_wait.count()) + "s",
                            "--snapshot=" + snapshot_id, "--file", dump.string(), "--dbname", "@CONN"},
                           source.conninfo, "Baza de date nu a putut fi copiată", stop);
      !r)
    return std::unexpected(r.error());
  ignore_result((*conn)->exec("commit"), "a read-only transaction: its end changes nothing");
  conn->reset();

  report(40, "Se pregătesc fișierele");
  // From here the parts are plain files, no longer tied to the database connection, which is
  // already closed.
  std::vector<std::pair<std::string, fs::path>> parts = {{"database.dump", dump}};
  parts.insert(parts.end(), stored->begin(), stored->end());
  for (const auto& [pname, path] : parts) {
    std::uint64_t size = 0;
    // Size and checksum are taken from the copies in the work folder before the medium is
    // involved, so the manifest describes what was gathered, not what arrived.
    auto sum = file_sha256(path, size);
    if (!sum) return std::unexpected(sum.error());
    m.parts[pname] = {size, *sum};
  }

  // The medium is written by a worker of its own (see medium.hpp).
  nlohmann::json jparts = nlohmann::json::array();
  for (const auto& [pname, path] : parts) jparts.push_back({pname, path.string()});
  nlohmann::json job_spec = {{"op", "write"},
                             {"folder", folder.string()},
                             {"part", part.string()},
                             {"dataDir", source.data_dir.string()},
                             {"storageDir", source.storage_dir.string()},
                             {"secretsDir", source.secrets_dir.string()},
                             {"manifest", manifest_text(m)},
                             {"parts", jparts},
                             {"createdAtEpoch", std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()},
                             {"prune", options.prune},
                             {"ownPid", static_cast<long>(::getpid())},
                             {"ownJob", job},
                             {"leftovers", nlohmann::json::array()}};
  // Temporary files of dead writers, found at the beginning, go to the worker with this job.
  for (const auto& l : leftovers) job_spec["leftovers"].push_back(l.string());
  // Without a key the member is absent from the job, in line with m.encrypted being false in the
  // manifest.
  if (key) job_spec["key"] = backup_key_text(*key);
  if (options.identity) job_spec["identity"] = identity_json(*options.identity);
  auto written = run_medium_job(job_spec, work, folder.string(), report, stop);
  if (!written) return std::unexpected(written.error());
  if (stop.stop_requested()) return std::unexpected(failed("Copia a fost oprită: programul se închide."));
  report(100, "Copia este gata");
  BackupWritten out{written->value("file", ""), written->value("size", std::uint64_t(0)), m, {}};
  if (auto id = identity_from(written->value("identity", nlohmann::json()))) out.identity = *id;
  return out;
}

}  // namespace tarvelin::backup
