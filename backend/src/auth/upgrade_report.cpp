/*
 * Calls functions in the database's private schema that check or change accounts, and puts their
 * answers into words for the operator. The decisions are made in SQL; the code here tests that a
 * function exists, runs it and picks the sentence for each row. In report_accounts a failed check
 * becomes a log line and the next check still runs, while grant_school_admin hands its text or
 * error back to the caller.
 */
#include "auth/upgrade_report.hpp"

#include "auth/characters.hpp"

namespace tarvelin::auth {

namespace {

constexpr int kSchoolsNamed = 20;

// to_regprocedure gives null for an unknown signature instead of an error, so a database without
// the function can be asked. A query that fails also counts as not having it.
bool has_function(db::Connection& conn, const char* signature) {
  auto res = conn.exec("select to_regprocedure($1) is not null", {signature});
  return res && !res->rows.empty() && res->rows[0][0] == "t";
}

void line(std::FILE* log, const std::string& text) { std::fprintf(log, "tarvelin-backend: %s\n", text.c_str()); }

}  // namespace

void report_accounts(db::Connection& conn, std::FILE* log) {
  if (has_function(conn, "private.repair_sign_in_addresses()")) {
    auto res = conn.exec("select account::text, address, repaired, outcome from private.repair_sign_in_addresses()");
    if (!res) {
      line(log, "cannot check the sign-in addresses: " + res.error().message);
    } else {
      for (const auto& row : res->rows) {
        // The old address may hold the very character that does not show, so it goes through
        // shown_for_log before it is printed.
        std::string address = shown_for_log(row[1].value_or(""));
        std::string repaired = row[2].value_or("");
        std::string outcome = row[3].value_or("");
        if (outcome == "repaired")
          line(log, "sign-in address " + address + " carried a character that does not show; the account now signs in as " + repaired);
        else if (outcome == "taken")
          line(log, "sign-in address " + address + " (account " + row[0].value_or("") + ") not repaired: " + repaired +
                        " is another account's address; it keeps signing in as it is");
        else
          line(log, "sign-in address " + address + " (account " + row[0].value_or("") +
                        ") not repaired: no valid address comes of it; it keeps signing in as it is");
      }
    }
  }
  if (has_function(conn, "private.schools_without_admin()")) {
    auto res = conn.exec("select school::text, name from private.schools_without_admin()");
    if (!res) {
      line(log, "cannot check the schools' administrators: " + res.error().message);
    } else {
      int n = static_cast<int>(res->rows.size());
      // With 25 schools, 20 get a line of their own and the line after the loop says that 5 more
      // have no active Admin.
      for (int i = 0; i < n && i < kSchoolsNamed; ++i)
        line(log, "school \"" + shown_for_log(res->rows[i][1].value_or("")) + "\" (" + res->rows[i][0].value_or("") +
                      ") has no active Admin; give one with: tarvelin-backend --grant-admin ADDRESS");
      if (n > kSchoolsNamed) line(log, std::to_string(n - kSchoolsNamed) + " more schools have no active Admin");
    }
  }
}

std::expected<std::string, std::string> grant_school_admin(db::Connection& conn, const std::string& address) {
  if (!has_function(conn, "private.grant_school_admin(text)"))
    return std::unexpected("the database has no administrator command; start the back end once to migrate it");
  auto res = conn.exec(
      "select school::text, school_name, member_name, address, was_admin, reactivated "
      "from private.grant_school_admin($1)",
      {address});
  if (!res) return std::unexpected(res.error().message);
  // The code below reads the first row, so an empty result has to be turned into an error here.
  if (res->rows.empty()) return std::unexpected("nothing was changed");
  const auto& row = res->rows[0];
  std::string who = row[2].value_or("") + " <" + row[3].value_or("") + ">";
  std::string school = "\"" + row[1].value_or("") + "\" (" + row[0].value_or("") + ")";
  if (row[4] == "t") return who + " already is an Admin of the school " + school;
  return who + " is now an Admin of the school " + school +
         (row[5] == "t" ? "; the account, which the school had deactivated, is active again" : "");
}

}  // namespace tarvelin::auth
