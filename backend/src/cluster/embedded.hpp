#pragma once
// The private PostgreSQL 15 cluster the back end runs when no connection string is given.
//
// It lives under <data-dir>/postgres (created by initdb on first start), listens on a Unix socket
// in a private folder only (no TCP), and is stopped (fast shutdown) when the back end ends; the
// server also gets a parent-death signal, so it shuts down even when the back end is killed.
// As root, PostgreSQL runs as the unprivileged `postgres` system user (it refuses root); when
// that user cannot reach the data directory (e.g. under /root), the cluster goes to
// /var/lib/tarvelin/<digest of the data directory> instead, and the back end says so.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tarvelin::cluster {

class EmbeddedCluster {
 public:
  // Creates (first start) and starts the cluster, and makes sure database "tarvelin" exists.
  [[nodiscard]] static std::expected<std::unique_ptr<EmbeddedCluster>, std::string> start(
      const std::filesystem::path& data_dir);
  // The same with the cluster in `cluster_dir` itself (a restore prepares one beside the current).
  [[nodiscard]] static std::expected<std::unique_ptr<EmbeddedCluster>, std::string> start_in(
      const std::filesystem::path& cluster_dir);
  // Where start() keeps the cluster of `data_dir`: <data-dir>/postgres, or the folder under
  // /var/lib/tarvelin when the postgres user cannot reach the data directory.
  static std::filesystem::path cluster_dir_for(const std::filesystem::path& data_dir);
  // The socket folder, and the connection string of database "tarvelin", of the cluster in `cluster_dir`.
  static std::filesystem::path socket_dir_for(const std::filesystem::path& cluster_dir);
  static std::string conninfo_for(const std::filesystem::path& cluster_dir);
  ~EmbeddedCluster();
  EmbeddedCluster(const EmbeddedCluster&) = delete;
  EmbeddedCluster& operator=(const EmbeddedCluster&) = delete;

  // libpq connection string of database "tarvelin" as the cluster's superuser.
  std::string conninfo() const;
  const std::filesystem::path& cluster_dir() const { return cluster_dir_; }
  // Fast shutdown; waits for the server to end. Safe to call twice.
  void stop();

 private:
  EmbeddedCluster() = default;
  std::filesystem::path cluster_dir_;
  std::filesystem::path socket_dir_;
  pid_t pid_ = -1;
};

// Where PostgreSQL's binaries are (initdb, postgres).
std::filesystem::path postgres_bindir();

}  // namespace tarvelin::cluster
