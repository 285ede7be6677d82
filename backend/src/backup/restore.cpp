/*
 * Puts a backup in place of the live database and files by building the new copy beside the old
 * and swapping the two by rename. Either way the backup goes through check_into(), load_dump() and
 * place_files() before a live name is touched. For the private cluster, stage_restore() ends with
 * a note on disk and finish_staged_restore() swaps what that note names, so the two may run in
 * different processes. For a server, restore_backup() does it all in one call and takes its file
 * renames back when a later step fails. Old copies are found again by the mark and stamp in their
 * names.
 */
#include "backup/restore.hpp"

#include <libpq-fe.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "backup/create.hpp"
#include "backup/files.hpp"
#include "backup/generations.hpp"
#include "cluster/embedded.hpp"
#include "built_in/data.hpp"
#include "db/pg.hpp"
#include "common/ignore.hpp"

namespace tarvelin::backup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Written into the names by the swaps and searched for by aside_copies(): copies made under
// another mark would no longer be listed or thinned.
constexpr const char* kAsideMark = ".before-restore-";

// Year first and fixed width, so comparing two stamps as text compares their times; the sorting
// and thinning at the end of the file rely on it.
std::string stamp_now() { return school_time_text(std::chrono::system_clock::now(), "%Y-%m-%d-%H%M%S"); }

// A path ending in a slash has an empty filename, so the slash is dropped first: "/srv/files/"
// with ".restoring" gives "/srv/files.restoring", not a name inside the folder. The result shares
// the parent of `p`, so the swap is a plain rename there.
fs::path beside(const fs::path& p, const std::string& suffix) {
  fs::path clean = p;
  if (clean.filename().empty()) clean = clean.parent_path();
  return clean.parent_path() / (clean.filename().string() + suffix);
}

// Whether this file exists decides what finish_staged_restore() does: swap, or clear away
// leftovers.
fs::path note_file(const RestoreTarget& t) { return t.data_dir / "restore-ready.json"; }
// Outlives the note: it carries the audit entry from the swap to the moment the database can take
// it.
fs::path audit_file(const fs::path& data_dir) { return data_dir / "restore-audit.json"; }
// A fixed name, so that a later start can find and remove the decrypted copy a killed restore
// left.
fs::path work_folder(const RestoreTarget& t) { return t.data_dir / "restore-work"; }
fs::path staged_cluster(const RestoreTarget& t) { return beside(cluster::EmbeddedCluster::cluster_dir_for(t.data_dir), ".restoring"); }
fs::path staged_storage(const RestoreTarget& t) { return beside(t.storage_dir, ".restoring"); }

std::string describe(const db::PgError& e) { return e.message + (e.detail.empty() ? "" : " (" + e.detail + ")"); }

