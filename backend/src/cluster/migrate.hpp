#pragma once
// Schema migrations: backend/sql/platform/*.sql (what the hosted service provides by itself),
// then backend/sql/migrations/*.sql (the application's schema), each in name order.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "db/pg.hpp"

namespace tarvelin::cluster {

// Work done under the migrations' lock once every file is applied (the back end's built-in data).
using AfterMigrations = std::function<std::expected<void, std::string>(db::Connection&)>;

// Applies every file not yet recorded in tarvelin_meta.applied_migrations, each in its own
// transaction, and records it there, then runs `after_migrations` (when given) under the same
// lock. Returns how many files were applied (0 when the database is up to date). Stops at the
// first failing file; the files before it stay applied.
[[nodiscard]] std::expected<int, std::string> apply_migrations(db::Connection& conn,
                                                               const std::filesystem::path& sql_dir,
                                                               const AfterMigrations& after_migrations = {});

}  // namespace tarvelin::cluster
