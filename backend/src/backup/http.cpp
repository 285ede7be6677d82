/*
 * Answers the window's backup requests and runs the work behind them, one backup or restore at a
 * time. handle checks the caller, then whether this installation may be managed from here, and
 * either answers at once or reserves the single job slot with begin_job and gives the work to
 * worker_. A second thread, schedule_, uses the same slot for the daily backup. mu_ guards the
 * slot, the job's progress, the stop flag and the retry time; files, the database and media are
 * used without it. Settings and status live in files of the data folder and are read afresh for
 * each use.
 */
#include "backup/http.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "auth/caller.hpp"
#include "auth/password.hpp"
#include "backup/files.hpp"
#include "backup/generations.hpp"
#include "backup/key.hpp"
#include "backup/schedule.hpp"
#include "db/pg.hpp"
#include "http/util.hpp"

namespace tarvelin::backup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The window shows a failure's message; its cause, where the database or the system gave one,
// goes to the log.
void log_failure(const char* what, const BackupError& e) {
  if (!e.details.empty()) std::fprintf(stderr, "tarvelin-backend: backups: %s failed: %s\n", what, with_details(e).c_str());
}

// Holds back only the schedule: after a failure at 07:00 it tries again from 08:00, while a backup
// asked for in the window starts at once.
constexpr auto kRetryAfterFailure = std::chrono::hours(1);

http::Response refuse(int status, const std::string& message) { return http::json_response(status, {{"error", message}}); }

std::string iso_now() { return iso_utc(std::chrono::system_clock::now()); }

// A missing, unreadable or malformed file reads as an empty object, so callers can look up keys
// without a check. The `false` makes the parser return a discarded value instead of throwing.
json read_json_file(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return json::object();
  json j = json::parse(in, nullptr, false);
  return j.is_object() ? j : json::object();
}

