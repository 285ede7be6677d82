/*
 * Runs backup jobs in a child process, so that the caller can give up on a medium that hangs, and
 * holds the code of both sides. The parent writes the job to a file, starts its own executable on
 * it and reads lines from a pipe; the child parses the file, dispatches on the job's "op" and
 * prints progress lines and then one result line. Bytes arriving on the pipe restart the stall
 * clock, so long work has to keep reporting. Probing and writing first compare the folder's
 * present mount with the remembered one. An in-process switch skips the child and calls the same
 * dispatcher directly.
 */
#include "backup/medium.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "backup/create.hpp"
#include "backup/files.hpp"
#include "backup/generations.hpp"
#include "backup/key.hpp"
#include "backup/restore.hpp"
#include "cluster/process.hpp"

namespace tarvelin::backup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::atomic<bool> in_process{false};
// Numbers the job files of this process. Jobs started at the same time need different names, since
// the file is created with O_EXCL.
std::atomic<int> job_files{0};

using Emit = std::function<void(const std::string& line)>;

// /proc/self/mountinfo writes blanks, tabs, newlines and backslashes of a path as \ooo.
std::string unescape_mount(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Decodes a backslash followed by three octal digits: "\040" runs through 0, 4 and 4 * 8 + 0 =
    // 32, a blank. A backslash without three such digits after it is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size()) {
      int v = 0;
      bool ok = true;
      for (int k = 1; k <= 3; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '7') ok = false;
        else v = v * 8 + (c - '0');
      }
      if (ok) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Whether `dir` is `path` or one of its ancestors.
bool contains(const fs::path& dir, const fs::path& path) {
  // Compares whole path components, not characters, so /mnt/a does not contain /mnt/ab. The second
  // test below accepts a `dir` with a trailing slash, whose last component is empty.
  auto [a, b] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return a == dir.end() || (std::next(a) == dir.end() && a->empty());
}

std::string filesystem_uuid(const std::string& source) {
  // Sources that are no device node, such as a network share or tmpfs, have no entry to look up.
  // The empty answer makes folder_now leave the UUID out of its comparison.
  if (source.rfind("/dev/", 0) != 0) return {};
  std::error_code ec;
  fs::path device = fs::canonical(source, ec);
  if (ec) return {};
  // The entries are links named by UUID, so the one that resolves to the same device node gives
  // the UUID as its file name.
  for (fs::directory_iterator it("/dev/disk/by-uuid", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (fs::canonical(it->path(), e) == device && !e) return it->path().filename().string();
  }
  return {};
}

// Looks for the mount that holds `folder` in two ways during one pass over mountinfo: by the
// folder's device number, which is preferred, and by path alone as a fallback.
std::expected<FolderIdentity, std::string> probe_identity(const fs::path& folder, const fs::path& data_dir) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(error_text(errno));
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  if (ec) return std::unexpected(ec.message());
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  std::string dev = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  FolderIdentity best, by_path;
  std::size_t best_len = 0, path_len = 0;
  bool found = false, found_path = false;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id, parent, majmin, root, point, opts, word;
    if (!(f >> id >> parent >> majmin >> root >> point >> opts)) continue;
    // A mountinfo line has a varying number of optional fields here, closed by a lone "-"; the
    // type and the source come right after it.
    while (f >> word && word != "-") {
    }
    std::string type, source;
    f >> type >> source;
    fs::path mount = unescape_mount(point);
    if (!contains(mount, real)) continue;
    std::size_t len = mount.string().size();
    FolderIdentity x{mount.string(), type, unescape_mount(source), {}, false};
    // Every mount reaching this point is an ancestor of the folder, so the longest is the deepest.
    // With >=, a later line for the same mount point replaces the earlier one, because a newer
    // mount hides the one beneath it.
    if (majmin == dev && len >= best_len) best = x, best_len = len, found = true;
    if (len >= path_len) by_path = x, path_len = len, found_path = true;
  }
  // btrfs and overlays may give a folder a device number no mount line has: the deepest mount
  // holding its path then.
  FolderIdentity out = found ? best : found_path ? by_path : FolderIdentity{"/", "?", "?", {}, false};
  out.uuid = filesystem_uuid(out.source);
  struct stat own{};
  // Equal device numbers mean one file system. If the data folder cannot be examined, the answer
  // is false.
  out.same_disk = ::stat(data_dir.c_str(), &own) == 0 && own.st_dev == st.st_dev;
  return out;
}

