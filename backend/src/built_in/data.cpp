#include "built_in/data.hpp"

#include <cstdio>

#include "auth/characters.hpp"
#include "cluster/migrate.hpp"
#include "lessons/rules.hpp"

namespace tarvelin::built_in {

std::expected<void, std::string> put_built_in_data(db::Connection& conn) {
  // The rules made from the compiled-in list of invisible characters, each time: a back end
  // built with another list makes them again and rebuilds the indexes on them.
  auto rules = auth::put_character_rules(conn);
  if (!rules) return std::unexpected("cannot make the character rules: " + rules.error());
  if (*rules)
    std::fprintf(stderr, "tarvelin-backend: the database's address rule and invoice-number key were made from "
                         "this build's list of invisible characters and dashes; the invoice-number index was rebuilt\n");
  // The lessons' subjects, statuses, lengths and day names from the compiled-in rules, likewise.
  auto lesson_rules = lessons::put_lesson_rules(conn);
  if (!lesson_rules) return std::unexpected("cannot make the lesson rules: " + lesson_rules.error());
  if (*lesson_rules)
    std::fprintf(stderr, "tarvelin-backend: the database's lesson subjects, statuses, lengths and day names were "
                         "made from this build's lesson rules\n");
  return {};
}

std::expected<int, std::string> migrate_database(db::Connection& conn, const std::filesystem::path& sql_dir) {
  return cluster::apply_migrations(conn, sql_dir, put_built_in_data);
}

}  // namespace tarvelin::built_in
