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

namespace tarvelin::backup {

namespace fs = std::filesystem;

namespace {

std::atomic<int> job_counter{0};

std::vector<std::pair<std::string, fs::path>> stored_files(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::string rel = fs::relative(it->path(), dir, ec).generic_string();
    if (ec || rel.empty()) continue;
    // A storage write in progress (its temporary file) is not an object yet.
    if (it->path().filename().string().rfind(".", 0) == 0) continue;
    out.emplace_back("files/" + rel, it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string describe(const db::PgError& e) { return e.message + (e.detail.empty() ? "" : " (" + e.detail + ")"); }

std::chrono::seconds seconds_from_env(const char* name, std::chrono::seconds fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return end && !*end && n > 0 ? std::chrono::seconds(n) : fallback;
}

bool process_gone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// The writer's process id of a temporary file's name (".tarvelin-<n>-<pid>.part", and the
// ".tarvelin-<stamp>-<pid>.part" / ".dump.part" of an earlier release), or 0.
long part_writer(const std::string& name) {
  if (name.rfind(".tarvelin-", 0) != 0 || !name.ends_with(".part")) return 0;
  std::string stem = name.substr(0, name.size() - 5);
  if (stem.ends_with(".dump")) stem.resize(stem.size() - 5);
  auto dash = stem.rfind('-');
  return dash == std::string::npos ? 0 : std::strtol(stem.c_str() + dash + 1, nullptr, 10);
}

}  // namespace

ToolLimits tool_limits() {
  ToolLimits l;
  l.lock_wait = seconds_from_env("TARVELIN_BACKUP_LOCK_WAIT_SECONDS", l.lock_wait);
  l.overall = seconds_from_env("TARVELIN_BACKUP_TIME_LIMIT_SECONDS", l.overall);
  return l;
}

std::expected<void, BackupError> run_pg_tool(const std::string& tool, const std::vector<std::string>& args,
                                             const std::string& conninfo, const std::string& what, std::stop_token stop) {
  std::string password;
  std::string conn = conninfo;
  if (char* err = nullptr; PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err)) {
    std::string rebuilt;
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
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
  int log_fd = ::mkostemp(log_template, O_CLOEXEC);
  if (log_fd < 0) return std::unexpected(failed("Nu se poate porni " + tool + ": " + error_text(errno) + "."));
  ::unlink(log_template);
  cluster::ProcessLaunch launch;
  launch.argv = {(cluster::postgres_bindir() / tool).string()};
  for (const auto& a : args) launch.argv.push_back(a == "@CONN" ? conn : a);
  std::vector<std::string> extra;
  if (!password.empty()) extra.push_back("PGPASSWORD=" + password);
  launch.env = cluster::child_environment(extra);
  launch.output_fd = log_fd;
  launch.parent_death_signal = SIGTERM;
  auto limits = tool_limits();
  auto end = cluster::run_process(launch, limits.overall, stop);
  std::string out;
  if (!end || end->status != 0) {
    ::lseek(log_fd, 0, SEEK_SET);
    char b[4096];
    ssize_t n;
    while ((n = ::read(log_fd, b, sizeof b)) > 0) out.append(b, static_cast<std::size_t>(n));
    if (out.size() > 1500) out = out.substr(out.size() - 1500);
  }
  ::close(log_fd);
  if (!end) return std::unexpected(failed(what + ".", end.error()));
  if (end->stopped) return std::unexpected(failed(what + ": lucrul a fost oprit, programul se închide."));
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
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(failed("Dosarul de lucru " + root.string() + " nu poate fi creat: " + error_text(errno) + "."));
  struct stat st{};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(failed("Dosarul de lucru " + root.string() + " nu este al programului."));
  if ((st.st_mode & 0777) != 0700) ::chmod(root.c_str(), 0700);
  return root;
}

void remove_dead_writers(const fs::path& data_dir, bool at_start) {
  fs::path root = data_dir / "backup-work";
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    long pid = std::strtol(n.c_str(), nullptr, 10);
    bool mine = pid == ::getpid();
    if (!(process_gone(pid) || (at_start && mine))) continue;
    std::ifstream note(it->path() / "part");
    std::string part;
    if (note && std::getline(note, part) && part_writer(fs::path(part).filename().string()) == pid) ::unlink(part.c_str());
    std::error_code e;
    fs::remove_all(it->path(), e);
  }
}

std::expected<BackupWritten, BackupError> create_backup(const BackupSource& source, const fs::path& folder,
                                                        const std::optional<BackupKey>& key, const BackupProgress& progress,
                                                        std::stop_token stop) {
  auto report = [&](int p, const std::string& s) {
    if (progress) progress(p, s);
  };
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return std::unexpected(failed("Dosarul " + folder.string() + " nu există sau nu este un dosar."));
  auto now = std::chrono::system_clock::now();
  remove_dead_writers(source.data_dir, false);
  // What a backup of an earlier release stopped half way left in the folder (its process is gone).
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (process_gone(part_writer(it->path().filename().string()))) ::unlink(it->path().c_str());
  ec.clear();

  auto root = work_root(source.data_dir);
  if (!root) return std::unexpected(root.error());
  std::string job_id = std::to_string(::getpid()) + "-" + std::to_string(++job_counter);
  fs::path work = *root / job_id;
  fs::remove_all(work, ec);
  if (::mkdir(work.c_str(), 0700) != 0)
    return std::unexpected(failed("Dosarul de lucru " + work.string() + " nu poate fi creat: " + error_text(errno) + "."));
  fs::path part = folder / (".tarvelin-" + std::to_string(job_counter.load()) + "-" + std::to_string(::getpid()) + ".part");
  fs::path dump = work / "database.dump";
  struct Cleanup {
    fs::path work, part;
    ~Cleanup() {
      std::error_code e;
      ::unlink(part.c_str());
      fs::remove_all(work, e);
    }
  } cleanup{work, part};
  // The note first, so that a writer dying at any point leaves nothing the next start misses.
  if (auto problem = write_file_durably(work / "part", part.string() + "\n")) return std::unexpected(failed(*problem));

  report(5, "Se copiază baza de date");
  auto limits = tool_limits();
  if (auto r = run_pg_tool("pg_dump",
                           {"--format=custom", "--compress=6", "--lock-wait-timeout=" + std::to_string(limits.lock_wait.count()) + "s",
                            "--file", dump.string(), "--dbname", "@CONN"},
                           source.conninfo, "Baza de date nu a putut fi copiată", stop);
      !r)
    return std::unexpected(r.error());

  BackupManifest m;
  m.program_version = program_version();
  m.created_at = iso_utc(now);
  m.local_stamp = school_time_text(now, "%Y-%m-%d %H:%M");
  m.encrypted = key.has_value();
  {
    auto conn = db::Connection::open(source.conninfo);
    if (!conn) return std::unexpected(failed("Baza de date nu răspunde.", conn.error().message));
    auto rows = (*conn)->exec("select name from tarvelin_meta.applied_migrations order by name");
    if (!rows) return std::unexpected(failed("Baza de date nu a putut fi citită.", describe(rows.error())));
    for (const auto& r : rows->rows)
      if (r[0]) m.migrations.push_back(*r[0]);
  }
  report(40, "Se pregătesc fișierele");
  std::vector<std::pair<std::string, fs::path>> parts = {{"database.dump", dump}};
  auto files_stored = stored_files(source.storage_dir);
  parts.insert(parts.end(), files_stored.begin(), files_stored.end());
  for (const auto& [pname, path] : parts) {
    std::uint64_t size = 0;
    auto sum = file_sha256(path, size);
    if (!sum) return std::unexpected(sum.error());
    m.parts[pname] = {size, *sum};
  }

  auto written = write_backup(part, key ? &*key : nullptr, m, parts, report, stop);
  if (!written) return std::unexpected(written.error());
  fs::remove(dump, ec);

  report(88, "Se verifică copia");
  if (auto checked = read_backup(part, "", std::nullopt, {}, key ? &*key : nullptr); !checked)
    return std::unexpected(failed("Copia scrisă nu a trecut verificarea: " + checked.error().message));
  if (stop.stop_requested()) return std::unexpected(failed("Copia a fost oprită: programul se închide."));
  // Its own name, never over a file that has it: another backup of the same minute (the window's
  // and the command line's together) takes the next free number.
  fs::path final_file;
  for (int sequence = 1;; ++sequence) {
    final_file = folder / backup_file_name(now, sequence);
    int err = files().rename(part, final_file, false);
    if (err == 0) break;
    if (err != EEXIST || sequence >= 999)
      return std::unexpected(failed("Copia nu a putut primi numele " + final_file.string() + ": " + error_text(err) + "."));
  }
  if (int err = sync_folder(folder))
    return std::unexpected(failed("Copia nu a putut fi scrisă pe disc: " + error_text(err) + "."));
  report(100, "Copia este gata");
  return BackupWritten{final_file, *written, m};
}

}  // namespace tarvelin::backup