// At most `n` bytes of `s`, never half a character.
std::string utf8_prefix(const std::string& s, std::size_t n) {
  // Past this check s[n] exists: it is the first byte left out. While it is a continuation byte
  // the cut would split a character, so the cut moves back. "aé" is 3 bytes; with n = 2, s[2] is
  // the second byte of "é", n becomes 1 and "a" is returned.
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// PostgreSQL keeps 63 bytes of a name.
constexpr std::size_t kNameBytes = 63;
// 16 bytes. thin_before_restore() spells this mark again inside its SQL pattern, so the two must
// change together.
constexpr const char* kAsideInName = "_before_restore_";
// The length of stamp_now(), whose hyphens become underscores in a database name; a change of that
// format must change this number too.
constexpr std::size_t kStampBytes = 17;  // "2026_12_16_070000"

// Removes the path when the scope ends, on every return. Clearing `p` calls the removal off, which
// is how stage_restore() hands its finished folders over to the note. A failed removal is ignored,
// since a destructor has no one to tell.
struct Gone {
  fs::path p;
  ~Gone() {
    std::error_code e;
    if (!p.empty()) fs::remove_all(p, e);
  }
};

// Reads and checks the file into a fresh private work folder; refuses a newer release's backup
// early (its manifest) and again once the whole file is known to be the one the manifest describes.
[[nodiscard]] std::expected<BackupManifest, BackupError> check_into(const RestoreTarget& target, const fs::path& file,
                                                                    const std::string& passphrase, const fs::path& work,
                                                                    const BackupProgress& progress) {
  auto peek = peek_backup(file, passphrase);
  if (!peek) return std::unexpected(peek.error());
  if (auto refused = refuse_newer(*peek, target.sql_dir)) return std::unexpected(*refused);
  std::error_code ec;
  // mkdir refuses a name that exists, so leftovers go first. If they cannot be removed, mkdir
  // fails and the restore ends here instead of mixing two backups.
  fs::remove_all(work, ec);
  // Mode 0700 from the first moment: the decrypted backup is about to be written here, and other
  // accounts must not read it.
  if (::mkdir(work.c_str(), 0700) != 0)
    return std::unexpected(failed("Dosarul de lucru " + work.string() + " nu a putut fi creat: " + error_text(errno) + "."));
  // Maps the reader's 0 to 100 onto 5 to 40 of the whole restore: 50 gives 5 + 1750 / 100 = 22.
  // The callers' own steps go on above 40.
  auto m = read_backup(file, passphrase, work, [&](int p, const std::string& s) {
    if (progress) progress(5 + p * 35 / 100, s);
  });
  // The callers set their Gone guard on the work folder only after this function succeeds, so each
  // failure from here on has to remove the folder itself.
  if (!m) {
    fs::remove_all(work, ec);
    return std::unexpected(m.error());
  }
  if (auto refused = refuse_newer(*m, target.sql_dir)) {
    fs::remove_all(work, ec);
    return std::unexpected(*refused);
  }
  return m;
}

// One rename of the swap, never over what has the name, synced; skipped when `from` is gone
// (a swap cut short goes on where it stopped).
[[nodiscard]] std::expected<void, std::string> move_if_there(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::exists(from, ec)) return {};
  if (int err = durable_rename(from, to, false))
    return std::unexpected(from.string() + " nu a putut fi mutat în " + to.string() + ": " + error_text(err));
  return {};
}

// The copies kept aside beside `p`: (stamp, path).
std::vector<std::pair<std::string, fs::path>> aside_copies(const fs::path& p) {
  std::vector<std::pair<std::string, fs::path>> out;
  fs::path clean = p.filename().empty() ? p.parent_path() : p;
  std::string prefix = clean.filename().string() + kAsideMark;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable parent folder from throwing; the list then
  // holds what was found so far, possibly nothing.
  for (fs::directory_iterator it(clean.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    // rfind with position 0 matches only at the start of the name. What follows the prefix is
    // taken as the stamp without checking its form: "files.before-restore-2026-12-16-070000" gives
    // "2026-12-16-070000".
    if (n.rfind(prefix, 0) == 0) out.emplace_back(n.substr(prefix.size()), it->path());
  }
  return out;
}

}  // namespace

std::string aside_database_stem(const std::string& name) {
  // 63 - 16 - 17 leaves 30 bytes for the stem.
  std::size_t room = kNameBytes - std::string_view(kAsideInName).size() - kStampBytes;
  if (name.size() <= room) return name;
  // A long name: its beginning and a digest of the whole, so two long names that begin alike
  // keep copies of their own.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(name.data(), name.size(), digest, &len, EVP_sha256(), nullptr);
  // 21 bytes of the name at most, an underscore and 8 hex digits of the digest fill the 30 bytes.
  // The cut may fall short of 21 to keep a character whole.
  return utf8_prefix(name, room - 9) + "_" + to_hex(digest, 4);
}

// Lets libpq take the string apart, so both the key=value and the URI form are understood, then
// writes it again as key=value pairs with the new name last.
std::string with_dbname(const std::string& conninfo, const std::string& dbname) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err);
  if (!opts) {
    // libpq allocated the message, so libpq's own function has to free it.
    if (err) PQfreemem(err);
    return conninfo + " dbname=" + dbname;
  }
  std::string out;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    std::string k = o->keyword;
    if (k == "dbname") continue;
    // An option the string did not give has no value here. Leaving it out keeps libpq's defaults
    // and environment variables in force when the new string is used.
    if (o->val) out += k + "=" + db::conninfo_value(o->val) + " ";
  }
  PQconninfoFree(opts);
  return out + "dbname=" + db::conninfo_value(dbname);
}