// A key that is absent and one that holds something other than text both give an empty string; get
// on a wrong type would throw.
std::string text_of(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Only a reference to the pool is kept, and the schedule's thread queries through it, so the pool
// must outlive this object.
BackupService::BackupService(BackupConfig config, db::Pool& pool, auth::AuthSettings auth)
    : config_(std::move(config)), pool_(pool), auth_(std::move(auth)) {}

BackupService::~BackupService() {
  {
    // Set under the lock, so the schedule cannot miss it between testing the flag and going to
    // sleep. From here on begin_job refuses new work.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_.request_stop();  // the job running ends its tools now
  cv_.notify_all();
  // The schedule is joined first because it may still be assigning worker_; once it has ended, the
  // worker it started last is the one to wait for.
  if (schedule_.joinable()) schedule_.join();
  if (worker_.joinable()) worker_.join();
}

void BackupService::start(std::function<void()> restart) {
  // Set before any job can start, since a restore's worker reads it without the lock. start must
  // therefore come before the first request is handled.
  restart_ = std::move(restart);
  // No job of this process runs yet: whatever a writer left in the work folder is a dead one's;
  // what it left on a medium goes through a medium's worker (a medium that hangs holds up the
  // start for its stall time at most).
  if (auto parts = remove_dead_writers(config_.target.data_dir, true); !parts.empty()) {
    json gone = json::array();
    for (const auto& p : parts) gone.push_back(p.string());
    // The files go to the medium's worker as one job. A failure is only logged, and the start
    // carries on.
    if (auto root = work_root(config_.target.data_dir))
      if (auto r = run_medium_job({{"op", "remove"}, {"files", gone}}, *root, parts.front().parent_path().string()); !r)
        log_failure("the removal of a dead writer's file", r.error());
  }
  std::error_code ec;
  fs::remove_all(config_.target.data_dir / "restore-work", ec);
  // The entry the restore's worker prepared before the restart is written to the audit log now, in
  // the database then in place. byUser travels inside it but belongs in write_audit's own
  // argument, so it is taken out of the values first.
  if (auto restored = take_restore_audit(config_.target.data_dir)) {
    std::optional<std::string> by = restored->contains("byUser") ? std::optional<std::string>((*restored)["byUser"].get<std::string>()) : std::nullopt;
    restored->erase("byUser");
    write_audit(config_.conninfo, "restore", *restored, by);
  }
  if (config_.embedded) schedule_ = std::thread([this] { schedule_loop(); });
}

void BackupService::wait_idle() {
  std::unique_lock lock(mu_);
  // Both kinds of job clear running_ under mu_ and then notify. The schedule sleeps on the same
  // condition variable, which is why they use notify_all.
  cv_.wait(lock, [&] { return !running_; });
}

// Three outcomes: an error when the key cannot be had, an empty optional when none is stored, or
// the key. Callers must tell the first two apart, as only the second means backups without
// encryption.
std::expected<std::optional<BackupKey>, BackupError> BackupService::key() const {
  return stored_backup_key(config_.target.data_dir);
}

// Empty when no folder has been chosen; callers test for that before they start a backup.
fs::path BackupService::folder() const {
  return text_of(read_json_file(config_.target.data_dir / "backup-settings.json"), "folder");
}

std::optional<FolderIdentity> BackupService::folder_identity() const {
  json settings = read_json_file(config_.target.data_dir / "backup-settings.json");
  return identity_from(settings.value("identity", json()));
}

json BackupService::medium_job(json job) const {
  job["dataDir"] = config_.target.data_dir.string();
  job["storageDir"] = config_.target.storage_dir.string();
  job["secretsDir"] = config_.target.secrets_dir.string();
  return job;
}

// On success the local copy belongs to the caller, who must unlink it; on failure whatever was
// written is removed here. The service's stop token goes along, so the destructor can end a long
// copy.
std::expected<fs::path, BackupError> BackupService::copy_in(const std::string& file, const std::string& what,
                                                           std::uint64_t limit, const BackupProgress& progress) {
  auto root = work_root(config_.target.data_dir);
  if (!root) return std::unexpected(root.error());
  // An inspection runs on its request's thread and can overlap a restore or another inspection.
  // The counter keeps their copies apart within the process, the pid between processes.
  static std::atomic<int> copies{0};
  fs::path local = *root / (std::to_string(::getpid()) + "-" + what + "-" + std::to_string(++copies) + ".tbak");
  auto r = run_medium_job({{"op", "copy"}, {"from", file}, {"to", local.string()}, {"limit", limit}}, *root,
                          fs::path(file).parent_path().string(), progress, stop_.get_token());
  if (!r) {
    ::unlink(local.c_str());
    return std::unexpected(r.error());
  }
  return local;
}

std::expected<BackupService::Admin, http::Response> BackupService::admin_of(const http::Request& request) {
  auto caller = auth::identify(request, auth_);
  if (!caller) return std::unexpected(refuse(401, "Sesiune invalidă sau expirată. Autentificați-vă din nou."));
  // The subject is tested as a UUID before the query casts it, so a malformed one is answered with
  // 401 and not as a database error.
  auto sub = caller->claims.find("sub");
  std::string auth_id = sub != caller->claims.end() && sub->is_string() ? sub->get<std::string>() : "";
  if (caller->role != "authenticated" || !http::is_uuid(auth_id))
    return std::unexpected(refuse(401, "Trebuie să fiți autentificat."));
  auto conn = pool_.acquire();
  if (!conn) return std::unexpected(refuse(503, "Baza de date nu răspunde. Încercați din nou."));
  // The left join keeps a user without a role in the result; the role then reads as empty and the
  // answer is 403.
  auto who = (*conn)->exec(
      "select u.id::text as id, u.school_id::text as school, u.email, r.name as role "
      "from public.users u left join public.roles r on r.id = u.role_id "
      "where u.auth_id = $1::uuid and u.deleted_at is null",
      {auth_id});
  if (!who) return std::unexpected(refuse(500, "Eroare internă a serverului. Vă rugăm să încercați din nou."));
  if (who->rows.empty() || who->get(0, "role").value_or("") != "Admin")
    return std::unexpected(refuse(403, "Doar administratorul școlii poate face și restaura copii de siguranță."));
  return Admin{*who->get(0, "id"), *who->get(0, "school"), who->get(0, "email").value_or("")};
}

// Nothing means that backups may be managed from here; any text is the reason why not. A database
// that does not answer also gives a reason, so doubt leads to refusal.
std::optional<std::string> BackupService::shared_reason() {
  std::string command = "tarvelin-backend --backup DOSAR";
  if (!config_.embedded)
    return "Programul folosește serverul școlii: copiile de siguranță și restaurările le face administratorul "
           "serverului, cu comanda „" + command + "”.";
  auto conn = pool_.acquire();
  if (!conn) return "Baza de date nu răspunde. Încercați din nou.";
  auto n = (*conn)->exec("select count(*)::int as n from public.schools");
  if (!n) return "Baza de date nu răspunde. Încercați din nou.";
  if (n->get(0, "n").value_or("0") != "1")
    return "Baza de date ține mai multe școli: copiile de siguranță și restaurările le face administratorul "
           "serverului, cu comanda „" + command + "”.";
  return std::nullopt;
}

json BackupService::status_json() {
  // The job is read before the status file: a job seen done has written its result there first,
  // so the answer never shows a finished job beside the status from before it.
  json job;
  bool running;
  {
    std::lock_guard lock(mu_);
    job = job_.is_null() ? json(nullptr) : job_;
    running = running_;
  }
  json s = read_status(config_.target.data_dir);
  json out = {{"lastGood", s.value("lastGood", json(nullptr))}, {"lastFailure", s.value("lastFailure", json(nullptr))}};
  auto reason = shared_reason();
  out["mode"] = reason ? "shared" : "local";
  if (reason) out["reason"] = *reason;
  out["command"] = "tarvelin-backend --backup DOSAR";
  std::string f = folder().string();
  out["folder"] = f.empty() ? json(nullptr) : json(f);
  auto k = key();
  // A key that cannot be read still counts as encrypted, with the cause in keyProblem; only a
  // successful look that finds no key gives false.
  out["encrypted"] = !k || k->has_value();
  if (!k) out["keyProblem"] = k.error().message;
  json kept = json::array();
  for (const auto& p : kept_before_restore(config_.target)) kept.push_back(p.string());
  out["keptBeforeRestore"] = kept;
  // As the folder's choice (or its last backup) found it: the medium itself is never asked here.
  auto identity = folder_identity();
  out["sameDisk"] = identity && identity->same_disk;
  out["job"] = job;
  out["running"] = running;
  return out;
}

// Reserves the single job slot. A caller that gets true must start worker_, whose end clears
// running_; otherwise each later job is refused. False means a job is running or the service is
// stopping.
bool BackupService::begin_job(const std::string& kind) {
  std::lock_guard lock(mu_);
  if (running_ || stopping_) return false;
  running_ = true;
  job_ = {{"kind", kind}, {"percent", 0}, {"step", "Se pornește"}, {"startedAt", iso_now()}};
  // Assigning to a thread that is still joinable would end the program, hence the join. It happens
  // with mu_ held, so a worker must not lock mu_ again after clearing running_, or both would wait
  // forever.
  if (worker_.joinable()) worker_.join();  // the last job's thread has ended: running_ was false
  return true;
}

json BackupService::audit_values(json values, const std::optional<Admin>& by) {
  if (by) values["by"] = by->email;
  return values;
}

// The worker's body for a backup; no `by` means that the schedule started it. mu_ must stay free
// while create_backup runs, because the progress callback locks it.
void BackupService::run_backup(std::optional<Admin> by) {
  fs::path dir = folder();
  auto progress = [this](int p, const std::string& step) {
    std::lock_guard lock(mu_);
    job_["percent"] = p;
    job_["step"] = step;
  };
  std::expected<BackupWritten, BackupError> result = std::unexpected(failed("Nu este ales niciun dosar pentru copii."));
  auto identity = folder_identity();
  if (!dir.empty()) {
    auto k = key();
    if (!k)
      result = std::unexpected(k.error());
    else
      result = create_backup({config_.conninfo, config_.target.storage_dir, config_.target.sql_dir, config_.target.data_dir,
                              config_.target.secrets_dir},
                             dir, *k, progress, stop_.get_token(), {.prune = true, .identity = identity});
  }
  // The result is recorded before running_ is cleared, the order status_json relies on. A good
  // backup whose record cannot be written is reported as failed; an earlier error keeps its own
  // message.
  if (auto problem = record_backup(config_.target.data_dir, result, dir); problem && result) result = std::unexpected(failed(*problem));
  if (result) {
    if (!identity) {
      // A folder chosen by an earlier release: its file system is the one of its first backup.
      json settings = read_json_file(config_.target.data_dir / "backup-settings.json");
      // The folder may have been changed while the backup ran. The identity is stored only if the
      // setting still names the folder written to, or the new folder would get the old one's.
      if (settings.value("folder", "") == dir.string()) {
        settings["identity"] = identity_json(result->identity);
        if (auto problem = write_file_durably(config_.target.data_dir / "backup-settings.json", settings.dump(2) + "\n"))
          std::fprintf(stderr, "tarvelin-backend: backups: %s\n", problem->c_str());
      }
    }
    // A good backup holds everything the copies kept aside by the last restores held but the
    // newest: those go.
    thin_before_restore(config_.target);
    write_audit(config_.conninfo, "backup",
                audit_values({{"file", result->file.filename().string()}, {"folder", dir.string()}, {"size", result->size},
                              {"encrypted", result->manifest.encrypted}, {"automatic", !by.has_value()}},
                             by),
                by ? std::optional<std::string>(by->user_id) : std::nullopt);
  }
  std::lock_guard lock(mu_);
  running_ = false;
  job_["percent"] = 100;
  job_["done"] = true;
  if (result) {
    job_["step"] = "Copia este gata";
    job_["file"] = result->file.string();
  } else {
    log_failure("the backup", result.error());
    job_["error"] = result.error().message;
    retry_after_ = std::chrono::system_clock::now() + kRetryAfterFailure;
  }
  cv_.notify_all();
}

void BackupService::schedule_loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Reading files and asking the database can take long, so they run unlocked; status requests
    // and a running job's progress need mu_ meanwhile.
    lock.unlock();
    bool due = false;
    if (!folder().empty() && !shared_reason()) {
      json s = read_status(config_.target.data_dir);
      auto last = s.contains("lastGood") && s["lastGood"].is_object() ? s["lastGood"].value("at", "") : std::string();
      std::tm tm{};
      std::chrono::system_clock::time_point last_at{};
      // The trailing Z marks UTC, hence timegm and not mktime. Without a readable last backup
      // last_at stays at the clock's epoch, so the first one is due at once.
      if (!last.empty() && strptime(last.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) last_at = std::chrono::system_clock::from_time_t(timegm(&tm));
      auto now = std::chrono::system_clock::now();
      due = last_at < last_daily_time(now);
      // This guard has to end with the block: begin_job below locks mu_ itself, and the mutex is
      // not recursive.
      std::lock_guard g(mu_);
      if (now < retry_after_) due = false;
    }
    if (due && begin_job("backup")) {
      std::lock_guard g(mu_);
      worker_ = std::thread([this] { run_backup(std::nullopt); });
    }
    lock.lock();
    // Looks again every 30 seconds. The notification at a job's end does not shorten the wait, as
    // the predicate asks only for stopping_.
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return stopping_; });
  }
}

