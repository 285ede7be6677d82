/*
 * Replaces an installation's database and files with those of a backup, building the new data
 * beside the old and swapping by renames. Both ways in begin with check_into, which unpacks the
 * backup into a work folder. For the private cluster, stage_restore builds the new folders and
 * writes a note, and finish_staged_restore carries out the swap from that note alone, in the same
 * process or a later one. For a database server, restore_backup loads a second database and
 * renames both over an administrative connection. The work folder has a fixed name under data_dir,
 * so two restores must not run on the same target at once.
 */
#include "cluster/restore.hpp"

#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cluster/embedded.hpp"
#include "db/pg.hpp"

namespace tarvelin::cluster {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

BackupError failed(std::string message) { return {BackupError::Kind::Failed, std::move(message)}; }

// Local time down to the second, such as 2025-03-09-140502, so restores within the same minute
// still get different names for what they set aside.
std::string stamp_now() {
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&tt, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d-%H%M%S", &tm);
  return b;
}

// Keeps the new name in the same parent folder, so that a swap can be a plain rename. A trailing
// slash leaves the filename empty and is dropped first: "/srv/files/" with ".restoring" gives
// "/srv/files.restoring", where otherwise the result would lie inside the folder itself.
fs::path beside(const fs::path& p, const std::string& suffix) {
  fs::path clean = p;
  if (clean.filename().empty()) clean = clean.parent_path();
  return clean.parent_path() / (clean.filename().string() + suffix);
}

// The presence of this file is what marks a restore as staged.
fs::path note_file(const RestoreTarget& t) { return t.data_dir / "restore-ready.json"; }

// Reads and checks the file into a fresh work folder; refuses a newer release's backup early
// (its manifest) and again once the whole file is known to be the one the manifest describes.
std::expected<BackupManifest, BackupError> check_into(const RestoreTarget& target, const fs::path& file,
                                                      const std::string& passphrase, const fs::path& work,
                                                      const BackupProgress& progress) {
  // The manifest is looked at before the work folder is touched, so a wrong passphrase or a
  // refused release costs no unpacking.
  auto peek = peek_backup(file, passphrase);
  if (!peek) return std::unexpected(peek.error());
  if (auto refused = refuse_newer(*peek, target.sql_dir)) return std::unexpected(*refused);
  std::error_code ec;
  // What an interrupted restore left here must not mix with the files of this one.
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  if (ec) return std::unexpected(failed("Dosarul de lucru " + work.string() + " nu a putut fi creat: " + ec.message()));
  ::chmod(work.c_str(), 0700);
  auto m = read_backup(file, passphrase, work, [&](int p, const std::string& s) {
    // The reader's 0 to 100 becomes 5 to 40 of the whole restore: 50 gives 5 + 1750 / 100 = 22 in
    // whole numbers.
    if (progress) progress(5 + p * 35 / 100, s);
  });
  if (!m) {
    fs::remove_all(work, ec);
    return std::unexpected(m.error());
  }
  if (auto refused = refuse_newer(*m, target.sql_dir)) {
    fs::remove_all(work, ec);
    return std::unexpected(*refused);
  }
  // On success the work folder is left in place, and removing it falls to the caller.
  return m;
}

// A source that does not exist counts as success. This lets an interrupted swap run again over the
// moves it already made, and lets a first restore run where there is nothing to set aside.
std::expected<void, std::string> move_if_there(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::exists(from, ec)) return {};
  fs::rename(from, to, ec);
  if (ec) return std::unexpected("cannot move " + from.string() + " to " + to.string() + ": " + ec.message());
  return {};
}

}  // namespace

