#pragma once
// The server function "create-school-user": a school's administrator (or the super
// administrator) adds an account to that school: the auth user and its users row, in one
// transaction. The school in the body is checked against the caller's own live users row,
// never taken on trust. Refusals answer {"error": "<Romanian text for the user>"}.
#include "auth/service.hpp"
#include "db/pg.hpp"
#include "http/types.hpp"

namespace tarvelin::functions {

http::Response create_school_user(const http::Request& request, db::Pool& pool, auth::AuthService& auth_service);

}  // namespace tarvelin::functions
