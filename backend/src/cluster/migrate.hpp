#pragma once
// Schema migrations: backend/sql/platform/*.sql (what the hosted service provides by itself),
// then backend/sql/migrations/*.sql (the application's schema), each in name order.
#include <expected>
#include <filesystem>
#include <string>

#include "db/pg.hpp"

namespace tarvelin::cluster {

// Applies every file not yet recorded in tarvelin_meta.applied_migrations, each in its own
// transaction, and records it there. Returns how many files were applied (0 when the database
// is up to date). Stops at the first failing file; the files before it stay applied.
[[nodiscard]] std::expected<int, std::string> apply_migrations(db::Connection& conn,
                                                               const std::filesystem::path& sql_dir);

}  // namespace tarvelin::cluster