RestoreTarget target_from(const json& job) {
  return {job.value("dataDir", ""), job.value("storageDir", ""), job.value("secretsDir", ""), {}, std::nullopt};
}

// The folder as a job finds it: one backups may be written to, on the medium chosen for it.
std::expected<FolderIdentity, BackupError> folder_now(const json& job) {
  std::string folder = job.value("folder", "");
  std::optional<FolderIdentity> remembered;
  if (job.contains("identity")) remembered = identity_from(job["identity"]);
  if (auto problem = folder_problem(folder)) {
    // A folder that is gone with its medium is told as the medium gone; one removed from a
    // medium still there (its nearest folder still on that mount) as the folder gone.
    if (remembered) {
      // Climbs to the nearest folder that still exists and looks at its mount. With a remembered
      // mount point /media/usb that has vanished, the climb may end at /media on the root mount;
      // the mount points differ, so the medium is reported as gone.
      fs::path p = folder;
      struct stat st{};
      while (::stat(p.c_str(), &st) != 0 && errno == ENOENT && p.has_relative_path()) p = p.parent_path();
      auto x = probe_identity(p, job.value("dataDir", ""));
      if (!x || x->mount_point != remembered->mount_point) return std::unexpected(failed(medium_gone_text(folder)));
    }
    return std::unexpected(failed(*problem + " (" + folder + ")"));
  }
  if (auto inside = folder_inside_data(folder, target_from(job))) return std::unexpected(failed(*inside));
  auto x = probe_identity(folder, job.value("dataDir", ""));
  if (!x) return std::unexpected(failed("Dosarul " + folder + " nu poate fi citit: " + x.error() + "."));
  // The source device is left out on purpose of this comparison: a stick may come back as
  // /dev/sdc1 after having been /dev/sdb1. UUIDs count only when both sides know one.
  if (remembered && (x->mount_point != remembered->mount_point || x->fs_type != remembered->fs_type ||
                     (!x->uuid.empty() && !remembered->uuid.empty() && x->uuid != remembered->uuid)))
    return std::unexpected(failed(medium_gone_text(folder)));
  return *x;
}

json error_of(const BackupError& e) { return {{"error", e.message}, {"details", e.details}}; }

