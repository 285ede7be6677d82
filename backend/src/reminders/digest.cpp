/*
 * Turns a school's reminder list into a Romanian e-mail, as plain text and HTML, and sends it to
 * the school's office staff at most once a day. A background thread calls run_digest, which works
 * out the school day and hands the schools with notifications on to digest_school one after
 * another. digest_school takes a lock, reads the list, has compose_digest word it through line_of,
 * then mails the recipients and records the outcome. Progress lives in the database row of that
 * school and day rather than in memory, so a later run or another process continues from it.
 * Errors travel back as values, and one school's error does not stop the next.
 */
#include "reminders/digest.hpp"

#include "efactura/digest_items.hpp"
#include "http/util.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

#include "auth/password.hpp"
#include "common/ignore.hpp"
#include "common/loop_thread.hpp"
#include "common/money.hpp"
#include "common/text.hpp"
#include "common/sha256.hpp"

namespace tarvelin::reminders {

using common::html_escape;

namespace {

using nlohmann::json;

void log_line(const std::string& message) { std::fprintf(stderr, "tarvelin-backend: reminders: %s\n", message.c_str()); }

// "1 zi", "5 zile", "20 de zile", "101 zile": Romanian puts "de" after numbers ending in 00 or 20..99.
std::string counted(long long n, const char* one, const char* many) {
  // The sign is dropped because callers put past or future into their own words: -3 gives "3 zile"
  // after "expirat de".
  long long a = n < 0 ? -n : n;
  if (a == 1) return std::string("1 ") + one;
  long long tail = a % 100;
  // Zero needs its own test, since 0 % 100 is 0 and would otherwise read "0 de zile". 119 has tail
  // 19 and gives "119 zile"; 120 has tail 20 and gives "120 de zile".
  bool de = a != 0 && (tail == 0 || tail >= 20);
  return std::to_string(a) + (de ? " de " : " ") + many;
}

std::string days_word(long long n) { return counted(n, "zi", "zile"); }

// Kinds whose date is an expiry and which share the "expirat"/"expiră" wording in line_of. The
// papers worded by training_line are absent because line_of returns before it gets here.
bool is_paper(const std::string& kind) {
  return kind == "medical_certificate" || kind == "instructor_license" || kind == "vehicle_itp" ||
         kind == "vehicle_rca" || kind == "vehicle_vignette";
}

// Null, numbers and other types become an empty string, where a plain get<std::string>() would
// throw. Callers rely on this to treat a null field like a missing one.
std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// yyyy-mm-dd -> dd.mm.yyyy; anything else unchanged.
std::string date_ro(const std::string& iso) {
  // Only the length and the two dashes are checked, and whatever follows the tenth character is
  // dropped. An empty string comes back empty, which callers use to tell that there is no date.
  if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return iso;
  return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
}

// 1234.5 or "1234.50" -> "1.234,50 RON" (an amount that cannot be read shows as 0,00)
std::string money(const json& v) {
  // A value that is neither number nor string gives nullopt, so it ends in the same zero fallback
  // as text that does not parse.
  const std::optional<std::int64_t> bani = v.is_number()   ? common::money::bani_from_number(v.get<double>())
                                           : v.is_string() ? common::money::parse_bani(v.get_ref<const std::string&>())
                                                           : std::nullopt;
  return common::money::format_ro(bani.value_or(0)) + " RON";
}

// Line breaks and tabs become spaces, because the result goes into the subject and into a list
// with one entry per line; a break inside a name would split either of them.
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return s;
}

}  // namespace

// The same words as the dashboard's panel.
struct Line {
  // The three table columns as plain text, with the date already in dd.mm.yyyy. Escaping is left
  // to the HTML part of compose_digest, so nothing here may hold markup.
  std::string date, when, what;
};

