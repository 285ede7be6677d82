/*
 * Serves an instructor's lessons as an iCalendar file in two ways, to anyone holding a secret
 * token and to signed-in members of the school, and lets an Admin replace the token. `handle`
 * routes a request to `serve_feed`, `serve_export` or `renew_token`. Both reads settle on an
 * instructor and a school, load them through `instructor_calendar` and answer through
 * `calendar_response`, which sends a 304 when the caller's tag still fits. Renewal stores only the
 * hash of a new token, and the feed later finds its row by hashing the token in the address the
 * same way. Nothing is kept in memory between requests: the state they share is in the database.
 */
#include "calendar/feed.hpp"

#include <sodium.h>

#include <cctype>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/member.hpp"
#include "calendar/ical.hpp"
#include "http/util.hpp"
#include "lessons/rules.hpp"
#include "settings.hpp"

namespace tarvelin::calendar {

namespace {

constexpr std::size_t kTokenBytes = 32;
// 32 octets are 256 bits; at 6 bits a character that is 42 full characters and one holding the
// last 4 bits. It must agree with what `new_feed_token` makes, since `is_token` refuses every
// other length.
constexpr std::size_t kTokenChars = 43;  // base64url of 32 octets, no padding

// The lessons of a teacher (one row each) and the teacher's group theory sessions (one row for the
// session, however many students it holds), from four weeks back on, in one read.
constexpr const char* kEventsSql = R"SQL(
select e.uid, e.seq, e.cancelled,
       to_char(private.school_time(e.starts_at), 'YYYYMMDD"T"HH24MISS'),
       to_char(private.school_time(e.ends_at), 'YYYYMMDD"T"HH24MISS'),
       to_char(e.modified at time zone 'UTC', 'YYYYMMDD"T"HH24MISS"Z"'),
       e.lesson_type, e.subject, e.student, e.phone, e.vehicle, e.group_name, e.present,
       -- A wall-clock time the instant shares with the instant an hour before or after (the hour
       -- the clocks go back) names two instants: such an event is written in UTC.
       case when private.school_time(e.starts_at - interval '1 hour') = private.school_time(e.starts_at)
              or private.school_time(e.starts_at + interval '1 hour') = private.school_time(e.starts_at)
              or private.school_time(e.ends_at - interval '1 hour') = private.school_time(e.ends_at)
              or private.school_time(e.ends_at + interval '1 hour') = private.school_time(e.ends_at)
            then to_char(e.starts_at at time zone 'UTC', 'YYYYMMDD"T"HH24MISS"Z"') || ' ' ||
                 to_char(e.ends_at at time zone 'UTC', 'YYYYMMDD"T"HH24MISS"Z"')
       end
  from (select x.*, x.starts_at + x.duration_hours::float8 * interval '1 hour' as ends_at from (
    select l.id::text || '@tarvelin' as uid, l.calendar_sequence as seq,
           (l.status = 'cancelled' or l.deleted_at is not null) as cancelled,
           l.starts_at, l.duration_hours, coalesce(l.updated_at, l.created_at) as modified,
           l.lesson_type, l.subject,
           nullif(concat_ws(' ', nullif(btrim(s.last_name), ''), nullif(btrim(s.first_name), '')), '') as student,
           nullif(btrim(s.phone), '') as phone,
           case when v.id is not null then
             v.registration_number || coalesce(' (' || nullif(concat_ws(' ', nullif(btrim(v.make), ''),
                                                                      nullif(btrim(v.model), '')), '') || ')', '')
           end as vehicle,
           null::text as group_name, null::bigint as present, l.id
      from public.lessons l
      left join public.students s on s.id = l.student_id and s.school_id = l.school_id
      left join public.vehicles v on v.id = l.vehicle_id and v.school_id = l.school_id
     where l.teacher_id = $1::uuid and l.school_id = $2::uuid and l.session_id is null
       and l.starts_at >= now() - interval '28 days'
    union all
    select ls.id::text || '@tarvelin', ls.calendar_sequence + coalesce(p.revisions, 0),
           (ls.status = 'cancelled' or ls.deleted_at is not null),
           ls.starts_at, ls.duration_hours, greatest(ls.updated_at, p.modified), 'theory', ls.subject,
           null, null, null, g.name, coalesce(p.present, 0), ls.id
      from public.lesson_sessions ls
      left join public.groups g on g.id = ls.group_id and g.school_id = ls.school_id
      -- A student's lesson of the session marked absent changes the session's event too: its
      -- revision counts every revision of its lessons (which only rise, and are never removed).
      left join lateral (
        select sum(x.calendar_sequence + 1) as revisions, max(coalesce(x.updated_at, x.created_at)) as modified,
               count(*) filter (where x.deleted_at is null and x.status in ('planned', 'held')) as present
          from public.lessons x
         where x.session_id = ls.id) p on true
     where ls.teacher_id = $1::uuid and ls.school_id = $2::uuid
       and ls.starts_at >= now() - interval '28 days'
  ) x) e
 order by e.starts_at, e.id
)SQL";

// Reads the columns of kEventsSql by position, so a column added or moved there has to be followed
// here. A null column becomes empty text, and the empty parts are then left out of the summary and
// the description.
Event event_of(const std::vector<db::Value>& row) {
  auto at = [&](std::size_t i) -> std::string { return row[i].value_or(""); };
  Event e;
  e.uid = at(0);
  // `std::stoi` throws on empty text, so the query has to give a whole number in this column.
  e.sequence = std::stoi(at(1));
  e.cancelled = at(2) == "t";
  e.starts_local = at(3);
  e.ends_local = at(4);
  e.modified_utc = at(5);
  std::string type = at(6), subject = lessons::subject_label(at(7)), student = at(8), phone = at(9), vehicle = at(10);
  std::string group = at(11);
  // Only the null tells a lesson from a session: the query gives null for a lesson and a count for
  // a session, with 0 where no student is present. Testing the count's value instead would turn an
  // empty session into a lesson.
  bool session = row[12].has_value();
  std::string what = type == "practical" ? "Lecție practică"
                     : subject.empty()   ? "Teorie"
                                         : "Teorie (" + subject + ")";
  // A session is headed by its group and a lesson by its student. A practical lesson without a
  // student is just "Lecție practică", with no colon after it.
  std::string who = session ? group : student;
  e.summary = who.empty() ? what : what + ": " + who;
  std::vector<std::string> lines;
  if (session) {
    if (!group.empty()) lines.push_back("Grupa: " + group);
    if (!subject.empty()) lines.push_back("Materie: " + subject);
    lines.push_back("Cursanți prezenți: " + at(12));
  } else {
    if (!student.empty()) lines.push_back("Cursant: " + student);
    if (!phone.empty()) lines.push_back("Telefon: " + phone);
    if (!vehicle.empty()) lines.push_back("Autovehicul: " + vehicle);
    if (type == "theory" && !subject.empty()) lines.push_back("Materie: " + subject);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) e.description += (i ? "\n" : "") + lines[i];
  // Set only where the wall-clock time is ambiguous, as start and end joined by one blank. From
  // "20251026T003000Z 20251026T013000Z" the gap is at 16, so the start is the first 16 characters
  // and the end begins at 17. Otherwise the column is null, both UTC fields stay empty and the
  // writer uses the local times.
  if (std::string utc = at(13); utc.size() > 1) {
    auto gap = utc.find(' ');
    e.starts_utc = utc.substr(0, gap);
    e.ends_utc = utc.substr(gap + 1);
  }
  return e;
}

// Checks the shape only, so that a malformed address is answered before a database connection is
// taken. The cast to unsigned char is needed because `std::isalnum` is undefined for negative
// values, which a plain char may hold.
bool is_token(std::string_view s) {
  if (s.size() != kTokenChars) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

http::Response refuse(int status, std::string message) {
  return http::json_response(status, {{"error", std::move(message)}});
}

http::Response server_error() { return refuse(500, "Eroare internă a serverului. Vă rugăm să încercați din nou."); }

// The calendar as a file, or 304 when the caller holds what it says already.
http::Response calendar_response(const http::Request& request, const Calendar& calendar) {
  // Computed before the answer is chosen, so the 304 and the 200 carry the same ETag and
  // Cache-Control.
  std::string tag = calendar_tag(calendar.name, calendar.events);
  http::Response r;
  // A phone keeps the file and asks again with its tag; nothing between keeps it for others.
  r.headers.emplace("Cache-Control", "private, no-cache");
  // Weak, because two files with the same tag can still differ in their DTSTAMP octets.
  r.headers.emplace("ETag", "W/\"" + tag + "\"");
  bool held = false;
  // The header may come more than once; the search stops at the first value that names the tag.
  for (auto [at, end] = request.headers.equal_range("If-None-Match"); at != end && !held; ++at)
    held = none_match_names(at->second, tag);
  if (held) {
    r.status = 304;
    return r;
  }
  r.status = 200;
  r.headers.emplace("Content-Type", "text/calendar; charset=utf-8");
  // HEAD gets the status and headers of a GET, without the body.
  if (request.method != "HEAD") r.body = write_calendar(calendar.name, calendar.events, calendar.made_utc);
  return r;
}

// The caller's own live users row in a school: its id, school and role name; nothing for a caller
// without one.
struct Member {
  std::string user_id, school_id, role;
};
// Has three outcomes the callers must keep apart: an error is a finished refusal to send as it is,
// an empty value is a caller with no users row or a row without a school, and a Member is ready to
// use. The callers turn the empty value into their own 403.
[[nodiscard]] std::expected<std::optional<Member>, http::Response> school_member_of(const http::Request& request,
                                                                             db::Connection& conn,
                                                                             const auth::AuthSettings& settings) {
  auto member = auth::member_of(request, conn, settings);
  if (!member) return std::unexpected(auth::refusal(member.error()));
  if (!*member || !(*member)->school_id) return std::optional<Member>();
  return std::optional<Member>(Member{(*member)->user_id, *(*member)->school_id, (*member)->role});
}

// A malformed token, an unknown one and one whose instructor is deleted all get the same bare 404,
// so the answer does not tell them apart. A failed connection or query is a 500 instead. The
// school comes from the feed's row, never from the request.
http::Response serve_feed(const http::Request& request, std::string_view token, db::Pool& pool) {
  if (!is_token(token)) return http::empty_response(404);
  auto conn = pool.acquire();
  if (!conn) return server_error();
  // Looked up by the hash: the token itself is never compared, stored or logged.
  auto feed = (*conn)->exec(
      "select f.instructor_id::text, f.school_id::text from private.instructor_calendar_feeds f "
      "join public.instructors i on i.id = f.instructor_id and i.school_id = f.school_id and i.deleted_at is null "
      "where f.token_sha256 = $1",
      {token_hash(token)});
  if (!feed) return server_error();
  if (feed->rows.empty()) return http::empty_response(404);
  auto calendar = instructor_calendar(**conn, *feed->rows[0][0], *feed->rows[0][1]);
  if (!calendar) return server_error();
  // The instructor is looked up again inside `instructor_calendar`, by a separate query, and may
  // have been deleted since the first one.
  if (!*calendar) return http::empty_response(404);
  return calendar_response(request, **calendar);
}

// The instructor's id comes from the address but the school from the caller's own row, so an
// instructor of another school is not found and answers 404.
http::Response serve_export(const http::Request& request, const std::string& instructor_id, db::Pool& pool,
                            const auth::AuthSettings& settings) {
  auto conn = pool.acquire();
  if (!conn) return server_error();
  auto member = school_member_of(request, **conn, settings);
  if (!member) return member.error();
  if (!*member) return refuse(403, "Contul dumneavoastră nu are acces la această școală.");
  auto calendar = instructor_calendar(**conn, instructor_id, (*member)->school_id);
  if (!calendar) return server_error();
  if (!*calendar) return refuse(404, "Instructorul nu a fost găsit.");
  http::Response r = calendar_response(request, **calendar);
  // The name can stand between quotes without escaping, because `export_file_name` gives only
  // ASCII letters, digits, underscores, hyphens and the extension.
  r.headers.emplace("Content-Disposition", "attachment; filename=\"" + (*calendar)->file_name + "\"");
  return r;
}

// The insert takes its row from a select on live instructors, so an unknown instructor inserts
// nothing, `returning` gives no row and the answer is 404. An instructor who already has a feed
// keeps the one row, with its hash overwritten: from then on the old token's hash matches nothing
// and its address answers 404.
http::Response renew_token(const http::Request& request, const std::string& instructor_id, db::Pool& pool,
                           const auth::AuthSettings& settings, std::string_view public_url) {
  auto conn = pool.acquire();
  if (!conn) return server_error();
  auto member = school_member_of(request, **conn, settings);
  if (!member) return member.error();
  if (!*member || (*member)->role != "Admin")
    return refuse(403, "Doar administratorul școlii poate reînnoi adresa calendarului.");
  // The clear token lives only in this call and its answer. Only the hash is saved, so a lost
  // token cannot be read back, only renewed.
  std::string token = new_feed_token();
  // The instructor is looked for in the caller's own school only: another school's instructor is
  // as unknown as one that does not exist.
  auto saved = (*conn)->exec(
      "insert into private.instructor_calendar_feeds (instructor_id, school_id, token_sha256, created_by) "
      "select i.id, i.school_id, $3, $4::uuid from public.instructors i "
      "where i.id = $1::uuid and i.school_id = $2::uuid and i.deleted_at is null "
      "on conflict (instructor_id) do update set token_sha256 = excluded.token_sha256, "
      "created_by = excluded.created_by, created_at = now() "
      "returning 1",
      {instructor_id, (*member)->school_id, token_hash(token), (*member)->user_id});
  if (!saved) return server_error();
  if (saved->rows.empty()) return refuse(404, "Instructorul nu a fost găsit.");
  // Has to keep the form that `handle` takes apart again: a slash, the token and ".ics".
  std::string path = "/calendar/v1/" + token + ".ics";
  nlohmann::json answer = {{"token", token}, {"path", path}};
  // Only an address a phone can reach is offered; the interface says why where there is none.
  std::string base(public_url);
  while (base.ends_with('/')) base.pop_back();
  // The closing slashes of the base are gone by now and the path brings its own, so the join has
  // exactly one. "path" is answered in either case.
  if (!base.empty() && !is_loopback_host(url_host(base))) answer["url"] = base + path;
  http::Response r = http::json_response(200, answer);
  // The answer holds the secret itself, so no cache may keep a copy.
  r.headers.emplace("Cache-Control", "no-store");
  return r;
}

}  // namespace

// Makes two reads: the first proves that the school has this live instructor and brings the name
// and the clock, the second brings the events. An empty result means no such instructor, while an
// instructor without lessons gives a Calendar with no events. The ids are cast to uuid in the SQL,
// so a malformed one comes back as a database error.
std::expected<std::optional<Calendar>, db::PgError> instructor_calendar(db::Connection& conn,
                                                                       const std::string& instructor_id,
                                                                       const std::string& school_id) {
  auto who = conn.exec(
      "select last_name, first_name, to_char(clock_timestamp() at time zone 'UTC', 'YYYYMMDD\"T\"HH24MISS\"Z\"') "
      "from public.instructors "
      "where id = $1::uuid and school_id = $2::uuid and deleted_at is null",
      {instructor_id, school_id});
  if (!who) return std::unexpected(who.error());
  if (who->rows.empty()) return std::optional<Calendar>();
  std::string last = who->rows[0][0].value_or(""), first = who->rows[0][1].value_or("");
  auto rows = conn.exec(kEventsSql, {instructor_id, school_id});
  if (!rows) return std::unexpected(rows.error());
  Calendar calendar;
  // The database's clock, read before the events, so the stamp is not later than the data it
  // describes.
  calendar.made_utc = who->rows[0][2].value_or("");
  calendar.events.reserve(rows->rows.size());
  for (const auto& row : rows->rows) calendar.events.push_back(event_of(row));
  calendar.file_name = export_file_name(last, first);
  calendar.name = "Programări " + last + (first.empty() ? "" : " " + first);
  return std::optional<Calendar>(std::move(calendar));
}

// Walks the list one tag at a time. With `W/"abc", "def"` and the tag def, it drops W/, compares
// abc, removes it with its quotes, skips the comma and blank, then matches def. A comma inside
// quotes does not split a tag, since each one is read up to its closing quote. An empty value
// matches nothing, and malformed text ends the search with false, so the caller gets the whole
// file.
bool none_match_names(std::string_view value, std::string_view tag) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty()) {
    while (!value.empty() && (blank(value.front()) || value.front() == ',')) value.remove_prefix(1);
    if (value.empty()) break;
    if (value.front() == '*') return true;
    if (value.starts_with("W/")) value.remove_prefix(2);
    if (value.empty() || value.front() != '"') return false;  // not a list of tags: matches nothing
    auto close = value.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (value.substr(1, close - 1) == tag) return true;
    value.remove_prefix(close + 1);
  }
  return false;
}