// Seals the backup into the temporary `part`, reads it back, and only then gives it its final
// name. A failure before the rename succeeds goes through fail_with once writing has begun, which
// removes `part`.
json do_write(const json& job, const Emit& emit) {
  std::string folder = job.value("folder", "");
  fs::path part = job.value("part", "");
  // Comes before anything is deleted or written: with the medium unplugged, its mount point can be
  // an ordinary folder of the computer's own disk.
  auto id = folder_now(job);
  if (!id) return error_of(id.error());
  // What earlier writers left here: the temporary files of processes that are gone, and of this
  // back end's own jobs that ended (the one job of a process that runs now is this one).
  long own_pid = job.value("ownPid", 0L), own_job = job.value("ownJob", 0L);
  for (const auto& f : job.value("leftovers", json::array()))
    if (f.is_string()) ::unlink(f.get<std::string>().c_str());
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    long n = 0;
    long pid = part_writer(it->path().filename().string(), &n);
    if (process_gone(pid) || (pid == own_pid && n != own_job)) ::unlink(it->path().c_str());
  }
  auto manifest = manifest_of_text(job.value("manifest", ""));
  if (!manifest) return error_of(manifest.error());
  std::optional<BackupKey> key;
  if (job.contains("key") && job["key"].is_string()) {
    // A key that was given but does not parse ends the job. Going on would hand write_backup a
    // null key, the same as when no key was asked for.
    key = backup_key_from_text(job["key"].get<std::string>());
    if (!key) return error_of(failed(kUnreadableKey));
  }
  std::vector<std::pair<std::string, fs::path>> parts;
  for (const auto& p : job.value("parts", json::array())) parts.emplace_back(p.at(0).get<std::string>(), p.at(1).get<std::string>());
  // Listed before the new backup gets its name, so pruning receives the names that were there
  // without it.
  auto before = backup_names(folder);
  auto report = [&](int p, const std::string& s) { emit("progress " + std::to_string(p) + " " + s); };
  auto fail_with = [&](const BackupError& e) {
    ::unlink(part.c_str());
    return error_of(e);
  };
  auto written = write_backup(part, key ? &*key : nullptr, *manifest, parts, report);
  if (!written) return fail_with(written.error());
  report(88, "Se verifică copia");
  // Reading back takes the last part of the scale: its own 0 to 100 is mapped to 88 to 98, so 50
  // shows as 88 + 5 = 93. The key is passed directly, so the passphrase stays empty.
  if (auto checked = read_backup(part, "", std::nullopt, [&](int p, const std::string&) { report(88 + p / 10, "Se verifică copia"); },
                                 key ? &*key : nullptr);
      !checked)
    return fail_with(failed("Copia scrisă nu a trecut verificarea: " + checked.error().message));
  // Its own name, never over a file that has it: another backup of the same minute (the window's
  // and the command line's together) takes the next free number.
  auto when = std::chrono::system_clock::time_point(std::chrono::seconds(job.value("createdAtEpoch", 0LL)));
  fs::path final_file;
  for (int sequence = 1;; ++sequence) {
    final_file = fs::path(folder) / backup_file_name(when, sequence);
    int err = files().rename(part, final_file, false);
    if (err == 0) break;
    // Only a name already taken moves on to the next number. Any other error, or a taken name at
    // number 999, ends the job.
    if (err != EEXIST || sequence >= 999)
      return fail_with(failed("Copia nu a putut primi numele " + final_file.string() + ": " + error_text(err) + "."));
  }
  // The new name lasts through a power loss only once the folder itself is synced. From here on
  // `part` no longer exists under its old name, so there is nothing for fail_with to remove.
  if (int err = sync_folder(folder)) return error_of(failed("Copia nu a putut fi scrisă pe disc: " + error_text(err) + "."));
  // Pruning waits for the sync, so older backups are thinned out only after the new one has
  // reached the disk.
  if (job.value("prune", false)) prune_generations(folder, final_file.filename().string(), &before);
  return {{"file", final_file.string()}, {"size", *written}, {"identity", identity_json(*id)}};
}

json do_copy(const json& job, const Emit& emit) {
  std::string from = job.value("from", "");
  fs::path to = job.value("to", "");
  // Zero means no limit. Otherwise the last read is cut to fit: for a limit of 100000 and full
  // reads, the 65536-byte buffer is followed by a read of 34464.
  std::uint64_t limit = job.value("limit", std::uint64_t(0));
  if (auto problem = path_problem(from, false)) return {{"error", *problem}};
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {{"error", "Fișierul " + from + " nu poate fi citit: " + error_text(errno) + "."}};
  int out = files().open(to, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) {
    ::close(in);
    return {{"error", "Nu se poate scrie " + to.string() + ": " + error_text(errno) + "."}};
  }
  std::vector<char> buf(1 << 16);
  std::uint64_t done = 0;
  std::string problem;
  struct stat st{};
  // Used for the percentage only. It is 0 for an empty file or a failed fstat, and the division
  // below is then skipped.
  std::uint64_t total = ::fstat(in, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  while (!limit || done < limit) {
    std::size_t want = limit ? static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - done)) : buf.size();
    ssize_t n = ::read(in, buf.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = "Fișierul " + from + " nu poate fi citit: " + error_text(errno) + ".";
      break;
    }
    if (n == 0) break;
    if (int err = files().write(out, buf.data(), static_cast<std::size_t>(n))) {
      problem = "Nu se poate scrie " + to.string() + ": " + error_text(err) + ".";
      break;
    }
    done += static_cast<std::uint64_t>(n);
    emit("progress " + std::to_string(total ? static_cast<int>(100 * done / total) : 0) + " Se citește copia");
  }
  ::close(in);
  // Some file systems, network ones above all, report a failed write only at close. An earlier
  // problem is kept, since it is nearer to the cause; either one removes the partial copy.
  if (::close(out) != 0 && problem.empty()) problem = "Nu se poate scrie " + to.string() + ": " + error_text(errno) + ".";
  if (!problem.empty()) {
    ::unlink(to.c_str());
    return {{"error", problem}};
  }
  return {{"size", done}};
}