// The clocks of the training and the exam: the file's papers and the schooling sheet (which
// expire like the other papers), a student who may try a test again, an instructor near the
// monthly limit of driving hours. False for any other kind.
static bool training_line(const std::string& kind, long long days, const std::string& name, const json& item, Line& line) {
  // A missing or null exam date passes through text_of and date_ro as an empty string, and the
  // exam suffix is then left out.
  std::string exam = date_ro(text_of(item.value("exam_date", json())));
  std::string before_exam = exam.empty() ? "" : " – înainte de examenul din " + exam;
  // An empty paper name means the kind is not one of these three, and the branches below decide.
  std::string paper = kind == "psychological_evaluation" ? "Aviz psihologic"
                      : kind == "criminal_record"        ? "Cazier judiciar"
                      : kind == "schooling_sheet"        ? "Fișa de școlarizare"
                                                         : "";
  if (!paper.empty()) {
    // days is signed and counted from the list's day: -3 gives "expirat de 3 zile", 0 "expiră
    // azi", 1 "expiră mâine" and 25 "expiră în 25 de zile".
    line.when = days < 0 ? "expirat de " + days_word(days) : days == 0 ? "expiră azi" : days == 1 ? "expiră mâine" : "expiră în " + days_word(days);
    line.what = paper + " – " + name + before_exam;
  } else if (kind == "exam_ready") {
    // The first reason alone chooses the wording. Anything but "practical" there, or no reasons at
    // all, reads as the theory test.
    const json reasons = item.value("reasons", json::array());
    bool practical = reasons.is_array() && !reasons.empty() && text_of(reasons[0]) == "practical";
    line.when = days < 0 ? "de " + days_word(days) : "de azi";
    line.what = std::string("Poate relua ") + (practical ? "proba practică" : "proba teoretică") + " – " + name;
  } else if (kind == "instructor_hours") {
    // %g drops trailing zeros, so 12.0 prints as "12", and 7.5 becomes "7,5" once the point is
    // swapped for the Romanian decimal comma. A value that is not a number counts as 0.
    auto figure = [](const json& v) {
      double x = v.is_number() ? v.get<double>() : 0;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", x);
      std::string out = buf;
      for (char& c : out)
        if (c == '.') c = ',';
      return out;
    };
    line.when = "luna aceasta";
    json limit = item.value("hours_limit", json());
    line.what = "Ore de conducere – " + name + " – " + figure(item.value("amount", json(0))) + " din " +
                (limit.is_number() ? figure(limit) : std::string("210"));
  } else {
    // Neither when nor what has been touched at this point, so line_of can go on to fill them
    // itself.
    return false;
  }
  return true;
}

// Words one list entry in two passes: the first chain sets when, the second sets what, and a new
// kind may need a branch in both. An unknown kind keeps an empty when and shows its bare name. The
// item must be a JSON object, since value() throws on other types.
static Line line_of(const json& item) {
  std::string kind = text_of(item.value("kind", json()));
  // The type check comes first because operator[] on a const object must not be given a missing
  // key. A missing or non-integer count becomes 0, which reads as today.
  long long days = item.value("days", json(0)).is_number_integer() ? item["days"].get<long long>() : 0;
  std::string name = one_line(text_of(item.value("name", json())));
  Line line;
  line.date = date_ro(text_of(item.value("date", json())));
  // Must run before the chains below, which do not know the training kinds and would reduce them
  // to a bare name.
  if (training_line(kind, days, name, item, line)) return line;
  if (is_paper(kind)) {
    line.when = days < 0 ? "expirat de " + days_word(days) : days == 0 ? "expiră azi" : days == 1 ? "expiră mâine" : "expiră în " + days_word(days);
  } else if (kind == "instalment") {
    line.when = days < 0 ? "restantă de " + days_word(days) : days == 0 ? "scadentă azi" : days == 1 ? "scadentă mâine" : "scadentă în " + days_word(days);
  } else if (kind == "efactura_invoice") {
    // The second chain has no branch for this kind, so its what is the name as delivered in the
    // item.
    line.when = days < 0 ? "termen depășit de " + days_word(days) : "termen azi";
  } else if (kind == "lesson") {
    std::string time = text_of(item.value("time", json()));
    // Lessons are worded as tomorrow's whatever days says; a time of "10:30" gives "mâine, 10:30".
    line.when = "mâine" + (time.empty() ? "" : ", " + time);
  }
  // Kept apart from the other papers because an exam date, when present, is appended to the text.
  if (kind == "medical_certificate") {
    std::string exam = date_ro(text_of(item.value("exam_date", json())));
    line.what = "Certificat medical – " + name + (exam.empty() ? "" : " – înainte de examenul din " + exam);
  }
  else if (kind == "instalment") {
    std::string number = item.value("installment_number", json()).is_number() ? std::to_string(item["installment_number"].get<long long>()) : "";
    line.what = "Rata " + number + ", factura " + one_line(text_of(item.value("invoice_number", json()))) + " – " + name +
                " – rest de plată " + money(item.value("amount", json(0)));
  } else if (kind == "instructor_license") line.what = "Permis instructor – " + name;
  else if (kind == "vehicle_itp") line.what = "ITP – " + name;
  else if (kind == "vehicle_rca") line.what = "RCA – " + name;
  else if (kind == "vehicle_vignette") line.what = "Rovinietă – " + name;
  else if (kind == "lesson") {
    std::string why;
    // Reasons without a wording here are skipped, so an unknown one adds neither text nor a stray
    // comma. Both known reasons together give "rată restantă, certificat medical expirat".
    for (const auto& r : item.value("reasons", json::array())) {
      std::string reason = text_of(r) == "instalment" ? "rată restantă" : text_of(r) == "medical" ? "certificat medical expirat" : "";
      if (reason.empty()) continue;
      why += (why.empty() ? "" : ", ") + reason;
    }
    line.what = "Lecție – " + name + (why.empty() ? "" : " – " + why);
  } else {
    line.what = name;
  }
  return line;
}

