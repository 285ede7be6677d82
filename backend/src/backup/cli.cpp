#include "backup/cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "backup/service.hpp"
#include "cluster/backup.hpp"
#include "cluster/embedded.hpp"
#include "cluster/restore.hpp"

namespace tarvelin::backup {

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "tarvelin-backend: %s\n", message.c_str());
  return 1;
}

std::optional<std::string> given_passphrase(const std::optional<std::string>& file) {
  if (file) {
    std::ifstream in(*file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::string();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  if (const char* env = std::getenv("TARVELIN_BACKUP_PASSPHRASE")) return std::string(env);
  return std::nullopt;
}

void print_progress(int percent, const std::string& step) { std::fprintf(stderr, "  %3d%% %s\n", percent, step.c_str()); }

cluster::RestoreTarget target_of(const BackendSettings& s) {
  return {s.data_dir, s.effective_storage_dir(), s.effective_secrets_dir(), s.sql_dir, s.db_conninfo};
}

}  // namespace

int backup_command(const BackendSettings& settings, const std::string& folder, const std::optional<std::string>& passphrase_file) {
  std::error_code ec;
  fs::path dir = fs::absolute(folder, ec);
  if (ec || !fs::is_directory(dir, ec)) return fail("the backup folder " + folder + " does not exist");
  auto pass = given_passphrase(passphrase_file);
  if (passphrase_file && pass && pass->empty()) return fail("the passphrase file " + *passphrase_file + " is empty or unreadable");
  std::optional<cluster::BackupKey> key;
  if (pass && !pass->empty()) {
    auto derived = cluster::derive_backup_key(*pass);
    if (!derived) return fail(derived.error().message);
    key = std::move(*derived);
  } else if (!pass) {
    key = stored_backup_key(settings.data_dir);  // the school's own, set in the window
  }
  std::unique_ptr<cluster::EmbeddedCluster> started;
  std::string conninfo;
  if (settings.db_conninfo) {
    conninfo = *settings.db_conninfo;
  } else if (auto running = cluster::running_cluster_conninfo(settings.data_dir)) {
    conninfo = *running;
  } else {
    auto c = cluster::EmbeddedCluster::start(settings.data_dir);
    if (!c) return fail(c.error());
    started = std::move(*c);
    conninfo = started->conninfo();
  }
  auto result = cluster::create_backup({conninfo, settings.effective_storage_dir(), settings.sql_dir}, dir, key, print_progress);
  record_backup(settings.data_dir, result, dir);
  if (!result) return fail(result.error().message);
  std::fprintf(stdout, "%s (%llu bytes%s)\n", result->file.c_str(), static_cast<unsigned long long>(result->size),
               result->manifest.encrypted ? ", encrypted" : ", not encrypted: readable by its owner only");
  return 0;
}

int restore_command(const BackendSettings& settings, const std::string& file, const std::optional<std::string>& passphrase_file) {
  std::error_code ec;
  fs::path path = fs::absolute(file, ec);
  if (ec || !fs::is_regular_file(path, ec)) return fail("the backup file " + file + " does not exist");
  std::string pass = given_passphrase(passphrase_file).value_or("");
  if (!settings.db_conninfo && cluster::running_cluster_conninfo(settings.data_dir))
    return fail("the back end of " + settings.data_dir.string() + " is running; stop it before a restore");
  fs::create_directories(settings.data_dir, ec);
  auto m = cluster::restore_backup(target_of(settings), path, pass, print_progress);
  if (!m) return fail(m.error().message);
  std::fprintf(stdout, "restored the backup of %s (program %s)\n", m->local_stamp.c_str(), m->program_version.c_str());
  return 0;
}

}  // namespace tarvelin::backup