json do_job(const json& job, const Emit& emit) {
  std::string op = job.value("op", "");
  if (op == "probe") {
    auto id = folder_now(job);
    if (!id) return error_of(id.error());
    return {{"identity", identity_json(*id)}};
  }
  if (op == "write") return do_write(job, emit);
  if (op == "copy") return do_copy(job, emit);
  if (op == "remove") {
    // The results of the deletions are not looked at, so a file already gone does not make the job
    // fail.
    for (const auto& f : job.value("files", json::array()))
      if (f.is_string()) ::unlink(f.get<std::string>().c_str());
    return json::object();
  }
  return {{"error", "unknown job " + op}};
}

// A worker killed because its medium stalled may stay in the kernel until the medium answers:
// it is reaped whenever that is, by a thread nobody waits for.
void reap_later(pid_t pid) {
  // The thread holds its own copy of the pid and ends after the wait. Without it, the killed
  // worker would remain a zombie for as long as this process runs.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Applies one line of the worker; true when it was the result.
bool take_line(const std::string& line, const BackupProgress& progress, std::optional<json>& result) {
  // For "progress 42 Se citește copia", the number is read from offset 9 and the text after the
  // next blank is the step. Lines with neither known prefix are ignored.
  if (line.rfind("progress ", 0) == 0) {
    char* end = nullptr;
    long p = std::strtol(line.c_str() + 9, &end, 10);
    if (progress && end) progress(static_cast<int>(p), *end == ' ' ? std::string(end + 1) : std::string());
    return false;
  }
  if (line.rfind("result ", 0) == 0) {
    json j = json::parse(line.substr(7), nullptr, false);
    // A result line that is no JSON object still counts as the last word but leaves `result`
    // empty, which run_medium_job reports as a worker without a result.
    if (j.is_object()) result = j;
    return true;
  }
  return false;
}

std::expected<json, BackupError> answer_of(const json& result) {
  // The presence of "error" decides, even when its text is empty, so a successful job must not use
  // that field.
  if (result.contains("error"))
    return std::unexpected(failed(result.value("error", ""), result.value("details", "")));
  return result;
}

}  // namespace

json identity_json(const FolderIdentity& id) {
  return {{"mountPoint", id.mount_point}, {"fsType", id.fs_type}, {"source", id.source}, {"uuid", id.uuid}, {"sameDisk", id.same_disk}};
}

std::optional<FolderIdentity> identity_from(const json& j) {
  // Only the mount point is required; other missing fields become empty or false. An empty UUID is
  // not compared later, whereas an empty file system type is.
  if (!j.is_object() || !j.contains("mountPoint")) return std::nullopt;
  return FolderIdentity{j.value("mountPoint", ""), j.value("fsType", ""), j.value("source", ""), j.value("uuid", ""),
                        j.value("sameDisk", false)};
}

std::chrono::seconds stall_limit() {
  const char* v = std::getenv("TARVELIN_BACKUP_STALL_SECONDS");
  char* end = nullptr;
  long n = v ? std::strtol(v, &end, 10) : 0;
  // The whole value must be a number above zero: "30" gives 30 seconds, while "30s", "0", "-5" and
  // an empty value fall back to 60.
  return v && *v && end && !*end && n > 0 ? std::chrono::seconds(n) : std::chrono::seconds(60);
}

std::string medium_stalled_text(const std::string& folder, std::chrono::seconds after) {
  return "Stick-ul sau discul copiilor (" + folder + ") nu mai răspunde de " + std::to_string(after.count()) +
         " de secunde; lucrul a fost oprit. Deconectați-l și conectați-l din nou (sau verificați discul), apoi încercați din nou.";
}

std::string medium_gone_text(const std::string& folder) {
  return "Stick-ul sau discul copiilor (" + folder + ") nu este conectat: dosarul ales nu mai este pe el. "
         "Conectați-l, apoi încercați din nou.";
}