// Works purely on its arguments, without database or mail access. The text and HTML versions are
// built side by side from the same strings, so a change to one usually needs its twin in the
// other.
DigestText compose_digest(const std::string& school, const std::string& day, const json& list) {
  // An answer of the wrong shape is treated as an empty list, so the loop below can rely on an
  // array.
  const json items = list.is_object() && list.contains("items") && list["items"].is_array() ? list["items"] : json::array();
  // total may exceed the number of items, because the list is cut to a limit while total counts
  // everything. Without a usable total the item count stands in, and no "first N of M" note
  // appears.
  long long total = list.is_object() && list.value("total", json(0)).is_number_integer() ? list["total"].get<long long>()
                                                                                          : static_cast<long long>(items.size());
  std::string name = one_line(school);
  DigestText out;
  out.subject = "De urmărit – " + name + " – " + date_ro(day);

  std::string count = counted(total, "lucru", "lucruri") + " de urmărit";
  std::string intro = "Școala " + name + " are azi, " + date_ro(day) + ", " + count + ":";
  // With 200 items and a total of 250 this reads "Sunt afișate primele 200 din 250."; with equal
  // numbers it stays empty and is left out of both versions.
  std::string more = static_cast<long long>(items.size()) < total
                         ? "Sunt afișate primele " + std::to_string(items.size()) + " din " + std::to_string(total) + "."
                         : "";
  const std::string outro = "Lista întreagă este în Tarvelin, pe Panoul Principal, la „De urmărit”.";
  const std::string footer =
      "Acest e-mail este trimis zilnic administratorilor și secretarilor școlii. Trimiterea se oprește din "
      "Setări › Școala › Notificări („Activează notificări email”).";

  out.text = "Bună ziua,\n\n" + intro + "\n\n";
  // Values that come from data pass through html_escape here and in the rows, since names may hold
  // characters such as < or &.
  out.html = "<!DOCTYPE html>\n<html lang=\"ro\"><head><meta charset=\"utf-8\"><title>" + html_escape(out.subject) +
             "</title></head>\n<body style=\"font-family: Arial, sans-serif; color: #111827;\">\n<p>Bună ziua,</p>\n<p>" +
             html_escape(intro) + "</p>\n<table style=\"border-collapse: collapse;\" cellpadding=\"6\">\n"
             "<tr style=\"background: #f3f4f6; text-align: left;\"><th>Data</th><th>Termen</th><th>Ce</th></tr>\n";
  for (const auto& item : items) {
    Line line = line_of(item);
    out.text += "- " + line.date + " · " + line.when + " · " + line.what + "\n";
    // Decided by the sign of days alone, whatever the kind, so the red colour marks any entry
    // whose day has passed.
    bool late = item.value("days", json(0)).is_number_integer() && item["days"].get<long long>() < 0;
    out.html += "<tr><td>" + html_escape(line.date) + "</td><td" + (late ? " style=\"color: #b91c1c;\"" : "") + ">" +
                html_escape(line.when) + "</td><td>" + html_escape(line.what) + "</td></tr>\n";
  }
  out.html += "</table>\n";
  if (!more.empty()) {
    out.text += "\n" + more + "\n";
    out.html += "<p>" + html_escape(more) + "</p>\n";
  }
  // The line of two dashes and a space is the usual e-mail signature mark, which lets mail
  // programs set the footer apart.
  out.text += "\n" + outro + "\n\n-- \n" + footer + "\n";
  out.html += "<p>" + html_escape(outro) + "</p>\n<p style=\"color: #6b7280; font-size: 12px;\">" + html_escape(footer) +
              "</p>\n</body></html>";
  return out;
}