// Takes the string apart with libpq and writes it again as keyword='value' pairs, so a connection
// URI works as well. For example, "host=/run port=5433 dbname=a" with "b" gives "host='/run'
// port='5433' dbname='b'".
std::string with_dbname(const std::string& conninfo, const std::string& dbname) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (!opts) {
    // libpq allocated the message, so it has to be released with PQfreemem.
    if (err) PQfreemem(err);
    return conninfo + " dbname=" + dbname;
  }
  std::string out;
  auto quoted = [](const std::string& v) {
    std::string q = "'";
    for (char c : v) {
      // Inside a quoted conninfo value, a quote and a backslash each need a backslash before them:
      // it's becomes 'it\'s'.
      if (c == '\'' || c == '\\') q.push_back('\\');
      q.push_back(c);
    }
    return q + "'";
  };
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    std::string k = o->keyword;
    if (k == "dbname") continue;
    // The array lists every option libpq knows; those absent from the string have a null value and
    // are left out, so their defaults still apply when connecting.
    if (o->val) out += k + "=" + quoted(o->val) + " ";
  }
  PQconninfoFree(opts);
  return out + "dbname=" + quoted(dbname);
}

std::optional<std::string> running_cluster_conninfo(const fs::path& data_dir) {
  fs::path base = EmbeddedCluster::cluster_dir_for(data_dir);
  std::ifstream pidfile(base / "data" / "postmaster.pid");
  long pid = 0;
  // The first line of postmaster.pid is the server's process id. Signal 0 sends nothing and only
  // tests the process, so a file left behind by a server that is gone gives no connection string.
  if (!pidfile || !(pidfile >> pid) || pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return std::nullopt;
  std::string conn = EmbeddedCluster::conninfo_for(base);
  // The process id may since belong to another program, and a server may still be starting, so
  // only one that accepts connections counts.
  if (PQping(conn.c_str()) != PQPING_OK) return std::nullopt;
  return conn;
}

std::expected<BackupManifest, BackupError> stage_restore(const RestoreTarget& target, const fs::path& file,
                                                         const std::string& passphrase, const BackupProgress& progress,
                                                         const RestoredHook& restored) {
  std::error_code ec;
  fs::path work = target.data_dir / "restore-work";
  auto m = check_into(target, file, passphrase, work, progress);
  if (!m) return m;
  // Removes the unpacked backup on every return from here on, failed or not. check_into has
  // already cleaned up after its own failures while unpacking.
  struct Gone {
    fs::path p;
    ~Gone() {
      std::error_code e;
      fs::remove_all(p, e);
    }
  } gone{work};

  fs::path current = EmbeddedCluster::cluster_dir_for(target.data_dir);
  fs::path staged = beside(current, ".restoring");
  fs::path staged_storage = beside(target.storage_dir, ".restoring");
  // The old note goes first: if it outlived the folders removed below, the next start could swap
  // in a cluster that is only half built.
  fs::remove(note_file(target), ec);
  fs::remove_all(staged, ec);
  fs::remove_all(staged_storage, ec);
  if (progress) progress(45, "Se pregătește baza de date");
  {
    // The new cluster runs only within this block. It must be stopped before the note is written,
    // since the swap renames its folder.
    auto cluster = EmbeddedCluster::start_in(staged);
    if (!cluster) return std::unexpected(failed("Baza de date nouă nu a putut porni: " + cluster.error()));
    if (progress) progress(55, "Se restaurează baza de date");
    auto loaded = load_dump((*cluster)->conninfo(), work / "database.dump", target.sql_dir);
    // The hook needs a running server, so it is called between the load and the stop, and only
    // when the load succeeded.
    if (loaded && restored) restored((*cluster)->conninfo(), *m);
    (*cluster)->stop();
    if (!loaded) {
      fs::remove_all(staged, ec);
      return std::unexpected(loaded.error());
    }
  }
  if (progress) progress(90, "Se pun fișierele la locul lor");
  if (auto placed = place_files(work, staged_storage); !placed) {
    fs::remove_all(staged, ec);
    return std::unexpected(placed.error());
  }
  // The note carries every path the swap needs. Secrets have no staged counterpart because they
  // are only moved away, not replaced.
  json note = {{"cluster", current.string()},        {"stagedCluster", staged.string()},
               {"storage", target.storage_dir.string()}, {"stagedStorage", staged_storage.string()},
               {"secrets", target.secrets_dir.string()}, {"backupCreatedAt", m->created_at}};
  // Written under another name and then renamed, so the note is either complete or not there at
  // all.
  fs::path tmp = note_file(target).string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << note.dump(2) << "\n";
    // Closing flushes the buffer, so a full disk shows up in the check that follows.
    out.close();
    if (!out) return std::unexpected(failed("Restaurarea nu a putut fi pregătită: " + tmp.string() + " nu poate fi scris."));
  }
  fs::rename(tmp, note_file(target), ec);
  if (ec) return std::unexpected(failed("Restaurarea nu a putut fi pregătită: " + ec.message()));
  if (progress) progress(95, "Restaurarea este pregătită");
  return m;
}

