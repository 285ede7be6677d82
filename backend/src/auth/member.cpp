/*
 * Turns a request's access token into the caller's live row in public.users, by matching the
 * token's sub claim against auth_id, and maps each way this can fail to an HTTP status with a
 * Romanian message.
 */
#include "auth/member.hpp"

#include "http/util.hpp"

namespace tarvelin::auth {

std::expected<std::optional<Member>, MemberProblem> member_of(const http::Request& request, db::Connection& conn,
                                                              const AuthSettings& settings) {
  auto caller = identify(request, settings);
  if (!caller) return std::unexpected(MemberProblem::NoSession);
  auto sub = caller->claims.find("sub");
  std::string auth_id = sub != caller->claims.end() && sub->is_string() ? sub->get<std::string>() : "";
  // The uuid test comes before the query because PostgreSQL raises an error when $1::uuid gets
  // malformed text, and that would be reported as Database instead of NotSignedIn.
  if (caller->role != "authenticated" || !http::is_uuid(auth_id)) return std::unexpected(MemberProblem::NotSignedIn);
  auto who = conn.exec(
      "select u.id::text, u.school_id::text, coalesce(r.name, '') from public.users u "
      "left join public.roles r on r.id = u.role_id "
      "where u.auth_id = $1::uuid and u.deleted_at is null",
      {auth_id});
  if (!who) return std::unexpected(MemberProblem::Database);
  // An account without a live row is a success holding an empty optional, so callers have to test
  // both layers.
  if (who->rows.empty()) return std::optional<Member>();
  return std::optional<Member>(Member{*who->rows[0][0], who->rows[0][1], who->rows[0][2].value_or("")});
}

http::Response refusal(MemberProblem problem) {
  auto answer = [](int status, const char* message) { return http::json_response(status, {{"error", message}}); };
  switch (problem) {
    case MemberProblem::NoSession: return answer(401, "Sesiune invalidă sau expirată. Autentificați-vă din nou.");
    case MemberProblem::NotSignedIn: return answer(401, "Trebuie să fiți autentificat.");
    case MemberProblem::Database: break;
  }
  // Database leaves the switch to end here, which also gives the function an answer for a value
  // outside the enum.
  return answer(500, "Eroare internă a serverului. Vă rugăm să încercați din nou.");
}

}  // namespace tarvelin::auth