namespace {

std::string describe(const db::PgError& e) { return e.message + (e.sqlstate.empty() ? "" : " [" + e.sqlstate + "]"); }

struct School {
  std::string id, name;
};

// The outbox name of one recipient's message of one school's day: a retry sends that file again.
std::string message_name(const School& school, const std::string& day, const std::string& to) {
  // Built from day, school and address alone, so every attempt arrives at the same name. The
  // address enters as the first 16 hex digits of its SHA-256, which keeps its characters out of
  // the name.
  return "digest-" + day + "-" + school.id + "-" + common::sha256_hex(to).substr(0, 16);
}

// One school's day, under a session lock of its own (so another instance skips it while this one
// sends, and a stopped back end's lock goes with its connection). Each recipient accepted by the
// mail server is marked at once, in a statement of its own. Returns an error for a database
// failure.
[[nodiscard]] std::expected<void, std::string> digest_school(db::Connection& conn, const auth::Mailer& mailer,
                                                             const School& school, const std::string& day,
                                                             std::chrono::seconds first_retry, RunReport& report) {
  // The row is created before the lock is tried, so the later updates have something to change. On
  // a repeat run the conflict clause keeps the status and recipients already recorded.
  if (auto r = conn.exec("insert into private.reminder_digests (school_id, digest_day) values ($1::uuid, $2::date)"
                         " on conflict do nothing",
                         {school.id, day});
      !r)
    return std::unexpected(describe(r.error()));
  const std::string key = "tarvelin reminder digest " + school.id + " " + day;
  // The lock belongs to the session, not to a transaction, so it outlasts the COMMIT or ROLLBACK
  // below and covers the sending too. The try variant answers at once instead of waiting.
  auto locked = conn.exec("select pg_try_advisory_lock(hashtextextended($1, 0)) as locked", {key});
  if (!locked) return std::unexpected(describe(locked.error()));
  if (locked->get(0, "locked") != "t") return {};  // another instance is sending it
  // Releases the lock on every return after this point. It holds references, so conn and key must
  // outlive it; key is declared earlier and therefore destroyed later.
  struct Unlock {
    db::Connection& conn;
    const std::string& key;
    ~Unlock() {
      if (auto r = conn.exec("select pg_advisory_unlock(hashtextextended($1, 0))", {key}); !r)
        log_line("the lock of " + key + " stays until its session ends: " + describe(r.error()));
    }
  } unlock{conn, key};

  // Read after the lock is taken, so that a day just finished by another instance is seen as
  // finished. A null retry_at means no pause, hence the coalesce to false.
  auto row = conn.exec("select status, array_to_json(sent_to)::text as sent_to,"
                       " coalesce(retry_at > clock_timestamp(), false) as waiting from private.reminder_digests"
                       " where school_id = $1::uuid and digest_day = $2::date",
                       {school.id, day});
  if (!row) return std::unexpected(describe(row.error()));
  if (row->rows.empty() || row->get(0, "status") != "pending" || row->get(0, "waiting") == "t")
    return {};  // the day is done, or its next attempt is not due yet
  // Addresses accepted in earlier attempts; the sending loop passes over them. Parsing runs
  // without exceptions, and entries that are not strings are ignored.
  std::set<std::string> sent;
  for (const auto& a : json::parse(row->get(0, "sent_to").value_or("[]"), nullptr, false))
    if (a.is_string()) sent.insert(a.get<std::string>());

  // The list exactly as the service reads it.
  auto rollback = [&](const std::string& why) -> std::expected<void, std::string> {
    // Must happen before the function returns: PostgreSQL refuses further statements in a failed
    // transaction, and the unlock would be one of them.
    ignore_result(conn.exec("ROLLBACK"),
                  "the failure is the answer; a connection left inside a transaction is discarded");
    return std::unexpected(why);
  };
  if (auto r = conn.exec("BEGIN"); !r) return std::unexpected(describe(r.error()));
  // LOCAL ties the role to this transaction, so after COMMIT the connection is back in its own
  // role for the bookkeeping updates. The true argument of set_config below limits the claims in
  // the same way.
  if (auto r = conn.exec("SET LOCAL ROLE service_role"); !r) return rollback(describe(r.error()));
  if (auto r = conn.exec("select set_config('request.jwt.claims', '{\"role\":\"service_role\"}', true)"); !r)
    return rollback(describe(r.error()));
  auto listed = conn.exec("select public.get_reminders($1::uuid, $2::date, $3::integer)::text as list",
                          {school.id, day, std::to_string(kDigestLines)});
  if (!listed) return rollback(describe(listed.error()));
  // The invoices e-Factura still waits for, after the list's own lines.
  auto efactura_items = efactura::digest_items(conn, school.id, day, kDigestLines);
  if (!efactura_items) return rollback(describe(efactura_items.error()));
  // Committed before any mail goes out, so no transaction stays open during slow deliveries and
  // each recipient's update takes effect on its own.
  if (auto r = conn.exec("COMMIT"); !r) return std::unexpected(describe(r.error()));
  json list = json::parse(listed->get(0, "list").value_or("{}"), nullptr, false);
  long long total = list.is_object() && list.value("total", json(0)).is_number_integer() ? list["total"].get<long long>() : 0;
  if (list.is_object() && list["items"].is_array() && !efactura_items->empty()) {
    for (auto& item : *efactura_items) list["items"].push_back(std::move(item));
    // Both the items and the total must grow, or the "first N of M" note would be wrong: 200 items
    // of 250 plus 3 invoices become 203 of 253.
    total += static_cast<long long>(efactura_items->size());
    list["total"] = total;
  }

  // An empty list closes the day only while nobody has been mailed. If an earlier attempt reached
  // someone, the rest still get their message. Once the status is 'empty', later runs return at
  // the status check, so entries that turn up afterwards wait for the next day's list.
  if (total == 0 && sent.empty()) {
    if (auto r = conn.exec("update private.reminder_digests set status = 'empty', updated_at = now()"
                           " where school_id = $1::uuid and digest_day = $2::date",
                           {school.id, day});
        !r)
      return std::unexpected(describe(r.error()));
    ++report.empty;
    return {};
  }

  // Recipients are read afresh at each attempt, so staff changes between retries count. distinct
  // gives two accounts with one address a single message.
  auto people = conn.exec("select distinct u.email from public.users u"
                          " join public.roles r on r.id = u.role_id and r.school_id = u.school_id"
                          " where u.school_id = $1::uuid and u.deleted_at is null and r.name in ('Admin', 'Secretary')"
                          " order by u.email",
                          {school.id});
  if (!people) return std::unexpected(describe(people.error()));
  DigestText digest = compose_digest(school.name, day, list);
  // Stays empty when no delivery fails, including when there is nobody left to mail, and the day
  // is then closed as 'sent'. With several failures it keeps the last one, while report.errors
  // collects them all.
  std::string last_error;
  for (std::size_t i = 0; i < people->rows.size(); ++i) {
    std::string to = people->get(i, "email").value_or("");
    if (to.empty() || sent.contains(to)) continue;
    auto delivered = mailer.deliver_once(auth::Mail{to, digest.subject, digest.text, "", digest.html},
                                         message_name(school, day, to));
    // One failed address does not hold up the others; the loop goes on, and the day stays pending
    // for the next attempt.
    if (!delivered) {
      last_error = to + ": " + delivered.error();
      ++report.failed;
      report.errors.push_back("school " + school.id + ", day " + day + ": " + last_error);
      log_line("the e-mail of " + day + " for school " + school.id + " to " + to +
               " was not sent (retried later): " + delivered.error());
      continue;
    }
    ++report.sent;
    // If this update fails, the function stops with the day still pending and this address
    // unrecorded. The next attempt then calls deliver_once for it again under the same message
    // name.
    if (auto r = conn.exec("update private.reminder_digests set sent_to = array_append(sent_to, $3), updated_at = now()"
                           " where school_id = $1::uuid and digest_day = $2::date",
                           {school.id, day, to});
        !r)
      return std::unexpected(describe(r.error()));
  }
  // A failed attempt waits the check interval, then twice that, and so on up to an hour.
  auto done = last_error.empty()
                  ? conn.exec("update private.reminder_digests set status = 'sent', attempts = attempts + 1,"
                              " last_error = null, retry_at = null, updated_at = now()"
                              " where school_id = $1::uuid and digest_day = $2::date",
                              {school.id, day})
                  : conn.exec("update private.reminder_digests set attempts = attempts + 1, last_error = $3,"
                              " retry_at = clock_timestamp() + least($4::float8 * power(2, least(attempts, 30)),"
                              " greatest($4::float8, 3600)) * interval '1 second', updated_at = now()"
                              " where school_id = $1::uuid and digest_day = $2::date",
                              {school.id, day, last_error, std::to_string(first_retry.count())});
  // For a first_retry of 300 seconds the pauses just written are 300, 600, 1200, 2400 and then
  // 3600, because 4800 is over the cap. The update reads attempts before raising it, so the first
  // exponent is 0. A first_retry above an hour is its own cap: 7200 stays 7200.
  if (!done) return std::unexpected(describe(done.error()));
  return {};
}

}  // namespace

