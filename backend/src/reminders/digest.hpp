#pragma once
// The daily e-mail of what needs doing ("De urmărit"): once a day, after 07:00 school time
// (Europe/Bucharest), or at the first run after that when the computer was off, each school with
// e-mail notifications on (settings.notifications.email_enabled, on unless false) gets one e-mail
// per active Admin and Secretary with the list that the dashboard shows (public.get_reminders,
// run as the service role). Nothing is sent for an empty list.
//
// A school's day is a row of private.reminder_digests, sent under a session advisory lock (tried,
// never waited for), so several back-end instances on one database never send a day at once.
// Each recipient whose message the mail server accepted is recorded at once (sent_to), so a back
// end stopped midway sends nobody the day twice. Each recipient's message is written to the
// outbox once; a failed send leaves the day pending with its error, and after a pause that
// doubles with each attempt (from the check interval up to an hour) the same message goes to
// those who did not get it yet. Every failure is written to standard error.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/mailer.hpp"
#include "db/pg.hpp"

namespace tarvelin::reminders {

// The hour of the school's day from which the day's e-mail goes out.
inline constexpr int kDigestHour = 7;
// How many lines one e-mail lists at most (the rest is counted).
inline constexpr int kDigestLines = 200;

struct RunReport {
  int sent = 0;     // e-mails sent
  int failed = 0;   // e-mails that failed (their day stays pending)
  int empty = 0;    // schools whose list was empty
  std::vector<std::string> errors;
};

// What one school's day e-mail says, built from get_reminders' answer.
struct DigestText {
  std::string subject;
  std::string text;
  std::string html;
};
// school: the school's name; day: yyyy-mm-dd, the school's day the list is for.
DigestText compose_digest(const std::string& school, const std::string& day, const nlohmann::json& list);

// One pass over every school at `now` (the school's day); `first_retry` is the pause after a first
// failed attempt (it doubles with each attempt, on the database's clock). A database failure of
// one school is reported and the others are still done; the result fails only when the schools
// cannot be read at all.
[[nodiscard]] std::expected<RunReport, std::string> run_digest(
    db::Connection& conn, const auth::Mailer& mailer, std::chrono::system_clock::time_point now,
    std::chrono::seconds first_retry = std::chrono::minutes(5));

struct DigestOptions {
  std::chrono::seconds interval{300};
  // For tests only: the instant every run takes as now (TARVELIN_REMINDERS_NOW).
  std::optional<std::chrono::system_clock::time_point> fixed_now;
};

// Defaults with the environment's test hooks over them: TARVELIN_REMINDERS_NOW (an ISO 8601
// instant with its zone, e.g. 2026-12-16T08:00:00Z) and TARVELIN_REMINDERS_INTERVAL_SECONDS.
[[nodiscard]] std::expected<DigestOptions, std::string> options_from_environment();

// Runs run_digest at start and then every interval, on a thread of its own, until stop().
class DigestService {
 public:
  DigestService(std::string conninfo, auth::Mailer mailer, DigestOptions options);
  ~DigestService();
  DigestService(const DigestService&) = delete;
  DigestService& operator=(const DigestService&) = delete;
  void start();
  void stop();

 private:
  void loop();
  std::string conninfo_;
  auth::Mailer mailer_;
  DigestOptions options_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace tarvelin::reminders
