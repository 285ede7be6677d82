#pragma once
// What an earlier version let in that today's rules would lock out, mended or named at start-up,
// and the operator's command that gives a school's member the Admin role.
#include <cstdio>
#include <expected>
#include <string>

#include "db/pg.hpp"

namespace tarvelin::auth {

// Repairs sign-in addresses that carry a character that does not show (where the repaired one is
// free) and writes to `log` one line per address repaired or left as it is, and one per school
// with no active Admin. A database older than these checks is left alone.
void report_accounts(db::Connection& conn, std::FILE* log);

// Gives the member who signs in with `address` the Admin role of their school (and makes the
// account active again where the school had deactivated it). Answers what was done, in a line
// for the operator, or why it could not be done.
[[nodiscard]] std::expected<std::string, std::string> grant_school_admin(db::Connection& conn,
                                                                         const std::string& address);

}  // namespace tarvelin::auth
