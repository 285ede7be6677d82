#pragma once
// The signed-in caller's own live users row, as the back end's own services (e-Factura, the
// calendar address) find it from the request's access token.
#include <expected>
#include <optional>
#include <string>

#include "auth/caller.hpp"
#include "db/pg.hpp"
#include "http/types.hpp"

namespace tarvelin::auth {

struct Member {
  std::string user_id;
  std::optional<std::string> school_id;  // none for an account of no school (a super administrator)
  std::string role;                      // the role's name, empty without one
};

enum class MemberProblem {
  NoSession,    // no valid access token
  NotSignedIn,  // a valid token, but not a signed-in account's
  Database,     // the database did not answer
};

// The caller's live users row; nothing when the account has none.
[[nodiscard]] std::expected<std::optional<Member>, MemberProblem> member_of(const http::Request& request,
                                                                            db::Connection& conn,
                                                                            const AuthSettings& settings);

// What the back end's own services answer for each problem (their {"error": …} form).
[[nodiscard]] http::Response refusal(MemberProblem problem);

}  // namespace tarvelin::auth
