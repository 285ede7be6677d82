/*
 * Runs a backup or a restore from the command line and turns the outcome into messages and a
 * return code of 0 or 1. take_passphrase_from_environment has to run before either command,
 * because given_passphrase falls back on the value it saved. A backup checks the folders, settles
 * the key, finds or starts a database, hands the work to create_backup, records the outcome and
 * then thins out copies kept by earlier restores. A restore checks that the file exists and that
 * no private cluster is running, then leaves the rest to restore_backup.
 */
#include "backup/cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "backup/create.hpp"
#include "backup/http.hpp"
#include "backup/key.hpp"
#include "backup/restore.hpp"
#include "backup/schedule.hpp"
#include "cluster/embedded.hpp"

namespace tarvelin::backup {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> passphrase_from_environment;

// Returns 1 so that a caller can print and leave in one statement; backup_command also calls it
// for the message alone when a second failure is still to be reported.
int fail(const std::string& message) {
  std::fprintf(stderr, "tarvelin-backend: %s\n", message.c_str());
  return 1;
}

// Tells "nothing given" (nullopt) from "given but empty" (an empty string). An unreadable or empty
// file yields the second, which backup_command refuses. A named file wins over the environment,
// and a trailing carriage return is dropped so that a file with Windows line ends gives the same
// passphrase.
std::optional<std::string> given_passphrase(const std::optional<std::string>& file) {
  if (file) {
    std::ifstream in(*file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::string();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  return passphrase_from_environment;
}

// Progress goes to stderr, which leaves stdout with just the final result line.
void print_progress(int percent, const std::string& step) { std::fprintf(stderr, "  %3d%% %s\n", percent, step.c_str()); }

RestoreTarget target_of(const BackendSettings& s) {
  return {s.data_dir, s.effective_storage_dir(), s.effective_secrets_dir(), s.sql_dir, s.db_conninfo};
}

}  // namespace

void take_passphrase_from_environment() {
  if (const char* env = std::getenv("TARVELIN_BACKUP_PASSPHRASE")) {
    // Copied before the unsetenv, since the pointer from getenv leads into the environment itself.
    passphrase_from_environment = std::string(env);
    ::unsetenv("TARVELIN_BACKUP_PASSPHRASE");
  }
}

int backup_command(const BackendSettings& settings, const std::string& folder, const std::optional<std::string>& passphrase_file) {
  std::error_code ec;
  fs::path dir = fs::absolute(folder, ec);
  if (ec || !fs::is_directory(dir, ec)) return fail("dosarul copiilor " + folder + " nu există");
  if (auto inside = folder_inside_data(dir, target_of(settings))) return fail(*inside);
  // A mistyped data folder must not become a new, empty cluster whose backup is then "good".
  if (!settings.db_conninfo) {
    if (!fs::is_directory(settings.data_dir, ec))
      return fail("dosarul de date " + settings.data_dir.string() + " nu există (verificați --data-dir)");
    fs::path cluster_dir = cluster::EmbeddedCluster::cluster_dir_for(settings.data_dir);
    if (!fs::exists(cluster_dir / "data" / "PG_VERSION", ec))
      return fail("în " + settings.data_dir.string() + " nu sunt datele programului (verificați --data-dir)");
  }
  auto pass = given_passphrase(passphrase_file);
  if (passphrase_file && pass && pass->empty()) return fail("fișierul parolei " + *passphrase_file + " este gol sau nu poate fi citit");
  std::optional<BackupKey> key;
  // A non-empty passphrase is derived into a key, and no passphrase at all falls back on the
  // stored one. An empty TARVELIN_BACKUP_PASSPHRASE matches neither branch, so key stays unset and
  // the backup is written unencrypted.
  if (pass && !pass->empty()) {
    auto derived = derive_backup_key(*pass);
    if (!derived) return fail(with_details(derived.error()));
    key = std::move(*derived);
  } else if (!pass) {
    auto stored = stored_backup_key(settings.data_dir);  // the school's own, set in the window
    if (!stored) {
      // Wrapped in the type create_backup answers, so that record_backup notes a failed key lookup
      // like a failed backup.
      std::expected<BackupWritten, BackupError> failure = std::unexpected(stored.error());
      if (auto problem = record_backup(settings.data_dir, failure, dir)) fail(*problem);
      return fail(with_details(stored.error()));
    }
    key = *stored;
  }
  // Owns a cluster started here until the function returns, so it outlives create_backup; it stays
  // null when the database was already reachable.
  std::unique_ptr<cluster::EmbeddedCluster> started;
  std::string conninfo;
  if (settings.db_conninfo) {
    conninfo = *settings.db_conninfo;
  } else if (auto running = running_cluster_conninfo(settings.data_dir)) {
    conninfo = *running;
  } else {
    auto c = cluster::EmbeddedCluster::start(settings.data_dir);
    if (!c) return fail(c.error());
    started = std::move(*c);
    conninfo = started->conninfo();
  }
  auto result = create_backup({conninfo, settings.effective_storage_dir(), settings.sql_dir, settings.data_dir,
                               settings.effective_secrets_dir()},
                              dir, key, print_progress);
  // Recorded before the result is examined, so that a failed backup leaves its note too.
  if (auto problem = record_backup(settings.data_dir, result, dir)) return fail(*problem);
  if (!result) return fail(with_details(result.error()));
  // A good backup holds what the copies kept aside by earlier restores held: all but the last
  // restore's go.
  for (const auto& gone : thin_before_restore(target_of(settings)))
    std::fprintf(stderr, "tarvelin-backend: removed %s (kept aside by an earlier restore)\n", gone.c_str());
  std::fprintf(stdout, "%s (%llu bytes%s)\n", result->file.c_str(), static_cast<unsigned long long>(result->size),
               result->manifest.encrypted ? ", encrypted" : ", not encrypted: readable by its owner only");
  return 0;
}

int restore_command(const BackendSettings& settings, const std::string& file, const std::optional<std::string>& passphrase_file) {
  std::error_code ec;
  fs::path path = fs::absolute(file, ec);
  if (ec || !fs::is_regular_file(path, ec)) return fail("copia " + file + " nu există");
  std::string pass = given_passphrase(passphrase_file).value_or("");
  // Asked only for the private cluster: with a connection string given, the data folder's cluster
  // is not the one being restored.
  if (!settings.db_conninfo && running_cluster_conninfo(settings.data_dir))
    return fail("the back end of " + settings.data_dir.string() + " is running; stop it before a restore");
  fs::create_directories(settings.data_dir, ec);
  auto m = restore_backup(target_of(settings), path, pass, print_progress, {{"file", path.filename().string()}, {"by", "tarvelin-backend --restore"}});
  if (!m) return fail(with_details(m.error()));
  std::fprintf(stdout, "restored the backup of %s (program %s)\n", m->local_stamp.c_str(), m->program_version.c_str());
  return 0;
}

}  // namespace tarvelin::backup