// Covers just the school day that contains now. Later runs on that day pick up pending rows, but a
// day still pending at midnight is not taken up again.
std::expected<RunReport, std::string> run_digest(db::Connection& conn, const auth::Mailer& mailer,
                                                 std::chrono::system_clock::time_point now,
                                                 std::chrono::seconds first_retry) {
  RunReport report;
  // Day and hour come from one query on the same instant, so they cannot disagree around midnight,
  // and the time-zone rules stay in the database.
  auto clock = conn.exec("select to_char(private.school_time($1::timestamptz), 'YYYY-MM-DD') as day,"
                         " extract(hour from private.school_time($1::timestamptz))::int as hour",
                         {http::iso_utc(now)});
  if (!clock) return std::unexpected("the school's day could not be read: " + describe(clock.error()));
  std::string day = clock->get(0, "day").value_or("");
  // Too early is a success with an empty report. The test is a lower bound, not an exact hour, so
  // a process started at 15:00 still sends that day's mail.
  if (std::atoi(clock->get(0, "hour").value_or("0").c_str()) < kDigestHour) return report;

  // A missing setting is NULL, and "is distinct from" counts that as on; a plain <> would yield
  // NULL and drop the school. Only a JSON false switches the mail off.
  auto schools = conn.exec("select s.id::text as id, s.name from public.schools s where s.deleted_at is null"
                           " and (s.settings -> 'notifications' -> 'email_enabled') is distinct from 'false'::jsonb"
                           " order by s.created_at, s.id");
  if (!schools) return std::unexpected("the schools could not be read: " + describe(schools.error()));
  for (std::size_t i = 0; i < schools->rows.size(); ++i) {
    School school{schools->get(i, "id").value_or(""), schools->get(i, "name").value_or("")};
    // The error is noted and the loop moves on, so the result of run_digest stays a success.
    if (auto done = digest_school(conn, mailer, school, day, first_retry, report); !done) {
      report.errors.push_back("school " + school.id + ", day " + day + ": " + done.error());
      log_line("the e-mail of " + day + " for school " + school.id + " could not be prepared (retried later): " +
               done.error());
    }
  }
  return report;
}

