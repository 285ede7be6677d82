#pragma once
// From a parsed query and the catalogue to one parameterised SQL statement.
//
// Identifiers reach the SQL text only after they were found in the catalogue (or, for the
// columns of a function's result, only double-quoted); every value is a bound parameter.
// Embedding uses LATERAL subqueries: a to-one relationship becomes row_to_json of at most one
// row (an object or null), a to-many one json_agg of the rows (an array, [] when empty).
//
// Statements with a body answer one row: total (bigint or NULL), body (JSON text), page (bigint).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/pg.hpp"
#include "rest/catalogue.hpp"
#include "rest/error.hpp"
#include "rest/query.hpp"

namespace tarvelin::rest {

struct Statement {
  std::string sql;
  db::Params params;
  // Rows: body is a JSON array; Object and Scalar: body is the answer itself; None: no body
  // (writes with return=minimal, void functions): the affected count comes from the command.
  enum class Shape { Rows, Object, Scalar, None } shape = Shape::Rows;

  // How the values of the request were converted to their fields' types, so that a value that
  // could not be (text for a number, a number out of range, a date that cannot be read) is found
  // again and named: for a write, the table's row type and the body's columns it took; for a
  // call, one SELECT per argument given, converting that argument alone ($1).
  std::string input_row_type;
  std::vector<std::string> input_columns;
  struct Argument {
    std::string name;
    std::string type;
    std::string sql;
    db::Params params;
  };
  std::vector<Argument> input_arguments;
};

std::string quote_ident(std::string_view name);

struct ReadOptions {
  bool count = false;
  std::optional<long long> max_rows;
  std::optional<RangeHeader> range;
};

[[nodiscard]] std::expected<Statement, ApiError> plan_read(const Catalogue& cat, const Table& table, const Query& q,
                                                           const ReadOptions& options);

// body: the parsed request body; raw_body: its text, bound as it came.
[[nodiscard]] std::expected<Statement, ApiError> plan_insert(const Catalogue& cat, const Table& table, const Query& q,
                                                             const nlohmann::json& body, std::string_view raw_body,
                                                             bool representation);
[[nodiscard]] std::expected<Statement, ApiError> plan_update(const Catalogue& cat, const Table& table, const Query& q,
                                                             const nlohmann::json& body, std::string_view raw_body,
                                                             bool representation);
[[nodiscard]] std::expected<Statement, ApiError> plan_delete(const Catalogue& cat, const Table& table, const Query& q,
                                                             bool representation);

// The function of that name whose parameters fit the given argument names (PGRST202 if none).
[[nodiscard]] std::expected<const Function*, ApiError> resolve_function(const Catalogue& cat, const std::string& schema,
                                                                        const std::string& name,
                                                                        const std::vector<std::string>& arg_names,
                                                                        bool body_is_object);

// args: a JSON object of named arguments (GET arguments arrive as strings); a function with a
// single unnamed json/jsonb parameter receives the whole object.
[[nodiscard]] std::expected<Statement, ApiError> plan_rpc(const Catalogue& cat, const Function& fn,
                                                          const nlohmann::json& args, const Query& q,
                                                          const ReadOptions& options);

}  // namespace tarvelin::rest
