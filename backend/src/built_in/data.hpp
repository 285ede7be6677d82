#pragma once
// The back end's built-in data put into the database at every start, after the migrations: the
// rules made from config/invisible-characters.json and config/lesson-rules.json, which the SQL
// checks read. A back end built with other files makes them again.
#include <expected>
#include <filesystem>
#include <string>

#include "db/pg.hpp"

namespace tarvelin::built_in {

// Puts the character rules and the lesson rules, saying on standard error what was made anew.
[[nodiscard]] std::expected<void, std::string> put_built_in_data(db::Connection& conn);

// The migrations of `sql_dir`, then the built-in data, under the migrations' lock: what every
// start, restore and test database does. Returns how many migration files were applied.
[[nodiscard]] std::expected<int, std::string> migrate_database(db::Connection& conn,
                                                               const std::filesystem::path& sql_dir);

}  // namespace tarvelin::built_in
