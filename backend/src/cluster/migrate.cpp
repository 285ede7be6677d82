#include "cluster/migrate.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "common/ignore.hpp"

namespace tarvelin::cluster {
namespace {

// Taken for the whole run so that two back ends starting at once do not migrate side by side.
constexpr const char* kLockKey = "7383207451";

std::string describe(const db::PgError& e) {
  std::string out = e.message;
  if (!e.detail.empty()) out += " (" + e.detail + ")";
  if (!e.sqlstate.empty()) out += " [" + e.sqlstate + "]";
  return out;
}

[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> sql_files(
    const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return files;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".sql") files.push_back(it->path());
  }
  if (ec) return std::unexpected("cannot list " + dir.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  return files;
}

[[nodiscard]] std::expected<std::string, std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace

std::expected<int, std::string> apply_migrations(db::Connection& conn, const std::filesystem::path& sql_dir,
                                                 const AfterMigrations& after_migrations) {
  // The lock comes first: back ends started together on one database otherwise prepared the
  // table side by side, and one of them could fail on the other's grants ("tuple concurrently
  // updated").
  if (auto r = conn.exec(std::string("select pg_advisory_lock(") + kLockKey + ")"); !r)
    return std::unexpected("cannot lock the migrations: " + describe(r.error()));

  auto run = [&]() -> std::expected<int, std::string> {
    if (auto r = conn.exec_script(
            "create schema if not exists tarvelin_meta;"
            "create table if not exists tarvelin_meta.applied_migrations ("
            "  name text primary key,"
            "  checksum text not null,"
            "  applied_at timestamptz not null default now());"
            "revoke all on schema tarvelin_meta from public;");
        !r)
      return std::unexpected("cannot prepare the migrations table: " + describe(r.error()));
    // The rights as the migrations gave them, put back before anything else (see the migration
    // that keeps them): a database restored by other hands grants what the backed-up one did.
    auto kept = conn.exec("select to_regprocedure('tarvelin_meta.put_grants_back()') is not null as k");
    if (!kept) return std::unexpected("cannot read the kept rights: " + describe(kept.error()));
    if (kept->get(0, "k").value_or("f") == "t") {
      auto back = conn.exec("select tarvelin_meta.put_grants_back() as n");
      if (!back) return std::unexpected("cannot put the rights back: " + describe(back.error()));
      if (auto n = back->get(0, "n").value_or("0"); n != "0")
        std::fprintf(stderr, "tarvelin-backend: %s rights of the request roles were put back as the migrations gave them\n",
                     n.c_str());
    }
    auto done = conn.exec("select name from tarvelin_meta.applied_migrations");
    if (!done) return std::unexpected("cannot read the applied migrations: " + describe(done.error()));
    std::set<std::string> applied;
    for (const auto& row : done->rows)
      if (row[0]) applied.insert(*row[0]);

    int count = 0;
    for (const char* group : {"platform", "migrations"}) {
      auto files = sql_files(sql_dir / group);
      if (!files) return std::unexpected(files.error());
      for (const auto& file : *files) {
        std::string name = std::string(group) + "/" + file.filename().string();
        if (applied.count(name)) continue;
        auto text = read_text(file);
        if (!text) return std::unexpected(text.error());
        auto sum = conn.exec("select md5($1) as m", {*text});
        if (!sum) return std::unexpected(describe(sum.error()));
        if (auto r = conn.exec("BEGIN"); !r) return std::unexpected(describe(r.error()));
        auto body = conn.exec_script(*text);
        if (!body) {
          ignore_result(conn.exec("ROLLBACK"),
                        "the migration's failure is the answer; the connection is closed after it");
          return std::unexpected("migration " + name + " failed: " + describe(body.error()));
        }
        auto rec = conn.exec("insert into tarvelin_meta.applied_migrations (name, checksum) values ($1, $2)",
                             {name, sum->get(0, "m")});
        if (!rec) {
          ignore_result(conn.exec("ROLLBACK"),
                        "the migration's failure is the answer; the connection is closed after it");
          return std::unexpected("cannot record migration " + name + ": " + describe(rec.error()));
        }
        if (auto r = conn.exec("COMMIT"); !r)
          return std::unexpected("migration " + name + " failed at commit: " + describe(r.error()));
        ++count;
      }
    }
    // What the caller puts into the database from this build's own data, under the same lock.
    if (after_migrations)
      if (auto put = after_migrations(conn); !put) return std::unexpected(put.error());
    // What the migrations (and the built-in data put above) give now is what the next start puts back.
    // (An earlier release's migrations, as the tests of upgrades run them, have nothing to keep them in.)
    auto keeps = conn.exec("select to_regprocedure('tarvelin_meta.keep_grants()') is not null as k");
    if (!keeps) return std::unexpected("cannot read the kept rights: " + describe(keeps.error()));
    if (keeps->get(0, "k").value_or("f") == "t")
      if (auto r = conn.exec("select tarvelin_meta.keep_grants()"); !r)
        return std::unexpected("cannot keep the rights: " + describe(r.error()));
    return count;
  };
  auto out = run();
  if (auto r = conn.exec(std::string("select pg_advisory_unlock(") + kLockKey + ")"); !r)
    std::fprintf(stderr, "tarvelin-backend: the migrations' lock stays until this session ends: %s\n",
                 describe(r.error()).c_str());
  return out;
}

}  // namespace tarvelin::cluster