http::Response BackupService::handle(const http::Request& request, std::string_view path) {
  // A browser's preflight request carries no credentials, so it is answered before the caller is
  // identified.
  if (request.method == "OPTIONS") return http::empty_response(204);
  auto admin = admin_of(request);
  if (!admin) return admin.error();
  // Comes before the shared_reason test so that a shared installation can still show its status,
  // with the reason inside it.
  if (path == "/status" && request.method == "GET") return http::json_response(200, status_json());

  bool known = (path == "/settings" && request.method == "PUT") || (path == "/run" && request.method == "POST") ||
               (path == "/inspect" && request.method == "POST") || (path == "/restore" && request.method == "POST");
  if (!known) return refuse(404, "Cererea nu există.");
  if (auto reason = shared_reason()) return refuse(403, *reason);
  auto body = path == "/run" ? std::expected<json, http::JsonFault>(json::object()) : http::parse_json_object(request.body);
  if (!body) return refuse(400, "Cerere invalidă: corpul trebuie să fie un obiect JSON.");

  if (path == "/settings") {
    if (body->contains("folder")) {
      std::string f = text_of(*body, "folder");
      // The folder and its file system, as a medium's worker finds them (see medium.hpp).
      auto root = work_root(config_.target.data_dir);
      if (!root) return refuse(500, root.error().message);
      auto probed = run_medium_job(medium_job({{"op", "probe"}, {"folder", f}}), *root, f);
      if (!probed) return refuse(400, probed.error().message);
      json settings = read_json_file(config_.target.data_dir / "backup-settings.json");
      // Normalised as text only, without touching the disk: "/a/b/../c" is stored as "/a/c". The
      // other settings survive, since the whole object is read, changed and written back.
      settings["folder"] = fs::path(f).lexically_normal().string();
      settings["identity"] = probed->value("identity", json());
      if (auto problem = write_file_durably(config_.target.data_dir / "backup-settings.json", settings.dump(2) + "\n"))
        return refuse(500, *problem);
    }
    // Handled after the folder and stored separately, so a refused passphrase leaves a folder from
    // the same request saved. A new key counts from the next backup on, as run_backup reads it at
    // its start.
    if (body->contains("passphrase")) {
      std::string p = text_of(*body, "passphrase");
      if (p.size() < auth::kMinPasswordChars) return refuse(400, auth::kPasswordTooShort);
      if (p.size() > 1024) return refuse(400, "Parola este prea lungă.");
      auto derived = derive_backup_key(p);
      if (!derived) return refuse(500, derived.error().message);
      if (auto problem = store_backup_key(config_.target.data_dir, *derived)) return refuse(500, *problem);
    }
    return http::json_response(200, status_json());
  }
  if (path == "/run") {
    if (folder().empty()) return refuse(400, "Alegeți mai întâi dosarul în care se scriu copiile.");
    if (!begin_job("backup")) return refuse(409, "O copie sau o restaurare este deja în lucru.");
    std::lock_guard g(mu_);
    // The caller is copied into the thread, since `admin` ends with this request.
    worker_ = std::thread([this, by = *admin] { run_backup(by); });
    return http::json_response(202, {{"started", true}});
  }

  std::string file = text_of(*body, "file");
  std::string pass = text_of(*body, "passphrase");
  // path_problem's answer is dereferenced unchecked: it must have a message for an empty or
  // relative path.
  if (file.empty() || !fs::path(file).is_absolute()) return refuse(400, *path_problem(file, false));
  if (path == "/inspect") {
    // Its beginning (the manifest) is read from a local copy a medium's worker made.
    auto head = copy_in(file, "inspect", 17u << 20);
    if (!head) return refuse(400, head.error().message);
    auto m = peek_backup(*head, pass);
    ::unlink(head->c_str());
    if (!m) {
      log_failure("the reading of a backup", m.error());
      return refuse(m.error().kind == BackupError::Kind::Failed ? 500 : 400, m.error().message);
    }
    if (auto refused = refuse_newer(*m, config_.target.sql_dir)) return refuse(400, refused->message);
    json out = {{"createdAt", m->created_at}, {"localTime", m->local_stamp}, {"programVersion", m->program_version},
                {"encrypted", m->encrypted}, {"schools", nullptr}, {"installation", nullptr}};
    // Without an origin, schools and installation stay null, which the window can tell from an
    // empty list.
    if (m->origin.is_object()) {
      json schools = json::array();
      for (const auto& x : m->origin.value("schools", json::array())) schools.push_back(x.value("name", ""));
      out["schools"] = schools;
      json inst = m->origin.value("installation", json::object());
      out["installation"] = {{"host", inst.value("host", "")},
                             {"thisOne", inst.value("id", "") == installation_id(config_.target.data_dir)}};
    }
    return http::json_response(200, out);
  }
  // The restore: checked whole, staged beside the current data, swapped at the back end's next start.
  if (!begin_job("restore")) return refuse(409, "O copie sau o restaurare este deja în lucru.");
  std::lock_guard g(mu_);
  worker_ = std::thread([this, by = *admin, file, pass] {
    auto progress = [this](int p, const std::string& step) {
      std::lock_guard lock(mu_);
      job_["percent"] = p;
      job_["step"] = step;
    };
    json entry = audit_values({{"file", fs::path(file).filename().string()}}, by);
    // Carried in the staged entry because the audit row is written by start() after the restart,
    // when this request's caller is gone.
    entry["byUser"] = by.user_id;
    // The whole file is first copied off its medium by a medium's worker; the rest reads the copy.
    std::expected<BackupManifest, BackupError> m = std::unexpected(failed(""));
    // Copying takes the first 5 percent of the bar: 40 percent copied shows as 2, all of it as 5.
    // The limit 0 asks for the whole file.
    auto local = copy_in(file, "restore", 0, [&](int p, const std::string& step) { progress(p * 5 / 100, step); });
    if (!local) m = std::unexpected(local.error());
    else {
      m = stage_restore(config_.target, *local, pass, progress, entry, stop_.get_token());
      ::unlink(local->c_str());
    }
    {
      std::lock_guard lock(mu_);
      running_ = false;
      job_["done"] = true;
      if (m) {
        job_["percent"] = 100;
        job_["step"] = "Restaurarea este gata; programul pornește din nou";
        job_["restarting"] = true;
      } else {
        log_failure("the restore", m.error());
        job_["error"] = m.error().message;
        job_["errorKind"] = m.error().kind == BackupError::Kind::WrongPassphrase ? "passphrase" : "other";
      }
      cv_.notify_all();
    }
    if (m) {
      // Set before the callback, so whoever it wakes already reads true. The callback runs on the
      // worker's own thread without mu_; it must not wait for this service's destruction, because
      // the destructor joins that thread.
      restart_requested_ = true;
      if (restart_) restart_();
    }
  });
  return http::json_response(202, {{"started", true}});
}

}  // namespace tarvelin::backup