std::expected<std::optional<std::string>, std::string> finish_staged_restore(const RestoreTarget& target) {
  std::ifstream in(note_file(target));
  // No note is the ordinary case at a start and is not an error.
  if (!in) return std::optional<std::string>{};
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and is
  // reported below.
  json note = json::parse(in, nullptr, false);
  if (!note.is_object()) return std::unexpected("the staged restore's note " + note_file(target).string() + " cannot be read");
  std::string suffix = ".before-restore-" + stamp_now();
  fs::path cluster = note.value("cluster", ""), staged = note.value("stagedCluster", "");
  fs::path storage = note.value("storage", ""), staged_storage = note.value("stagedStorage", "");
  fs::path secrets = note.value("secrets", "");
  std::error_code ec;
  // Each step is one rename and is skipped once done, so a swap cut short completes at the next start.
  if (fs::exists(staged, ec)) {
    // The staged folder still being there means the swap is not complete. If it stopped between
    // the two renames, the first finds nothing to move and the second finishes. Once both are done
    // this block is skipped, otherwise the restored cluster would itself be set aside.
    if (auto r = move_if_there(cluster, beside(cluster, suffix)); !r) return std::unexpected(r.error());
    if (auto r = move_if_there(staged, cluster); !r) return std::unexpected(r.error());
  }
  if (fs::exists(staged_storage, ec)) {
    if (auto r = move_if_there(storage, beside(storage, suffix)); !r) return std::unexpected(r.error());
    if (auto r = move_if_there(staged_storage, storage); !r) return std::unexpected(r.error());
  }
  if (!secrets.empty() && fs::exists(secrets / "jwt_secret", ec)) {
    // Only the files: the secrets folder may be shared or given, its own rights stay.
    fs::path aside = beside(secrets, suffix);
    fs::create_directories(aside, ec);
    ::chmod(aside.c_str(), 0700);
    for (fs::directory_iterator it(secrets, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) fs::rename(it->path(), aside / it->path().filename(), ec);
  }
  // The note goes last, because while it exists the next start runs these steps again.
  fs::remove(note_file(target), ec);
  return std::optional<std::string>("restored the backup of " + note.value("backupCreatedAt", std::string("?")) +
                                    "; the previous data is kept aside as *" + suffix);
}

std::expected<BackupManifest, BackupError> restore_backup(const RestoreTarget& target, const fs::path& file,
                                                          const std::string& passphrase, const BackupProgress& progress,
                                                          const RestoredHook& restored) {
  if (!target.db_conninfo) {
    auto m = stage_restore(target, file, passphrase, progress, restored);
    if (!m) return m;
    // Nothing serves from the cluster here, so the swap can follow at once without a new start of
    // the back end.
    if (auto done = finish_staged_restore(target); !done) return std::unexpected(failed(done.error()));
    return m;
  }
  // A PostgreSQL server: a new database beside the current one, renamed in its place.
  std::error_code ec;
  fs::path work = target.data_dir / "restore-work";
  fs::create_directories(target.data_dir, ec);
  auto m = check_into(target, file, passphrase, work, progress);
  if (!m) return m;
  struct Gone {
    fs::path p;
    ~Gone() {
      std::error_code e;
      fs::remove_all(p, e);
    }
  } gone{work};
  auto conn = db::Connection::open(*target.db_conninfo);
  if (!conn) return std::unexpected(failed("Baza de date nu răspunde: " + conn.error().message));
  auto name = (*conn)->exec("select current_database() as d");
  if (!name) return std::unexpected(failed("Baza de date nu răspunde: " + name.error().message));
  // Asked of the server, since a connection string may leave the database name out and rely on a
  // default.
  std::string current = *name->get(0, "d");
  std::string fresh = current + "_restoring";
  std::string aside = current + "_before_restore_" + stamp_now();
  // For a database named app this gives app_before_restore_2025_03_09_140502.
  for (auto& c : aside)
    if (c == '-') c = '_';
  // A database name cannot be a query parameter in create, drop or alter database, so the server
  // quotes it for use in the statement's text.
  auto ident = [&](const std::string& s) {
    auto q = (*conn)->exec("select quote_ident($1) as q", {s});
    return q ? *q->get(0, "q") : std::string("\"invalid\"");
  };
  (void)(*conn)->exec("drop database if exists " + ident(fresh));
  // template0 holds no local additions that could collide with the dump, and it allows an encoding
  // other than that of template1.
  if (auto r = (*conn)->exec("create database " + ident(fresh) + " template template0 encoding 'UTF8'"); !r)
    return std::unexpected(failed("Baza de date nouă nu a putut fi creată: " + r.error().message));
  if (progress) progress(55, "Se restaurează baza de date");
  std::string fresh_conn = with_dbname(*target.db_conninfo, fresh);
  if (auto loaded = load_dump(fresh_conn, work / "database.dump", target.sql_dir); !loaded) {
    (void)(*conn)->exec("drop database if exists " + ident(fresh) + " with (force)");
    return std::unexpected(loaded.error());
  }
  if (restored) restored(fresh_conn, *m);
  // The files are made ready before either database is renamed, so a failure here leaves the
  // current database and files in use.
  fs::path staged_storage = beside(target.storage_dir, ".restoring");
  fs::remove_all(staged_storage, ec);
  if (auto placed = place_files(work, staged_storage); !placed) return std::unexpected(placed.error());
  // The current database cannot be renamed from a connection to it.
  std::string q_current = ident(current), q_fresh = ident(fresh), q_aside = ident(aside);
  // The names above had to be quoted first, because ident works through this connection.
  conn->reset();
  auto admin = db::Connection::open(with_dbname(*target.db_conninfo, "postgres"));
  if (!admin) return std::unexpected(failed("Baza de date nu răspunde: " + admin.error().message));
  (void)(*admin)->exec("select pg_terminate_backend(pid) from pg_stat_activity where datname = $1 and pid <> pg_backend_pid()",
                       {current});
  // PostgreSQL refuses to rename a database that has sessions, which is why they were ended just
  // before. This rename also frees the name that the next one takes.
  if (auto r = (*admin)->exec("alter database " + q_current + " rename to " + q_aside); !r)
    return std::unexpected(failed("Baza de date curentă nu a putut fi pusă deoparte: " + r.error().message));
  if (auto r = (*admin)->exec("alter database " + q_fresh + " rename to " + q_current); !r)
    return std::unexpected(failed("Baza de date restaurată nu a putut fi pusă în loc: " + r.error().message));
  std::string suffix = ".before-restore-" + stamp_now();
  // The files follow the databases in the same pattern: the current folder moves aside, then the
  // staged one takes its name.
  if (auto r = move_if_there(target.storage_dir, beside(target.storage_dir, suffix)); !r)
    return std::unexpected(failed(r.error()));
  if (auto r = move_if_there(staged_storage, target.storage_dir); !r) return std::unexpected(failed(r.error()));
  return m;
}

}  // namespace tarvelin::cluster
