#pragma once
// Errors of the data interface, in the shape the official client passes through as `error`:
// {"code","message","details","hint"}, with the hosted service's HTTP statuses.
#include <optional>
#include <string>
#include <string_view>

#include "http/types.hpp"

namespace tarvelin::db {
struct PgError;
}

namespace tarvelin::rest {

struct ApiError {
  int status = 400;
  std::string code;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> hint;
};

// A query string the grammar does not accept (PGRST100).
ApiError parse_error(std::string message, std::optional<std::string> details = std::nullopt);

// HTTP status for a PostgreSQL SQLSTATE. 42501 is 401 for an anonymous caller, else 403.
int status_for_sqlstate(std::string_view sqlstate, bool anonymous);

ApiError from_pg(const db::PgError& error, bool anonymous);

// JSON body and headers; HEAD answers carry no body.
http::Response error_response(const ApiError& error, bool head = false);

}  // namespace tarvelin::rest
