#pragma once
// What the data interface knows of the database: the tables, views and functions of the exposed
// schemas, their columns, keys and foreign keys. Read once from pg_catalog and cached; every
// identifier of a request is checked against it before any SQL is written.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::db {
class Connection;
struct PgError;
}

namespace tarvelin::rest {

struct Column {
  std::string name;
  std::string type;  // format_type(), e.g. "uuid", "text[]"
  bool nullable = true;
  bool has_default = false;
};

struct ForeignKey {
  std::string name;
  std::string schema, table;
  std::vector<std::string> columns;
  std::string ref_schema, ref_table;
  std::vector<std::string> ref_columns;
};

struct Table {
  std::string schema, name;
  bool is_view = false;
  std::vector<Column> columns;
  std::vector<std::string> primary_key;
  std::vector<std::vector<std::string>> unique_keys;  // primary key included

  const Column* column(std::string_view n) const;
  // True when `cols` (in any order) cover a primary or unique key.
  bool is_unique(const std::vector<std::string>& cols) const;
};

struct FunctionArg {
  std::string name;  // may be empty (unnamed parameter)
  std::string type;
  bool is_array = false;
  bool is_json = false;
  bool has_default = false;
};

struct Function {
  std::string schema, name;
  std::vector<FunctionArg> args;  // input parameters only, in order
  bool returns_set = false;
  bool returns_void = false;
  bool returns_composite = false;  // a row type or OUT/TABLE columns
  std::optional<std::pair<std::string, std::string>> returns_table;  // SETOF <table>
};

// A relationship from a parent table to an embedded one.
struct Relationship {
  const ForeignKey* fk = nullptr;
  bool to_one = false;    // many-to-one or one-to-one: embeds as an object
  bool fk_on_parent = false;  // the foreign key columns are the parent's
};

struct Catalogue {
  std::map<std::pair<std::string, std::string>, Table> tables;
  std::vector<ForeignKey> foreign_keys;
  std::multimap<std::pair<std::string, std::string>, Function> functions;

  const Table* table(const std::string& schema, const std::string& name) const;
  // Relationships from `parent` to the table `target` (same schema), filtered by `hint` (a
  // foreign-key name or one of its columns) when given.
  std::vector<Relationship> relationships(const Table& parent, const std::string& target, const std::string& hint) const;
};

[[nodiscard]] std::expected<Catalogue, db::PgError> load_catalogue(db::Connection& conn,
                                                                   const std::vector<std::string>& schemas);

}  // namespace tarvelin::rest