std::optional<std::string> running_cluster_conninfo(const fs::path& data_dir) {
  fs::path base = cluster::EmbeddedCluster::cluster_dir_for(data_dir);
  std::ifstream pidfile(base / "data" / "postmaster.pid");
  long pid = 0;
  // The first line of postmaster.pid is the server's process id. Signal 0 sends nothing and only
  // asks whether the process can be signalled, which weeds out a pid file left by a crash.
  if (!pidfile || !(pidfile >> pid) || pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return std::nullopt;
  std::string conn = cluster::EmbeddedCluster::conninfo_for(base);
  // The number may since belong to some other process, so the server itself has to answer. One
  // that is still starting or shutting down rejects connections and counts as not running.
  if (PQping(conn.c_str()) != PQPING_OK) return std::nullopt;
  return conn;
}

// The order is fixed: roles before the dump that grants to them, migrations after the dump, then
// the clean-up that works on the migrated tables, and statistics last, over the final rows. A
// failure leaves the database half loaded; the callers throw it away.
std::expected<void, BackupError> load_dump(const std::string& conninfo, const fs::path& dump, const fs::path& sql_dir,
                                           std::stop_token stop) {
  {
    // The block closes this connection before pg_restore starts its own work on the database.
    auto conn = db::Connection::open(conninfo);
    if (!conn) return std::unexpected(failed("Baza de date nouă nu răspunde.", conn.error().message));
    std::ifstream in(sql_dir / "platform" / "010_roles.sql", std::ios::binary);
    std::stringstream roles;
    roles << in.rdbuf();
    // Roles are not part of a single database's dump. Without them the dump's first grant to a
    // missing role would end pg_restore, which runs with --exit-on-error.
    if (auto r = (*conn)->exec_script(roles.str()); !r)
      return std::unexpected(failed("Rolurile bazei de date nu au putut fi create.", describe(r.error())));
    // The roles are the cluster's; the privileges are the dump's alone. The file above also
    // grants every new table, sequence and function of public to the request roles: left in
    // place, the restore's objects would get those grants on top of the ones the dump gives
    // (its column rules and revocations among them). The dump brings its own default
    // privileges and schema grants back at its end.
    if (auto r = (*conn)->exec_script(
            "alter default privileges in schema public revoke all on tables from anon, authenticated, service_role;"
            "alter default privileges in schema public revoke all on sequences from anon, authenticated, service_role;"
            "alter default privileges in schema public revoke all on functions from anon, authenticated, service_role;"
            "revoke usage on schema public from anon, authenticated, service_role;");
        !r)
      return std::unexpected(failed("Rolurile bazei de date nu au putut fi create.", describe(r.error())));
  }
  // By default pg_restore goes on after an error and would leave a database with gaps, hence
  // --exit-on-error. With --no-owner the objects belong to the connecting role, so the original
  // owners need not exist here. The stop token is heeded in this step alone.
  if (auto r = run_pg_tool("pg_restore", {"--exit-on-error", "--no-owner", "--dbname", "@CONN", dump.string()}, conninfo,
                           "Baza de date nu a putut fi restaurată", stop);
      !r)
    return r;
  auto conn = db::Connection::open(conninfo);
  if (!conn) return std::unexpected(failed("Baza de date restaurată nu răspunde.", conn.error().message));
  // Before the statements below, since a backup of an older release may lack what they use.
  auto applied = built_in::migrate_database(**conn, sql_dir);
  if (!applied) return std::unexpected(failed("Baza de date restaurată nu a putut fi adusă la zi.", applied.error()));
  // The copy's e-Factura documents are as they were when it was made, and the tokens beside it
  // still work: each school's messages are read from the national system before any upload.
  if (auto r = (*conn)->exec("select private.efactura_after_restore()"); !r)
    return std::unexpected(failed("Trimiterile e-Factura nu au putut fi oprite până la verificare.", describe(r.error())));
  // The copy's sessions were signed with secrets that stay behind: everyone signs in again.
  if (auto r = (*conn)->exec_script("delete from auth.refresh_tokens; delete from auth.sessions;"); !r)
    return std::unexpected(failed("Sesiunile vechi nu au putut fi închise.", describe(r.error())));
  // A restored database has no planner statistics until autovacuum comes by; the reports would
  // plan blind until then.
  if (auto r = (*conn)->exec_script("analyze;"); !r)
    return std::unexpected(failed("Statisticile bazei restaurate nu au putut fi strânse.", describe(r.error())));
  return {};
}

namespace {

// Moves the extracted files of a backup (`extracted`/files) to the new folder `storage_dir`.
[[nodiscard]] std::expected<void, BackupError> place_files(const fs::path& extracted, const fs::path& storage_dir) {
  std::error_code ec;
  fs::path from = extracted / "files";
  fs::create_directories(storage_dir.parent_path(), ec);
  // A backup may hold no files. An empty folder is made all the same: finish_staged_restore()
  // skips the files when no new folder exists, and the old files would then stay beside the
  // restored database.
  if (!fs::exists(from, ec)) {
    fs::create_directories(storage_dir, ec);
    if (ec) return std::unexpected(failed("Dosarul fișierelor nu a putut fi creat.", ec.message()));
    return {};
  }
  // The rename never replaces an existing folder, so both callers clear the target name first.
  if (auto r = move_if_there(from, storage_dir); !r) return std::unexpected(failed("Fișierele nu au putut fi puse la locul lor: " + r.error()));
  return {};
}

}  // namespace

// Nothing live is changed here. The note is written last and is the point of no return: a failure
// before it removes what was built, and a kill before it leaves folders that the next start
// removes.
std::expected<BackupManifest, BackupError> stage_restore(const RestoreTarget& target, const fs::path& file,
                                                         const std::string& passphrase, const BackupProgress& progress,
                                                         const RestoreAudit& audit, std::stop_token stop) {
  std::error_code ec;
  // The note of an earlier staging is removed before the folders it names are rebuilt: a start in
  // the middle of this work must not find a note that points at half a cluster.
  fs::path work = work_folder(target);
  ::unlink(note_file(target).c_str());
  auto m = check_into(target, file, passphrase, work, progress);
  if (!m) return m;
  Gone gone{work};

  fs::path current = cluster::EmbeddedCluster::cluster_dir_for(target.data_dir);
  fs::path staged = staged_cluster(target);
  fs::path storage = staged_storage(target);
  fs::remove_all(staged, ec);
  fs::remove_all(storage, ec);
  // Declared before the cluster is created, so every failure below takes the partial folders with
  // it.
  Gone staged_gone{staged}, storage_gone{storage};
  if (progress) progress(45, "Se pregătește baza de date");
  {
    // The new server lives only within this block. It is stopped before the load's result is
    // looked at, so its folder is at rest both when the guards remove it and when the swap renames
    // it.
    auto started = cluster::EmbeddedCluster::start_in(staged);
    if (!started) return std::unexpected(failed("Baza de date nouă nu a putut porni.", started.error()));
    if (progress) progress(55, "Se restaurează baza de date");
    auto loaded = load_dump((*started)->conninfo(), work / "database.dump", target.sql_dir, stop);
    (*started)->stop();
    if (!loaded) return std::unexpected(loaded.error());
  }
  if (progress) progress(90, "Se pun fișierele la locul lor");
  if (auto placed = place_files(work, storage); !placed) return std::unexpected(placed.error());
  // The paths are recorded so that the swap uses the folders chosen now. A caller that passes no
  // audit gives a JSON null, which is replaced by an empty object because the swap adds keys to
  // it.
  json note = {{"cluster", current.string()},        {"stagedCluster", staged.string()},
               {"storage", target.storage_dir.string()}, {"stagedStorage", storage.string()},
               {"secrets", target.secrets_dir.string()}, {"backupCreatedAt", m->created_at},
               {"audit", audit.is_object() ? audit : json::object()}};
  // The folder's entry must be on disk before the note that names it; after a power cut the note
  // could otherwise point at nothing.
  if (int err = sync_folder(staged.parent_path()))
    return std::unexpected(failed("Restaurarea nu a putut fi pregătită: " + error_text(err) + "."));
  if (auto problem = write_file_durably(note_file(target), note.dump(2) + "\n"))
    return std::unexpected(failed("Restaurarea nu a putut fi pregătită: " + *problem));
  // From here the two folders belong to the note. The work folder keeps its guard and the
  // decrypted copy goes on return.
  staged_gone.p.clear();
  storage_gone.p.clear();
  if (progress) progress(95, "Restaurarea este pregătită");
  return m;
}

// Meant to be repeated: as long as the note exists, each call carries on from whatever the folders
// show is already done.
std::expected<std::optional<std::string>, std::string> finish_staged_restore(const RestoreTarget& target) {
  std::error_code ec;
  std::ifstream in(note_file(target));
  if (!in) {
    // A restore cut short before its note: nothing of it is used; its decrypted copy goes.
    bool left = false;
    for (const fs::path& p : {work_folder(target), staged_cluster(target), staged_storage(target)}) {
      if (fs::exists(p, ec)) {
        left = true;
        fs::remove_all(p, ec);
      }
    }
    if (left) return std::optional<std::string>("removed what a restore cut short left");
    return std::optional<std::string>{};
  }
  // Parsing without exceptions gives a discarded value for broken text, which is not an object.
  // The note is left in place and nothing is moved.
  json note = json::parse(in, nullptr, false);
  if (!note.is_object()) return std::unexpected("the staged restore's note " + note_file(target).string() + " cannot be read");
  std::string suffix = kAsideMark + stamp_now();
  // A key the note lacks gives an empty path. That never exists, so its step is skipped.
  fs::path cluster_dir = note.value("cluster", ""), staged = note.value("stagedCluster", "");
  fs::path storage = note.value("storage", ""), storage_new = note.value("stagedStorage", "");
  fs::path secrets = note.value("secrets", "");
  // Each step is one rename and is skipped once done, so a swap cut short completes at the next start.
  if (fs::exists(staged, ec)) {
    // The staged folder's existence is what marks this step as unfinished. If a previous run moved
    // only the old cluster, this rename finds nothing and the next one completes the pair; once
    // both are done the block is skipped, so the restored cluster is never itself put aside.
    if (auto r = move_if_there(cluster_dir, beside(cluster_dir, suffix)); !r) return std::unexpected(r.error());
    if (auto r = move_if_there(staged, cluster_dir); !r) return std::unexpected(r.error());
  }
  if (fs::exists(storage_new, ec)) {
    if (auto r = move_if_there(storage, beside(storage, suffix)); !r) return std::unexpected(r.error());
    if (auto r = move_if_there(storage_new, storage); !r) return std::unexpected(r.error());
  }
  if (!secrets.empty() && fs::exists(secrets / "jwt_secret", ec)) {
    // Only the files: the secrets folder may be shared or given, its own rights stay.
    fs::path aside = beside(secrets, suffix);
    ::mkdir(aside.c_str(), 0700);
    for (fs::directory_iterator it(secrets, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file())
        if (auto r = move_if_there(it->path(), aside / it->path().filename()); !r) return std::unexpected(r.error());
  }
  json audit = note.value("audit", json::object());
  audit["backupCreatedAt"] = note.value("backupCreatedAt", "");
  audit["previousKeptAs"] = "*" + suffix;
  // Written before the note is removed: a stop between the two repeats the work at the next start,
  // while the other order could lose the audit entry.
  if (auto problem = write_file_durably(audit_file(target.data_dir), audit.dump() + "\n")) return std::unexpected(*problem);
  if (::unlink(note_file(target).c_str()) != 0 && errno != ENOENT)
    return std::unexpected("the staged restore's note cannot be removed: " + error_text(errno));
  // Makes the note's removal last through a power cut. A note that came back would put the secrets
  // aside a second time, and by then they could be the new ones.
  if (int err = sync_folder(target.data_dir); err) return std::unexpected("the data folder cannot be synced: " + error_text(err));
  // Normally gone already; this catches the decrypted copy of a process killed after it wrote the
  // note.
  fs::remove_all(work_folder(target), ec);
  return std::optional<std::string>("restored the backup of " + note.value("backupCreatedAt", std::string("?")) +
                                    "; the previous data is kept aside as *" + suffix);
}

// Reading consumes the entry: the file is removed whether or not it parses, so a damaged one is
// not met again at each start, and a second call answers nothing.
std::optional<RestoreAudit> take_restore_audit(const fs::path& data_dir) {
  std::ifstream in(audit_file(data_dir));
  if (!in) return std::nullopt;
  json j = json::parse(in, nullptr, false);
  ::unlink(audit_file(data_dir).c_str());
  if (!j.is_object()) return std::nullopt;
  return j;
}

std::expected<BackupManifest, BackupError> restore_backup(const RestoreTarget& target, const fs::path& file,
                                                          const std::string& passphrase, const BackupProgress& progress,
                                                          const RestoreAudit& audit, std::stop_token stop) {
  if (!target.db_conninfo) {
    auto m = stage_restore(target, file, passphrase, progress, audit, stop);
    if (!m) return m;
    // The note is removed only after the renames, so when one of them fails a later
    // finish_staged_restore() can still go on from it.
    if (auto done = finish_staged_restore(target); !done)
      return std::unexpected(failed("Restaurarea pregătită nu a putut fi încheiată.", done.error()));
    return m;
  }
  // A PostgreSQL server: a new database beside the current one, renamed in its place.
  std::error_code ec;
  // The mkdir in check_into() makes a single level, so the data folder has to exist before it.
  fs::create_directories(target.data_dir, ec);
  fs::path work = work_folder(target);
  auto m = check_into(target, file, passphrase, work, progress);
  if (!m) return m;
  Gone gone{work};
  auto conn = db::Connection::open(*target.db_conninfo);
  if (!conn) return std::unexpected(failed("Baza de date nu răspunde.", conn.error().message));
  auto name = (*conn)->exec("select current_database() as d");
  if (!name) return std::unexpected(failed("Baza de date nu răspunde.", name.error().message));
  // Asked of the server, since a connection string may leave the database name out.
  std::string current = *name->get(0, "d");
  // A name of its own: a database someone else named "<db>_restoring" is never touched.
  std::random_device rd;
  char token[9];
  std::snprintf(token, sizeof token, "%08x", rd());
  // "_restoring_" is 11 bytes and the token 8, so 44 bytes of the name at most keep the whole
  // within 63. A longer name would be cut by PostgreSQL and lose its token.
  std::string fresh = utf8_prefix(current, kNameBytes - 19) + "_restoring_" + token;
  std::string aside = aside_database_stem(current) + kAsideInName + stamp_now();
  for (auto& c : aside)
    if (c == '-') c = '_';
  // Database names cannot be bound as parameters in create, alter or drop database, so the server
  // quotes them for use in the text.
  auto ident = [&](const std::string& s) {
    auto q = (*conn)->exec("select quote_ident($1) as q", {s});
    return q ? *q->get(0, "q") : std::string("\"invalid\"");
  };
  // Quoted now because ident() needs `conn`, which is closed before the renames.
  std::string q_current = ident(current), q_fresh = ident(fresh), q_aside = ident(aside);
  // template0 accepts any encoding and has none of the objects someone may have added to
  // template1, which could collide with the dump's.
  if (auto r = (*conn)->exec("create database " + q_fresh + " template template0 encoding 'UTF8'"); !r)
    return std::unexpected(failed("Baza de date nouă nu a putut fi creată.", r.error().message));
  // Opens its own connection, as it is also called after `conn` is closed. "with (force)" ends
  // sessions still open on the new database. A failure is only logged, so the caller still reports
  // the error that stopped the restore.
  auto drop_fresh = [&] {
    if (auto admin = db::Connection::open(with_dbname(*target.db_conninfo, "postgres")))
      if (auto r = (*admin)->exec("drop database if exists " + q_fresh + " with (force)"); !r)
        std::fprintf(stderr, "tarvelin-backend: restore: the unused database %s stays: %s\n", q_fresh.c_str(),
                     describe(r.error()).c_str());
  };
  if (progress) progress(55, "Se restaurează baza de date");
  std::string fresh_conn = with_dbname(*target.db_conninfo, fresh);
  if (auto loaded = load_dump(fresh_conn, work / "database.dump", target.sql_dir, stop); !loaded) {
    drop_fresh();
    return std::unexpected(loaded.error());
  }
  fs::path storage_new = staged_storage(target);
  fs::remove_all(storage_new, ec);
  if (auto placed = place_files(work, storage_new); !placed) {
    drop_fresh();
    return std::unexpected(placed.error());
  }
  // The files first, each rename undone when a later step fails: the live names always hold
  // either the old data or the restored, never nothing.
  std::string suffix = kAsideMark + stamp_now();
  fs::path storage_aside = beside(target.storage_dir, suffix);
  // The aside folder's existence tells whether the first rename took place. If the second did too,
  // the restored files hold the live name and must leave it before the old ones can return, since
  // these renames never replace. What ends up under the staged name is then deleted.
  auto files_back = [&] {
    std::error_code e;
    if (fs::exists(storage_aside, e)) {
      auto undo = [](const fs::path& from, const fs::path& to) {
        if (int err = durable_rename(from, to, false))
          std::fprintf(stderr, "tarvelin-backend: restore: %s could not go back to %s: %s\n", from.c_str(), to.c_str(),
                       std::strerror(err));
      };
      if (fs::exists(target.storage_dir, e)) undo(target.storage_dir, storage_new);
      undo(storage_aside, target.storage_dir);
    }
    fs::remove_all(storage_new, e);
  };
  if (auto r = move_if_there(target.storage_dir, storage_aside); !r) {
    drop_fresh();
    files_back();
    return std::unexpected(failed(r.error()));
  }
  if (auto r = move_if_there(storage_new, target.storage_dir); !r) {
    drop_fresh();
    files_back();
    return std::unexpected(failed(r.error()));
  }
  // The current database cannot be renamed from a connection to it. Both renames are one
  // transaction: a pool that reconnects in between finds the old database or the new, never none.
  conn->reset();
  auto admin = db::Connection::open(with_dbname(*target.db_conninfo, "postgres"));
  if (!admin) {
    drop_fresh();
    files_back();
    return std::unexpected(failed("Baza de date nu răspunde.", admin.error().message));
  }
  ignore_result((*admin)->exec("select pg_terminate_backend(pid) from pg_stat_activity where datname = $1 and pid <> "
                               "pg_backend_pid()",
                               {current}),
                "a session left open makes the rename below fail, and that failure is the answer");
  if (auto r = (*admin)->exec_script("begin; alter database " + q_current + " rename to " + q_aside + "; alter database " +
                                     q_fresh + " rename to " + q_current + "; commit;");
      !r) {
    ignore_result((*admin)->exec_script("rollback;"), "the connection closes below, which ends its transaction");
    drop_fresh();
    files_back();
    return std::unexpected(failed("Baza de date restaurată nu a putut fi pusă în loc.", r.error().message));
  }
  json entry = audit.is_object() ? audit : json::object();
  entry["backupCreatedAt"] = m->created_at;
  entry["previousKeptAs"] = aside;
  // The connection string is unchanged, but the name now leads to the restored database, so the
  // row is written there. write_audit() reports no failure: by now the restore has succeeded.
  write_audit(*target.db_conninfo, "restore", entry, std::nullopt);
  return m;
}

void write_audit(const std::string& conninfo, const std::string& action, const json& values,
                 const std::optional<std::string>& user_id) {
  auto conn = db::Connection::open(conninfo);
  if (!conn) return;
  std::optional<std::string> user, school;
  if (user_id) {
    // The user may not exist in a restored database (a copy older than the account).
    auto u = (*conn)->exec("select id::text as id, school_id::text as s from public.users where id = $1::uuid", {*user_id});
    if (u && !u->rows.empty()) user = u->get(0, "id"), school = u->get(0, "s");
  }
  // Reached without a user, with one this database does not know, or with one that has no school:
  // the row then goes to the oldest school.
  if (!school) {
    auto s = (*conn)->exec("select id::text as id from public.schools order by created_at limit 1");
    if (s && !s->rows.empty()) school = s->get(0, "id");
  }
  if (auto r = (*conn)->exec("insert into public.audit_logs (school_id, user_id, table_name, action, new_values) "
                             "values ($1::uuid, $2::uuid, 'backups', $3, $4::jsonb)",
                             {school, user, action, values.dump()});
      !r)
    std::fprintf(stderr, "tarvelin-backend: backups: the %s could not be written in the audit log: %s\n",
                 action.c_str(), describe(r.error()).c_str());
}

std::vector<fs::path> kept_before_restore(const RestoreTarget& target) {
  std::vector<std::pair<std::string, fs::path>> all;
  for (const fs::path& p : {cluster::EmbeddedCluster::cluster_dir_for(target.data_dir), target.storage_dir, target.secrets_dir}) {
    auto found = aside_copies(p);
    all.insert(all.end(), found.begin(), found.end());
  }
  // Newest stamp first; copies with the same stamp are ordered by path, so the list is the same on
  // each call.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  std::vector<fs::path> out;
  for (auto& [_, p] : all) out.push_back(p);
  return out;
}

std::vector<fs::path> thin_before_restore(const RestoreTarget& target) {
  std::vector<std::pair<std::string, fs::path>> all;
  for (const fs::path& p : {cluster::EmbeddedCluster::cluster_dir_for(target.data_dir), target.storage_dir, target.secrets_dir}) {
    auto found = aside_copies(p);
    all.insert(all.end(), found.begin(), found.end());
  }
  // One newest stamp for the three places together, not one for each: if the cluster has a copy
  // from the 16th and the secrets only one from the 10th, the secrets' copy goes.
  std::string newest;
  for (auto& [stamp, _] : all) newest = std::max(newest, stamp);
  std::vector<fs::path> gone;
  for (auto& [stamp, p] : all) {
    if (stamp == newest) continue;
    std::error_code ec;
    fs::remove_all(p, ec);
    // Only what was really removed is reported; a copy that could not be deleted is left for a
    // later call.
    if (!ec) gone.push_back(p);
  }
  // On a server, the databases the restores put aside, but the newest.
  if (target.db_conninfo) {
    auto conn = db::Connection::open(*target.db_conninfo);
    if (!conn) return gone;
    auto name = (*conn)->exec("select current_database() as d");
    if (!name) return gone;
    // Only this database's own copies: its stem, the mark and a stamp, nothing else.
    std::string stem = aside_database_stem(*name->get(0, "d"));
    // left() compares the stem literally, where LIKE would read an underscore in it as a wildcard.
    // With equal stems the names sort by stamp, so "offset 1" passes over the newest.
    auto old = (*conn)->exec(
        "select quote_ident(datname) as q, datname from pg_database "
        "where left(datname, length($1)) = $1 and substr(datname, length($1) + 1) ~ '^_before_restore_[0-9]{4}_[0-9]{2}_[0-9]{2}_[0-9]{6}$' "
        "order by datname desc offset 1",
        {stem + ""});
    conn->reset();
    if (!old || old->rows.empty()) return gone;
    auto admin = db::Connection::open(with_dbname(*target.db_conninfo, "postgres"));
    if (!admin) return gone;
    // Dropped one at a time, as drop database cannot run inside a transaction. There is no force
    // here: a copy someone is connected to stays and is not listed. These entries are bare
    // database names among the folder paths.
    for (std::size_t i = 0; i < old->rows.size(); ++i)
      if ((*admin)->exec("drop database if exists " + *old->get(i, "q"))) gone.push_back(*old->get(i, "datname"));
  }
  return gone;
}

}  // namespace tarvelin::backup
