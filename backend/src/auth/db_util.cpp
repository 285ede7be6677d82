/*
 * Makes the open transaction run as the caller: claims go into settings, then the role is
 * switched. Both are transaction-local, so nothing of one caller stays on the connection after
 * COMMIT or ROLLBACK.
 */
#include "auth/db_util.hpp"

namespace tarvelin::auth {

std::expected<void, db::PgError> act_as(db::Connection& conn, const Caller& caller) {
  // The caller's role only selects a fixed statement and is never pasted into SQL; an unknown one
  // stops here, before any setting changes.
  const char* role_sql = nullptr;
  if (caller.role == "anon") role_sql = "SET LOCAL ROLE anon";
  else if (caller.role == "authenticated") role_sql = "SET LOCAL ROLE authenticated";
  else if (caller.role == "service_role") role_sql = "SET LOCAL ROLE service_role";
  if (!role_sql) return std::unexpected(db::PgError{"42501", "unknown request role", "", "", ""});
  std::string sub;
  if (auto it = caller.claims.find("sub"); it != caller.claims.end() && it->is_string()) sub = it->get<std::string>();
  auto set = conn.exec(
      "select set_config('request.jwt.claims', $1, true), set_config('request.jwt.claim.sub', $2, true), "
      "set_config('request.jwt.claim.role', $3, true)",
      {caller.claims.dump(), sub, caller.role});
  if (!set) return std::unexpected(set.error());
  auto role = conn.exec(role_sql);
  if (!role) return std::unexpected(role.error());
  return {};
}

}  // namespace tarvelin::auth
