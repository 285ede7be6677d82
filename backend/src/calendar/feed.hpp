#pragma once
// The instructors' calendar over HTTP, under /calendar/v1:
//   GET  /<token>.ics                  the subscribed calendar: no sign-in, the token is the secret;
//                                      an unknown or renewed token answers a bare 404
//   GET  /instructors/<id>.ics         the same calendar for the school's signed-in staff (export)
//   POST /instructors/<id>/token       a new private address (the school's Admin only): the token
//                                      is answered once and only its SHA-256 is kept; the old
//                                      address stops answering. The whole address ("url") is
//                                      answered only where the back end has a public address
//                                      that is not loopback: a phone reaches no other.
// Both reads carry a weak ETag of what the calendar says (its DTSTAMP, the time the file is
// made, left out) and answer 304 to an If-None-Match naming it.
// Every read is held to one school: the token's, or the caller's own live users row's.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/caller.hpp"
#include "calendar/ical.hpp"
#include "db/pg.hpp"
#include "http/types.hpp"

namespace tarvelin::calendar {

// The calendar of one instructor of one school (lessons from four weeks back on), before it is
// written: its name, its events, the export's file name and when it was read (the file's DTSTAMP).
struct Calendar {
  std::string name;
  std::vector<Event> events;
  std::string file_name;
  std::string made_utc;
};
// Nothing when the school has no such instructor.
[[nodiscard]] std::expected<std::optional<Calendar>, db::PgError> instructor_calendar(db::Connection& conn,
                                                                                      const std::string& instructor_id,
                                                                                      const std::string& school_id);

// Whether an If-None-Match value ("*", or a list of entity tags, weak or strong) names `tag` (the
// tag's opaque part, without quotes), compared as weak tags are.
bool none_match_names(std::string_view if_none_match, std::string_view tag);

// A new feed token: 32 random octets (libsodium), URL-safe base64 without padding (43 characters).
std::string new_feed_token();
// The lower-case hex SHA-256 of a token, as it is kept.
std::string token_hash(std::string_view token);

// `public_url`: the back end's public address (backendPublicUrl), or "" where it has none.
http::Response handle(const http::Request& request, std::string_view path, db::Pool& pool,
                      const auth::AuthSettings& settings, std::string_view public_url);

}  // namespace tarvelin::calendar