std::optional<std::string> path_problem(const std::string& text, bool want_dir) {
  // A zero byte inside the text would end the path early in the C calls that use it later, so a
  // different path would be opened than the one checked here.
  if (text.empty() || text.size() > 4096 || text.find('\0') != std::string::npos)
    return want_dir ? "Alegeți un dosar." : "Alegeți un fișier.";
  fs::path p(text);
  if (!p.is_absolute()) return "Calea trebuie să fie completă (să înceapă cu /).";
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  if (ec) return want_dir ? "Dosarul ales nu există." : "Fișierul ales nu există.";
  // canonical resolves links while lexically_normal only tidies the text, so a difference means a
  // link on the way. The second comparison allows a trailing slash: "/mnt/a/" normalises to
  // itself, but its canonical form is "/mnt/a".
  if (real != p.lexically_normal() && real.string() + "/" != p.lexically_normal().string())
    return "Calea aleasă trece printr-o legătură simbolică; alegeți dosarul sau fișierul însuși.";
  if (want_dir ? !fs::is_directory(real, ec) : !fs::is_regular_file(real, ec))
    return want_dir ? "Calea aleasă nu este un dosar." : "Calea aleasă nu este un fișier.";
  return std::nullopt;
}

std::optional<std::string> folder_problem(const std::string& folder) {
  if (auto p = path_problem(folder, true)) return p;
  // Creating a file in a folder needs both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return "Programul nu poate scrie în dosarul ales.";
  return std::nullopt;
}

std::optional<std::string> folder_inside_data(const fs::path& folder, const RestoreTarget& target) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(folder), ec);
  if (ec) return std::nullopt;
  // True when every component of `dir` begins the folder's path, which includes the folder being
  // `dir` itself. Both sides have their links resolved first, so a link leading into the data is
  // recognised too.
  auto within = [&](const fs::path& dir) {
    std::error_code e;
    fs::path d = fs::weakly_canonical(fs::absolute(dir), e);
    if (e || d.empty()) return false;
    auto [a, b] = std::mismatch(d.begin(), d.end(), real.begin(), real.end());
    return a == d.end();
  };
  struct Named {
    fs::path dir;
    const char* what;
  };
  for (const auto& [dir, what] : {Named{target.data_dir, "datele programului"}, Named{target.storage_dir, "fișierele școlii"},
                                  Named{target.secrets_dir, "cheile programului"}})
    if (!dir.empty() && within(dir))
      return std::string("Dosarul ales este în dosarul cu ") + what + " (" + dir.string() +
             "): fiecare copie le-ar cuprinde și pe cele dinainte. Alegeți un dosar din afara lui, de preferat pe alt disc.";
  return std::nullopt;
}

void run_medium_jobs_in_process(bool yes) { in_process = yes; }