namespace {

// "2026-12-16T08:00:00Z", "2026-12-16T10:00:00+02:00" (seconds and zone required).
std::optional<std::chrono::system_clock::time_point> parse_instant(const std::string& s) {
  std::tm tm{};
  int y, mo, d, h, mi, sec;
  char tail[16] = {0};
  // All seven conversions are required, so a time without a zone matches six and is refused. The
  // width of 15 leaves room in tail for the closing zero.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%15s", &y, &mo, &d, &h, &mi, &sec, tail) != 7) return std::nullopt;
  long offset = 0;
  std::string zone = tail;
  if (zone == "Z") offset = 0;
  else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    // "+02:00" gives (2 * 60 + 0) * 60 = 7200 seconds; a minus sign flips it.
    offset = (std::atol(zone.substr(1, 2).c_str()) * 60 + std::atol(zone.substr(4, 2).c_str())) * 60;
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0, so 2026-12 is stored as 126 and 11.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC, whereas mktime would apply the machine's own time zone.
  std::time_t t = timegm(&tm);
  // The offset is subtracted to reach UTC: 10:00 at +02:00 becomes 08:00.
  return std::chrono::system_clock::from_time_t(t - offset);
}

}  // namespace

// An unset or empty variable keeps the default, while a malformed one is an error rather than
// being silently ignored.
std::expected<DigestOptions, std::string> options_from_environment() {
  DigestOptions options;
  if (const char* v = std::getenv("TARVELIN_REMINDERS_NOW"); v && *v) {
    auto t = parse_instant(v);
    if (!t) return std::unexpected(std::string("TARVELIN_REMINDERS_NOW is not an instant like 2026-12-16T08:00:00Z: ") + v);
    options.fixed_now = *t;
  }
  if (const char* v = std::getenv("TARVELIN_REMINDERS_INTERVAL_SECONDS"); v && *v) {
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    // The *end test refuses trailing characters such as "5s". Text without digits, and values too
    // large for long, fall outside the range test as well.
    if (!end || *end || n < 1 || n > 86400)
      return std::unexpected(std::string("TARVELIN_REMINDERS_INTERVAL_SECONDS needs a number from 1 to 86400: ") + v);
    options.interval = std::chrono::seconds(n);
  }
  return options;
}