std::string new_feed_token() {
  // `sodium_init` answers 1 when the library is already started, so only a negative value is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  unsigned char bytes[kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  // The ENCODED_LEN macro counts the closing zero as well: 44 octets for 43 characters.
  char text[sodium_base64_ENCODED_LEN(kTokenBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(bytes, sizeof bytes);
  return std::string(text);
}

// Used both to save a token and to look one up, so the two must stay the same function. There is
// no salt because the row is found by equality: the same token has to give the same hash each
// time.
std::string token_hash(std::string_view token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  // Two hex digits for each of the 32 octets and the closing zero: 65.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

// The instructors' addresses are tried first and never fall through to the token route. They
// answer errors as JSON with a message, while every other refused address gets a bare 404,
// including a token address asked for with POST.
http::Response handle(const http::Request& request, std::string_view path, db::Pool& pool,
                      const auth::AuthSettings& settings, std::string_view public_url) {
  constexpr std::string_view kInstructors = "/instructors/";
  constexpr std::string_view kIcs = ".ics";
  constexpr std::string_view kTokenSuffix = "/token";
  bool read = request.method == "GET" || request.method == "HEAD";
  if (path.starts_with(kInstructors)) {
    std::string_view rest = path.substr(kInstructors.size());
    // `ends_with` is tested before the subtraction, which would wrap round on a shorter text. The
    // id is checked to be a UUID here, before it reaches the `::uuid` casts in the SQL.
    if (rest.ends_with(kIcs) && http::is_uuid(rest.substr(0, rest.size() - kIcs.size()))) {
      if (!read) return refuse(405, "Metodă nepermisă.");
      return serve_export(request, std::string(rest.substr(0, rest.size() - kIcs.size())), pool, settings);
    }
    if (rest.ends_with(kTokenSuffix) && http::is_uuid(rest.substr(0, rest.size() - kTokenSuffix.size()))) {
      if (request.method != "POST") return refuse(405, "Metodă nepermisă.");
      return renew_token(request, std::string(rest.substr(0, rest.size() - kTokenSuffix.size())), pool, settings,
                         public_url);
    }
    return refuse(404, "Adresa cerută nu există.");
  }
  // A path that starts with a slash and ends in ".ics" has at least 5 characters, so the length
  // cannot go below 0. "/.ics" gives an empty token, which `is_token` refuses.
  if (read && path.size() > 1 && path.front() == '/' && path.ends_with(kIcs))
    return serve_feed(request, path.substr(1, path.size() - 1 - kIcs.size()), pool);
  return http::empty_response(404);
}

}  // namespace tarvelin::calendar