std::expected<json, BackupError> run_medium_job(const json& job, const fs::path& work, const std::string& folder,
                                                const BackupProgress& progress, std::stop_token stop) {
  if (in_process) {
    std::optional<json> result;
    // The answer comes back as the return value here; take_line only passes progress on. The stop
    // token and the stall limit play no part in this branch.
    json r = do_job(job, [&](const std::string& line) { take_line(line, progress, result); });
    return answer_of(r);
  }
  fs::path job_file = work / (".medium-job-" + std::to_string(::getpid()) + "-" + std::to_string(++job_files) + ".json");
  {
    // O_EXCL refuses a name that already exists, and mode 0600 keeps other users from reading the
    // job, which can hold the backup key.
    int fd = ::open(job_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(failed("Lucrul copiei nu poate porni: " + error_text(errno) + "."));
    std::string text = job.dump();
    int err = files().write(fd, text.data(), text.size());
    ::close(fd);
    if (err) {
      ::unlink(job_file.c_str());
      return std::unexpected(failed("Lucrul copiei nu poate porni: " + error_text(err) + "."));
    }
  }
  int fds[2];
  // Close-on-exec keeps other children started meanwhile from inheriting the write end; one of
  // them holding it would keep the reader from seeing the end of the pipe.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ::unlink(job_file.c_str());
    return std::unexpected(failed("Lucrul copiei nu poate porni: " + error_text(errno) + "."));
  }
  // This very program, even where its file was replaced since it started (an update): the
  // worker speaks its language.
  cluster::ProcessLaunch launch;
  launch.argv = {"/proc/" + std::to_string(::getpid()) + "/exe", "--medium-job", job_file.string()};
  std::vector<std::string> extra;
  if (const char* v = std::getenv("TARVELIN_BACKUP_STALL_SECONDS")) extra.push_back(std::string("TARVELIN_BACKUP_STALL_SECONDS=") + v);
  launch.env = cluster::child_environment(extra);
  launch.output_fd = fds[1];
  launch.parent_death_signal = SIGKILL;
  // The parent's own write end is closed right after this, whether or not the start succeeded.
  // While it stayed open, the read below would never report the end of the output.
  auto pid = cluster::spawn_process(launch);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    ::unlink(job_file.c_str());
    return std::unexpected(failed("Lucrul copiei nu poate porni.", pid.error()));
  }
  auto limit = stall_limit();
  auto last = std::chrono::steady_clock::now();
  std::string pending;
  std::optional<json> result;
  bool ended = false;
  std::optional<BackupError> abandoned;
  while (!ended) {
    if (stop.stop_requested()) {
      abandoned = failed("Copia a fost oprită: programul se închide.");
      break;
    }
    if (std::chrono::steady_clock::now() - last > limit) {
      abandoned = failed(medium_stalled_text(folder, limit), "no progress from the medium's worker");
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // Wakes at least every 100 ms, so a stop request or the stall limit is noticed soon even when
    // the worker says nothing.
    int n = ::poll(&p, 1, 100);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    char buf[4096];
    ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // End of the pipe: the worker has exited or closed its output. Without a result line before
    // that, the job counts as failed below.
    if (got <= 0) break;
    last = std::chrono::steady_clock::now();
    pending.append(buf, static_cast<std::size_t>(got));
    // One read may bring several lines or part of one. After "progress 10 a\nprog", the first line
    // is handled and "prog" waits in `pending` for the rest.
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (take_line(line, progress, result)) ended = true;
    }
  }
  ::close(fds[0]);
  ::unlink(job_file.c_str());
  if (abandoned) {
    // Never waited for: a worker stuck on the medium ends whenever the medium lets it.
    ::kill(*pid, SIGKILL);
    reap_later(*pid);
    return std::unexpected(*abandoned);
  }
  // The worker has said its last word and is ending; it gets a moment to do so.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool reaped = false;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    pid_t done = ::waitpid(*pid, &status, WNOHANG);
    // waitpid answers 0 while the worker still runs. An error other than EINTR means there is no
    // such child left to wait for, so it also counts as reaped.
    if (done == *pid || (done < 0 && errno != EINTR)) {
      reaped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!reaped) {
    ::kill(*pid, SIGKILL);
    reap_later(*pid);
  }
  if (!result) return std::unexpected(failed("Lucrul copiei s-a oprit neașteptat.", "the medium's worker gave no result"));
  return answer_of(*result);
}

int medium_job_main(const fs::path& job_file) {
  std::ifstream in(job_file);
  // The job is taken into memory and its file removed before any work starts, so the file does not
  // stay behind if the work hangs.
  json job = json::parse(in, nullptr, false);
  in.close();
  ::unlink(job_file.c_str());
  if (!job.is_object()) {
    std::printf("result {\"error\":\"Lucrul copiei nu a putut fi citit.\"}\n");
    return 1;
  }
  // Set one second back so that the very first progress line passes both time limits below.
  auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  std::string last_line;
  json result = do_job(job, [&](const std::string& line) {
    // Often enough to show the work goes on, seldom enough to cost nothing.
    auto now = std::chrono::steady_clock::now();
    // An unchanged line is printed again only after 100 ms and a changed one after 20 ms; lines in
    // between are dropped. At 50 ms, a second "progress 5" is held back but "progress 6" goes out.
    if (now - last < std::chrono::milliseconds(100) && line == last_line) return;
    if (now - last < std::chrono::milliseconds(20)) return;
    last = now;
    last_line = line;
    std::printf("%s\n", line.c_str());
    // Output to a pipe is buffered in blocks, so without the flush the parent would see no sign of
    // life and could take the medium for stalled.
    std::fflush(stdout);
  });
  // dump escapes line breaks inside strings, so the result stays on one line as the reader
  // expects. It bypasses the throttle above and is never dropped.
  std::printf("result %s\n", result.dump().c_str());
  std::fflush(stdout);
  // run_medium_job judges by the result line and does not look at this exit code.
  return result.contains("error") ? 1 : 0;
}

}  // namespace tarvelin::backup