DigestService::DigestService(std::string conninfo, auth::Mailer mailer, DigestOptions options)
    : conninfo_(std::move(conninfo)), mailer_(std::move(mailer)), options_(options) {}

// Destroying a std::thread that is still joinable terminates the process, so the thread has to be
// stopped first.
DigestService::~DigestService() { stop(); }

void DigestService::start() {
  // A second call while the thread exists does nothing; assigning over a joinable std::thread
  // would terminate the process.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { loop(); });
}

// loop() looks at stopping_ only between runs, so a run already under way is finished first.
void DigestService::stop() { common::stop_loop_thread(mutex_, stopping_, wake_, thread_); }

void DigestService::loop() {
  // Owned by this thread and kept from run to run; it is replaced once it is no longer healthy.
  std::unique_ptr<db::Connection> conn;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (!conn || !conn->healthy()) {
      auto opened = db::Connection::open(conninfo_);
      if (opened) conn = std::move(*opened);
      else {
        // Drops the broken connection, so the test below skips this run and the next round tries
        // to open a new one.
        conn.reset();
        log_line("cannot connect to PostgreSQL (retried at the next run): " + opened.error().message);
      }
    }
    if (conn) {
      auto now = options_.fixed_now.value_or(std::chrono::system_clock::now());
      // The check interval doubles as the first retry pause, so a failed day comes due again at
      // about the pace of the runs.
      auto ran = run_digest(*conn, mailer_, now, options_.interval);
      if (!ran) log_line(ran.error() + " (retried at the next run)");
      else if (ran->sent > 0) log_line("sent " + std::to_string(ran->sent) + " e-mail(s)");
    }
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and a stop requested before the wait began. A timeout
    // returns false and starts the next round, so the interval counts from the end of a run.
    // mutex_ is not held while run_digest works, so a stop request can be set meanwhile.
    if (wake_.wait_for(lock, options_.interval, [this] { return stopping_; })) return;
  }
}

}  // namespace tarvelin::reminders
