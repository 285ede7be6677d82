#pragma once
// The instructors' calendar over HTTP, under /calendar/v1:
//   GET  /<token>.ics                  the subscribed calendar: no sign-in, the token is the secret;
//                                      an unknown or renewed token answers a bare 404
//   GET  /instructors/<id>.ics         the same calendar for the school's signed-in staff (export)
//   POST /instructors/<id>/token       a new private address (the school's Admin only): the token
//                                      is answered once and only its SHA-256 is kept; the old
//                                      address stops answering
// Every read is held to one school: the token's, or the caller's own live users row's.
#include <optional>
#include <string>
#include <string_view>

#include "auth/caller.hpp"
#include "db/pg.hpp"
#include "http/types.hpp"

namespace tarvelin::calendar {

// The calendar of one instructor of one school (lessons from four weeks back on), or nothing when
// the school has no such instructor. `file_name` receives the export's file name.
std::expected<std::optional<std::string>, db::PgError> instructor_calendar(db::Connection& conn,
                                                                          const std::string& instructor_id,
                                                                          const std::string& school_id,
                                                                          std::string* file_name = nullptr);

// A new feed token: 32 random octets (libsodium), URL-safe base64 without padding (43 characters).
std::string new_feed_token();
// The lower-case hex SHA-256 of a token, as it is kept.
std::string token_hash(std::string_view token);

http::Response handle(const http::Request& request, std::string_view path, db::Pool& pool,
                      const auth::AuthSettings& settings);

}  // namespace tarvelin::calendar
