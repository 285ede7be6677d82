// What needs doing (get_reminders) at the edges of each kind's warning days, and the daily
// e-mail built on it: once per school and day with two instances at once, nothing for an empty
// list, a failed SMTP send retried, the Romanian text.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "db_world.hpp"
#include "mail_reader.hpp"
#include "reminders/digest.hpp"
#include "common/ignore.hpp"

using namespace tarvelin;
using nlohmann::json;

namespace {

// A few lines of SMTP on 127.0.0.1: accepts every message, except for the recipients in
// `refuse` (answered 550) or all of them while `down` is set (451 to the data).
class FakeSmtp {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back into
  // port_. Socket calls and thread start run in this order so that url() is usable once the
  // constructor returns; a client that connects before accept() runs waits in the listen backlog.
  FakeSmtp() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Hands each connection to a thread of its own, so two mailers can be in the middle of a
    // message at once. The loop ends when accept() fails, which the destructor brings about by
    // shutting the listening socket down.
    accept_thread_ = std::thread([this] {
      while (true) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // sessions_ grows here while test threads may be using the rest of the state, so it is
        // changed under the same mutex.
        std::lock_guard lock(mutex_);
        sessions_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~FakeSmtp() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // Joined before the sessions: once this thread has ended, no further entry can be added to
    // sessions_ while the loop below walks it.
    accept_thread_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : sessions_) t.join();
  }
  std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }
  // Recipients of the messages accepted so far, one entry per message and recipient.
  std::multiset<std::string> received() {
    // Returns a copy made under the lock, so a test compares a fixed snapshot while sessions may
    // still be adding to the set.
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // The address must match the text between the angle brackets of RCPT exactly, upper and lower
  // case included. It takes effect from the next RCPT command; messages already accepted stay in
  // received_.
  void refuse(const std::string& address) {
    std::lock_guard lock(mutex_);
    refused_.insert(address);
  }
  // Undoes both refuse() and set_down(). What was recorded before stays, so a test can go on
  // counting copies over several runs.
  void accept_all() {
    std::lock_guard lock(mutex_);
    refused_.clear();
    down_ = false;
  }
  // Looked at only after the message text has come in, so the client gets through MAIL, RCPT and
  // DATA and then fails at the last step.
  void set_down() {
    std::lock_guard lock(mutex_);
    down_ = true;
  }
  // Atomic because the test thread sets it while session threads read it without taking the mutex.
  std::atomic<int> delay_ms{0};

 private:
  // Speaks the server's side of one connection: gathers bytes in `buffer`, cuts them into lines
  // and answers each command. `to` holds one address, so a later RCPT replaces an earlier one; the
  // records are right for a client that sends a separate message to each recipient.
  void serve(int c) {
    auto say = [&](const std::string& s) {
      ignore_result(::write(c, s.data(), s.size()), "a client that went away gets nothing more");
    };
    std::string buffer, to, data;
    bool in_data = false;
    say("220 fake ESMTP\r\n");
    char chunk[4096];
    while (true) {
      auto n = ::read(c, chunk, sizeof chunk);
      // 0 means the client closed its side and a negative value that the read failed; both end the
      // session.
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t eol;
      // TCP keeps no line boundaries: one read may bring half a line or several. Whole lines are
      // taken off the front and an unfinished rest stays in `buffer` for the next read.
      while ((eol = buffer.find("\r\n")) != std::string::npos) {
        std::string line = buffer.substr(0, eol);
        buffer.erase(0, eol + 2);
        if (in_data) {
          // A line with a single dot ends the message text. Every other line is kept with "\n" in
          // place of its CRLF, which is why the tests put stored messages through
          // mail_reader::crlf before splitting them.
          if (line != ".") {
            data += line + "\n";
            continue;
          }
          in_data = false;
          // The wait comes before the lock is taken; sleeping with the mutex held would also stall
          // other sessions and the accept thread.
          std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
          // One lock covers reading down_, recording and answering, so set_down() or accept_all()
          // cannot fall between the decision and the record.
          std::lock_guard lock(mutex_);
          if (down_) {
            say("451 try again later\r\n");
          } else {
            // Recorded before the 250 goes out: when a client sees its message accepted,
            // received() already contains it.
            received_.insert(to);
            messages_.push_back(data);
            say("250 queued\r\n");
          }
          continue;
        }
        // SMTP verbs are four letters long and case-insensitive, so the first four characters in
        // upper case are enough to tell the commands apart. An empty line gives an empty verb and
        // ends in the general "250 ok".
        std::string verb = line.substr(0, 4);
        for (auto& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // The answer to EHLO lists no extensions, so a client is offered neither STARTTLS nor AUTH
        // and sends in plain text without logging in.
        if (verb == "EHLO" || verb == "HELO") say("250 fake\r\n");
        else if (verb == "MAIL") say("250 ok\r\n");
        else if (verb == "RCPT") {
          auto open = line.find('<'), close = line.find('>');
          to = line.substr(open + 1, close - open - 1);
          std::lock_guard lock(mutex_);
          say(refused_.contains(to) ? "550 no such user\r\n" : "250 ok\r\n");
        } else if (verb == "DATA") {
          // One connection may carry several messages; without this the second would begin with
          // the text of the first.
          data.clear();
          in_data = true;
          say("354 go on\r\n");
        } else if (verb == "QUIT") {
          say("221 bye\r\n");
          ::close(c);
          // Returns directly because the socket is closed already; falling out of the loop would
          // close the same descriptor number a second time, and by then it may belong to another
          // thread.
          return;
        } else say("250 ok\r\n");
      }
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread accept_thread_;
  // Guards sessions_, received_, messages_, refused_ and down_. port_ needs no lock: it is written
  // before the first thread starts and not changed afterwards.
  std::mutex mutex_;
  std::vector<std::thread> sessions_;
  // A multiset and not a set, so a second copy to the same person shows up as an extra entry in
  // the comparisons.
  std::multiset<std::string> received_;
  std::vector<std::string> messages_;
  std::set<std::string> refused_;
  bool down_ = false;
};

// Reads the text as UTC, whatever the time zone of the machine: timegm takes the fields as UTC,
// where mktime would take them as local time. The text carries no zone suffix, and tests add
// Bucharest's offset in their heads: 06:00 here is 08:00 there in winter.
std::chrono::system_clock::time_point at(const char* iso_utc) {
  std::tm tm{};
  strptime(iso_utc, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

class RemindersTest : public testdb::WorldTest {
 protected:
  // get_reminders for `school` on `today` as `who`, after `setup` (SQL that may read the
  // settings t.school and t.today), all rolled back afterwards.
  json list(const std::string& setup, const std::string& today, const std::string& school = "",
            const std::string& who = "a_admin", const char* limit = nullptr, std::string* error = nullptr) {
    db::Connection& c = db();
    // An empty school stands for school A, the one most cases look at.
    std::string s = school.empty() ? A() : school;
    EXPECT_TRUE(c.exec("BEGIN"));
    // Every way out after BEGIN goes through here, so the shared connection is not left inside a
    // transaction, and the role and settings made local to it end with it. A null result tells the
    // caller that there was no answer.
    auto done = [&](json out) {
      ignore_result(c.exec("ROLLBACK"), "the answer is read before; nothing of the transaction is kept");
      return out;
    };
    // The third argument `true` ties both settings to this transaction. They must be set before
    // the setup runs, since its SQL reads the school and the day from them.
    if (!c.exec("select set_config('t.school', $1, true), set_config('t.today', $2, true)", {s, today})) return done(nullptr);
    if (!setup.empty()) {
      // A setup is often several statements joined together, hence exec_script. It runs before the
      // role is switched, so the rows are changed with the connection's own rights and only the
      // read is made as the caller.
      auto r = c.exec_script(setup);
      EXPECT_TRUE(r) << setup << ": " << (r ? "" : r.error().message);
      if (!r) return done(nullptr);
    }
    // "service" is the service role with no user behind it; any other name is looked up among the
    // users of the test world.
    testdb::Caller caller = who == "service" ? testdb::Caller{"service_role", ""} : world_->user(who);
    // A role is an identifier and cannot be sent as a query parameter, so it is joined into the
    // text. The values in use come from the test's own callers.
    ignore_result(c.exec("SET LOCAL ROLE " + caller.role),
                  "a failure here fails the read after it, which the test checks");
    ignore_result(c.exec("select set_config('request.jwt.claims', $1, true)", {testdb::claims_of(caller)}),
                  "a failure here fails the read after it, which the test checks");
    // A missing limit is sent as SQL NULL and not left out, so one statement serves both uses.
    auto r = c.exec("select public.get_reminders($1::uuid, $2::date, $3::integer)::text as v",
                    {s, today, limit ? db::Value{limit} : db::Value{}});
    // With `error` given, a refusal is something the test expects and its SQLSTATE is handed back;
    // without it, the same refusal fails the test.
    if (!r) {
      if (error) *error = r.error().sqlstate;
      else ADD_FAILURE() << r.error().message;
      return done(nullptr);
    }
    return done(json::parse(*r->get(0, "v")));
  }

  // The items of one kind, as "name days" texts.
  static std::vector<std::string> of_kind(const json& l, const std::string& kind) {
    std::vector<std::string> out;
    // A failed read arrives here as null and gives an empty result, the same as "nothing to remind
    // of". For cases that expect {}, the failure recorded by list() is what tells the two apart.
    if (!l.is_object()) return out;
    for (const auto& i : l["items"])
      if (i["kind"] == kind) out.push_back(i["name"].get<std::string>() + " " + std::to_string(i["days"].get<int>()));
    return out;
  }
};

// Handed to get_reminders as its day, so the expected day counts do not depend on when the tests
// run.
constexpr const char* kToday = "2030-06-15";

TEST_F(RemindersTest, EachKindAtTheEdgesOfItsWarningDays) {
  // A piece of SQL, not a date: the helpers below add an offset to it inside the statement. A
  // negative offset gives "+ -1", which is valid SQL.
  const std::string td = "current_setting('t.today')::date";
  // Replaces the school's whole settings value, so a key not named in `notifications` counts as
  // not set.
  auto settings = [](const std::string& notifications) {
    return "update public.schools set settings = '{\"notifications\": " + notifications +
           "}' where id = current_setting('t.school')::uuid;";
  };
  auto medical = [&](int offset) {
    return "update public.students set medical_certificate_valid_until = " + td + " + " + std::to_string(offset) +
           " where school_id = current_setting('t.school')::uuid;";
  };
  // Only the second instalment of the fixture's invoice is owing (500 of 600 left).
  auto due = [&](int offset) {
    return "update public.payment_schedule set due_date = " + td + " + " + std::to_string(offset) +
           " where school_id = current_setting('t.school')::uuid and installment_number = 2;";
  };
  auto licence = [&](int offset) {
    return "update public.instructors set license_expiry_date = " + td + " + " + std::to_string(offset) +
           " where school_id = current_setting('t.school')::uuid;";
  };
  // The column name is joined into the text because a parameter can stand for a value but not for
  // an identifier.
  auto vehicle = [&](const char* column, int offset) {
    return "update public.vehicles set " + std::string(column) + " = " + td + " + " + std::to_string(offset) +
           " where school_id = current_setting('t.school')::uuid;";
  };
  // A lesson of the fixture's student `offset` days from today, with only the older columns.
  auto lesson = [&](int offset, const char* status = "planned") {
    return "insert into public.lessons (school_id, student_id, lesson_date, duration_hours, lesson_type, status)"
           " select school_id, id, " + td + " + " + std::to_string(offset) + ", 1, 'practical', '" + status +
           "' from public.students where school_id = current_setting('t.school')::uuid;";
  };
  // One row of the table: SQL to run first, the kind to look at, and the "name days" texts
  // expected for it. Other kinds may be in the same list without disturbing the case.
  struct Case {
    std::string name, setup, kind;
    std::vector<std::string> expected;
  };
  // Rule under test: an item appears when its days left are no more than the window, and it stays
  // after the date with a negative count. With 30 days, 31 is out, 30 is in and -1 is in. Each
  // case starts from the untouched fixture, as list() rolls back. The lesson cases about
  // certificates use due(3), because the fixture's instalment is long overdue and would by itself
  // put the lesson in the list.
  const std::vector<Case> cases = {
      // certificates, 30 days when the school never set it
      {"certificate the day before the window", medical(31), "medical_certificate", {}},
      {"certificate on the window's first day", medical(30), "medical_certificate", {"Pop Ana 30"}},
      {"certificate the day after the window's start", medical(29), "medical_certificate", {"Pop Ana 29"}},
      {"certificate ending today", medical(0), "medical_certificate", {"Pop Ana 0"}},
      {"certificate ended yesterday", medical(-1), "medical_certificate", {"Pop Ana -1"}},
      {"certificate at 0 days: tomorrow is not yet", settings("{\"remind_medical_expiry_days\": 0}") + medical(1), "medical_certificate", {}},
      {"certificate at 0 days: today", settings("{\"remind_medical_expiry_days\": 0}") + medical(0), "medical_certificate", {"Pop Ana 0"}},
      {"certificate at 0 days: yesterday", settings("{\"remind_medical_expiry_days\": 0}") + medical(-1), "medical_certificate", {"Pop Ana -1"}},
      {"certificate switched off by null", settings("{\"remind_medical_expiry_days\": null}") + medical(-1), "medical_certificate", {}},
      {"certificate switched off by empty text", settings("{\"remind_medical_expiry_days\": \"\"}") + medical(-1), "medical_certificate", {}},
      {"certificate of a student whose only enrolment is withdrawn",
       medical(-1) + "update public.student_enrollments set status = 'withdrawn' where school_id = current_setting('t.school')::uuid;",
       "medical_certificate", {}},
      {"certificate of a student whose only enrolment is completed",
       medical(-1) + "update public.student_enrollments set status = 'completed' where school_id = current_setting('t.school')::uuid;",
       "medical_certificate", {}},
      {"certificate of a student with a suspended enrolment",
       medical(-1) + "update public.student_enrollments set status = 'suspended' where school_id = current_setting('t.school')::uuid;",
       "medical_certificate", {"Pop Ana -1"}},
      // instalments, 7 days by default
      {"instalment the day before the window", due(8), "instalment", {}},
      {"instalment on the window's first day", due(7), "instalment", {"Pop Ana 7"}},
      {"instalment due today", due(0), "instalment", {"Pop Ana 0"}},
      {"instalment overdue by a day", due(-1), "instalment", {"Pop Ana -1"}},
      {"instalment at 0 days: tomorrow is not yet", settings("{\"remind_payment_due_days\": 0}") + due(1), "instalment", {}},
      {"instalment at 0 days: today", settings("{\"remind_payment_due_days\": 0}") + due(0), "instalment", {"Pop Ana 0"}},
      {"instalment at 0 days: overdue", settings("{\"remind_payment_due_days\": 0}") + due(-1), "instalment", {"Pop Ana -1"}},
      {"instalment switched off", settings("{\"remind_payment_due_days\": null}") + due(-1), "instalment", {}},
      {"instalment paid in full",
       due(-1) + "update public.payment_schedule set paid_amount = amount where school_id = current_setting('t.school')::uuid;",
       "instalment", {}},
      {"instalment cancelled",
       due(-1) + "update public.payment_schedule set status = 'cancelled' where school_id = current_setting('t.school')::uuid;",
       "instalment", {}},
      // licences and vehicles' papers: 30 days, whatever the settings
      {"licence the day before the window", licence(31), "instructor_license", {}},
      {"licence on the window's first day", licence(30), "instructor_license", {"Popescu Ion 30"}},
      {"licence expired yesterday", licence(-1), "instructor_license", {"Popescu Ion -1"}},
      {"licence of an inactive instructor",
       licence(-1) + "update public.instructors set is_active = false where school_id = current_setting('t.school')::uuid;",
       "instructor_license", {}},
      {"ITP the day before the window", vehicle("itp_expiry", 31), "vehicle_itp", {}},
      {"ITP expired yesterday", vehicle("itp_expiry", -1), "vehicle_itp", {"B-100-ABC -1"}},
      {"RCA on the window's first day", vehicle("insurance_expiry", 30), "vehicle_rca", {"B-100-ABC 30"}},
      {"rovinietă today", vehicle("vignette_expiry", 0), "vehicle_vignette", {"B-100-ABC 0"}},
      {"papers of an inactive vehicle",
       vehicle("itp_expiry", -1) + "update public.vehicles set is_active = false where school_id = current_setting('t.school')::uuid;",
       "vehicle_itp", {}},
      {"papers off the warning settings", settings("{\"remind_medical_expiry_days\": null, \"remind_payment_due_days\": null}") +
                                               vehicle("itp_expiry", 10),
       "vehicle_itp", {"B-100-ABC 10"}},
      // tomorrow's planned lessons of a student who owes or whose certificate has ended
      {"lesson tomorrow, an instalment overdue", due(-1) + lesson(1), "lesson", {"Pop Ana 1"}},
      {"lesson tomorrow, the instalment due today is not overdue", due(0) + lesson(1), "lesson", {}},
      {"lesson tomorrow, the certificate ends today", due(3) + medical(0) + lesson(1), "lesson", {"Pop Ana 1"}},
      {"lesson tomorrow, the certificate ends tomorrow (still valid)", due(3) + medical(1) + lesson(1), "lesson", {}},
      {"lesson today", due(-1) + lesson(0), "lesson", {}},
      {"lesson the day after tomorrow", due(-1) + lesson(2), "lesson", {}},
      {"lesson tomorrow, cancelled", due(-1) + lesson(1, "cancelled"), "lesson", {}},
      {"lesson tomorrow, already marked held", due(-1) + lesson(1, "held"), "lesson", {}},
      {"lesson tomorrow, deleted",
       due(-1) + lesson(1) + "update public.lessons set deleted_at = now() where school_id = current_setting('t.school')::uuid;",
       "lesson", {}},
  };
  for (const auto& c : cases) {
    // Puts the case's name into any failure below, including those reported inside list();
    // otherwise all cases would fail with the same line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(of_kind(list(c.setup, kToday), c.kind), c.expected);
  }
}

TEST_F(RemindersTest, LessonsSayWhyAndTheListIsMostUrgentFirst) {
  // Gives one item of each of six kinds, each with a date of its own, so the expected order has no
  // ties. The kinds are mixed in time, so a list grouped by kind would fail.
  std::string setup =
      "update public.students set medical_certificate_valid_until = '2030-06-10' where school_id = current_setting('t.school')::uuid;"
      "update public.payment_schedule set due_date = '2030-06-01' where school_id = current_setting('t.school')::uuid and installment_number = 2;"
      "insert into public.lessons (school_id, student_id, lesson_date, duration_hours, lesson_type, status)"
      " select school_id, id, '2030-06-16', 1, 'practical', 'planned' from public.students where school_id = current_setting('t.school')::uuid;"
      "update public.vehicles set itp_expiry = '2030-06-14', insurance_expiry = '2030-07-01' where school_id = current_setting('t.school')::uuid;"
      "update public.instructors set license_expiry_date = '2030-06-15' where school_id = current_setting('t.school')::uuid;";
  json l = list(setup, kToday);
  ASSERT_TRUE(l.is_object());
  std::vector<std::string> order;
  for (const auto& i : l["items"]) order.push_back(i["kind"].get<std::string>() + " " + i["date"].get<std::string>());
  // Plain order by date: what is past comes first, then today, then what is coming.
  EXPECT_EQ(order, (std::vector<std::string>{"instalment 2030-06-01", "medical_certificate 2030-06-10", "vehicle_itp 2030-06-14",
                                             "instructor_license 2030-06-15", "lesson 2030-06-16", "vehicle_rca 2030-07-01"}));
  EXPECT_EQ(l["total"], 6);
  const json& inst = l["items"][0];
  // The amount is what is left to pay, 500 of the instalment's 600, and not its full size.
  EXPECT_EQ(inst["amount"].get<double>(), 500.0);
  EXPECT_EQ(inst["invoice_number"], "INV-1");
  EXPECT_EQ(inst["installment_number"], 2);
  EXPECT_FALSE(inst["invoice_id"].is_null());
  // The lesson is on 16 June; the instalment was due on 1 June and the certificate ended on 10
  // June, so both reasons are given.
  EXPECT_EQ(l["items"][4]["reasons"], json::array({"instalment", "medical"}));

  // A lesson with a start says its time in Bucharest and comes before one without.
  json timed = list(setup +
                        "insert into public.lessons (school_id, student_id, enrollment_id, lesson_type, starts_at, lesson_date,"
                        " duration_hours, teacher_id, subject, status)"
                        " select s.school_id, s.id, e.id, 'theory', timestamp '2030-06-16 10:00' at time zone 'Europe/Bucharest',"
                        " '2030-06-16', 2, i.id, 'road_law', 'planned' from public.students s"
                        " join public.student_enrollments e on e.student_id = s.id"
                        " join public.instructors i on i.school_id = s.school_id"
                        " where s.school_id = current_setting('t.school')::uuid limit 1;",
                    kToday);
  // Two lessons fall on the same day here: the one from `setup` without a start, shown as "-", and
  // the new one. Its start is stored as an instant, 07:00 UTC in June, so reading "10:00" back
  // shows the conversion to Bucharest time.
  std::vector<std::string> times;
  for (const auto& i : timed["items"])
    if (i["kind"] == "lesson") times.push_back(i["time"].is_null() ? "-" : i["time"].get<std::string>());
  EXPECT_EQ(times, (std::vector<std::string>{"10:00", "-"}));

  // The limit shortens `items` but not `total`: six are counted and the two most urgent are
  // returned. The e-mail uses this difference to say that it shows the first few.
  json capped = list(setup, kToday, "", "a_admin", "2");
  EXPECT_EQ(capped["total"], 6);
  EXPECT_EQ(capped["items"].size(), 2u);
  EXPECT_EQ(capped["items"][1]["kind"], "medical_certificate");
}

TEST_F(RemindersTest, AnotherSchoolsRowsAreNeverInTheList) {
  // Both schools have everything expired; A's list holds only A's rows.
  std::string setup =
      "update public.students set medical_certificate_valid_until = '2030-06-01';"
      "update public.vehicles set itp_expiry = '2030-06-01';"
      "update public.instructors set license_expiry_date = '2030-06-01';"
      "insert into public.lessons (school_id, student_id, lesson_date, duration_hours, lesson_type, status)"
      " select school_id, id, '2030-06-16', 1, 'practical', 'planned' from public.students;";
  // The setup changes both schools on purpose, without a school filter, so that only get_reminders
  // itself keeps B's rows out.
  json a = list(setup, kToday, A());
  ASSERT_TRUE(a.is_object());
  std::set<std::string> b_ids;
  // Runs after list() has rolled back, so the lessons inserted by the setup are not among these
  // ids. A lesson of B slipping into A's list would be caught by the total below instead.
  auto ids = db().exec("select id::text from students where school_id = $1 union all select id::text from vehicles where school_id = $1"
                       " union all select id::text from instructors where school_id = $1 union all select id::text from payment_schedule"
                       " where school_id = $1 union all select id::text from lessons where school_id = $1",
                       {B()});
  ASSERT_TRUE(ids);
  for (const auto& r : ids->rows) b_ids.insert(*r[0]);
  // One each of the overdue instalment, certificate, ITP, licence and tomorrow's lesson.
  EXPECT_EQ(a["total"], 5);
  for (const auto& i : a["items"]) EXPECT_FALSE(b_ids.contains(i["id"].get<std::string>())) << i.dump();

  std::string refused;
  // School A's administrator asks for B. The call has to fail with 42501, PostgreSQL's
  // insufficient_privilege; an empty list would not pass, since null is expected.
  EXPECT_TRUE(list(setup, kToday, B(), "a_admin", nullptr, &refused).is_null());
  EXPECT_EQ(refused, "42501");
  // The service role and the super administrator may read a school that is not their own, and see
  // the same five kinds for B.
  EXPECT_EQ(list(setup, kToday, B(), "service")["total"], 5);
  EXPECT_EQ(list(setup, kToday, B(), "super")["total"], 5);
}

// ----- the daily e-mail ------------------------------------------------------------------------

class DigestTest : public RemindersTest {
 protected:
  void SetUp() override {
    RemindersTest::SetUp();
    // GTEST_SKIP in the parent's SetUp returns from that function alone, so without this check the
    // code below would still run.
    if (IsSkipped()) return;
    // Process id and test name keep the outboxes of parallel runs and of different tests apart, so
    // outbox_files() counts one test's messages.
    outbox = std::filesystem::temp_directory_path() / ("digest-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(outbox);
    // School A: its administrator, a secretary and an instructor (who gets nothing); the
    // deactivated user and the super administrator get nothing either.
    static bool people = false;
    // The inserted users stay in the database for the later tests of this process, so they are
    // added once. The flag is set only after the insert succeeded.
    if (!people) {
      auto r = db().exec(
          "insert into public.users (auth_id, school_id, email, first_name, last_name, role_id)"
          " select gen_random_uuid(), $1, x.email, 'X', 'Y', (select id from public.roles where school_id = $1 and name = x.role)"
          " from (values ('secretar@scoala.test', 'Secretary'), ('instructor@scoala.test', 'Instructor')) x (email, role)",
          {A()});
      ASSERT_TRUE(r) << r.error().message;
      people = true;
    }
  }
  void TearDown() override { std::filesystem::remove_all(outbox); }

  // Each call makes a new Mailer over the same outbox and server, the way a restarted or second
  // instance would find them.
  auth::Mailer mailer() { return auth::Mailer(outbox, SmtpSettings{smtp.url(), "scoala@tarvelin.test", "", ""}); }
  // A directory that does not exist yet counts as 0, and files with another extension are left
  // out.
  std::size_t outbox_files() {
    std::size_t n = 0;
    if (std::filesystem::exists(outbox))
      for (const auto& e : std::filesystem::directory_iterator(outbox)) n += e.path().extension() == ".eml";
    return n;
  }
  std::string row(const std::string& school, const std::string& day) {
    auto r = db().exec("select status || ' ' || attempts || ' ' || coalesce(last_error, '-') from private.reminder_digests"
                       " where school_id = $1::uuid and digest_day = $2::date",
                       {school, day});
    return r && !r->rows.empty() ? *r->rows[0][0] : "<none>";
  }
  // B's list empty: its only owing instalment cancelled for the test's day.
  void empty_b() { ASSERT_TRUE(db().exec("update public.payment_schedule set status = 'cancelled' where school_id = $1", {B()})); }
  // Undoes empty_b(), whose change is committed and would otherwise reach later tests. Tests call
  // it before asserting on the last run, so a failure there does not leave B's list empty.
  void restore_b() { ASSERT_TRUE(db().exec("update public.payment_schedule set status = 'pending' where school_id = $1", {B()})); }

  // GoogleTest builds a new fixture object for each test, so every test starts with a fresh server
  // and nothing received.
  FakeSmtp smtp;
  std::filesystem::path outbox;
};

TEST_F(DigestTest, TwoInstancesStartedTogetherSendEachSchoolsDayOnce) {
  smtp.delay_ms = 300;  // the first instance is still sending when the second looks
  // Each thread writes only the element with its own index, and the results are read after the
  // joins, so no lock is needed.
  std::vector<reminders::RunReport> reports(2);
  // Holds both threads until each has its connection and mailer ready, so that their runs really
  // overlap.
  std::barrier start(2);
  std::vector<std::thread> instances;
  for (int i = 0; i < 2; ++i) {
    instances.emplace_back([&, i] {
      // Each instance needs its own connection: the database then sees two sessions competing, as
      // it would with two processes.
      auto conn = db::Connection::open(world_->scratch.conninfo());
      ASSERT_TRUE(conn);
      auth::Mailer m = mailer();
      start.arrive_and_wait();
      auto r = reminders::run_digest(**conn, m, at("2030-03-02T06:00:00"));  // 08:00 in Bucharest
      ASSERT_TRUE(r) << r.error();
      reports[i] = *r;
    });
  }
  for (auto& t : instances) t.join();
  // A's administrator and secretary, and B's administrator, once each. The instructor added in
  // SetUp is missing, as intended.
  EXPECT_EQ(smtp.received(), (std::multiset<std::string>{"a_admin@scoala.test", "b_admin@scoala.test", "secretar@scoala.test"}));
  // Which instance gets which school is left to chance, so only the sum is fixed.
  EXPECT_EQ(reports[0].sent + reports[1].sent, 3);
  EXPECT_EQ(outbox_files(), 3u);
  // One attempt, although two instances looked: the one that came second did not count as a try.
  EXPECT_EQ(row(A(), "2030-03-02"), "sent 1 -");

  // A later run the same day, and a third instance, send nothing more.
  auto conn = db::Connection::open(world_->scratch.conninfo());
  ASSERT_TRUE(conn);
  auto again = reminders::run_digest(**conn, mailer(), at("2030-03-02T15:00:00"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->sent, 0);
  EXPECT_EQ(smtp.received().size(), 3u);
}

TEST_F(DigestTest, NothingBeforeSevenNothingWhenSwitchedOffNothingForAnEmptyList) {
  empty_b();
  // 06:59 in Bucharest (winter, UTC+2): not yet.
  auto early = reminders::run_digest(db(), mailer(), at("2030-03-03T04:59:00"));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->sent, 0);
  // A look before seven leaves no record, so it does not use up the day.
  EXPECT_EQ(row(A(), "2030-03-03"), "<none>");

  // A switched off: only B, whose list is empty, is looked at; it gets nothing.
  ASSERT_TRUE(db().exec("update public.schools set settings = '{\"notifications\": {\"email_enabled\": false}}' where id = $1", {A()}));
  // 05:00 UTC is 07:00 in Bucharest, the first minute at which the day may be sent.
  auto r = reminders::run_digest(db(), mailer(), at("2030-03-03T05:00:00"));
  // A's settings and B's instalment are put back before the result is checked, because a failing
  // ASSERT leaves the test at once.
  ASSERT_TRUE(db().exec("update public.schools set settings = null where id = $1", {A()}));
  restore_b();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->sent, 0);
  EXPECT_EQ(r->empty, 1);
  EXPECT_TRUE(smtp.received().empty());
  EXPECT_EQ(outbox_files(), 0u);
  // An empty list closes the day with a record of its own and no attempt, while a school that is
  // switched off gets no record at all.
  EXPECT_EQ(row(B(), "2030-03-03"), "empty 0 -");
  EXPECT_EQ(row(A(), "2030-03-03"), "<none>");
}

TEST_F(DigestTest, AFailedSendIsRetriedAfterAGrowingPauseOnlyForThoseWhoMissedItWithOneCopyEach) {
  empty_b();
  // How long the day waits before its next attempt, in seconds; and time passing by.
  auto pause = [&] {
    // Both times come from the same record, so their difference is the chosen pause, whatever the
    // clock shows.
    auto r = db().exec("select round(extract(epoch from retry_at - updated_at))::int from private.reminder_digests"
                       " where school_id = $1::uuid and digest_day = '2030-03-04'",
                       {A()});
    return r && !r->rows.empty() ? r->rows[0][0].value_or("-") : "<none>";
  };
  // Moves the retry time just into the past so the test need not wait for it. Status and attempts
  // are left as they are.
  auto pause_over = [&] {
    ASSERT_TRUE(db().exec("update private.reminder_digests set retry_at = now() - interval '1 second'"
                          " where school_id = $1::uuid and digest_day = '2030-03-04'",
                          {A()}));
  };
  // Of A's two recipients only the secretary is turned away, so one run has both a success and a
  // failure.
  smtp.refuse("secretar@scoala.test");
  auto first = reminders::run_digest(db(), mailer(), at("2030-03-04T09:00:00"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sent, 1);
  EXPECT_EQ(first->failed, 1);
  ASSERT_EQ(first->errors.size(), 1u);
  EXPECT_NE(first->errors[0].find("secretar@scoala.test"), std::string::npos);
  // The first ten characters are the status, the attempt count and the spaces after them; the
  // error text follows and is checked separately.
  EXPECT_EQ(row(A(), "2030-03-04").substr(0, 10), "pending 1 ");
  EXPECT_NE(row(A(), "2030-03-04").find("SMTP send failed"), std::string::npos);
  EXPECT_EQ(pause(), "300");

  // Before the pause is over nothing is tried, even with the server back.
  smtp.accept_all();
  auto early = reminders::run_digest(db(), mailer(), at("2030-03-04T09:01:00"));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->sent + early->failed, 0);

  // SMTP down altogether: still pending, one more attempt counted, twice the pause.
  pause_over();
  smtp.set_down();
  auto second = reminders::run_digest(db(), mailer(), at("2030-03-04T09:05:00"));
  ASSERT_TRUE(second);
  // Exactly one failure, with the whole server down: the administrator, who already has the
  // message, is not tried again, or there would be two.
  EXPECT_EQ(second->failed, 1);
  EXPECT_EQ(row(A(), "2030-03-04").substr(0, 10), "pending 2 ");
  // 300 seconds after the first failed attempt, 600 after the second.
  EXPECT_EQ(pause(), "600");

  pause_over();
  smtp.accept_all();
  auto third = reminders::run_digest(db(), mailer(), at("2030-03-04T09:15:00"));
  restore_b();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->sent, 1);
  // One entry each over all runs: the retry reached the secretary without a second copy to the
  // administrator.
  EXPECT_EQ(smtp.received(), (std::multiset<std::string>{"a_admin@scoala.test", "secretar@scoala.test"}));
  // The third attempt closes the day, and the error of the earlier ones is cleared, since "-"
  // stands for NULL.
  EXPECT_EQ(row(A(), "2030-03-04"), "sent 3 -");
  // One message per recipient in the outbox, however often it was tried.
  EXPECT_EQ(outbox_files(), 2u);
}

TEST_F(DigestTest, TheEmailIsRomanianTextWithAnHtmlPart) {
  empty_b();
  // One day before the run's date. Together with the fixture's overdue instalment this makes the
  // two items the text announces.
  ASSERT_TRUE(db().exec("update public.vehicles set itp_expiry = '2030-03-04' where school_id = $1", {A()}));
  auto r = reminders::run_digest(db(), mailer(), at("2030-03-05T07:00:00"));
  ASSERT_TRUE(db().exec("update public.vehicles set itp_expiry = null where school_id = $1", {A()}));
  restore_b();
  ASSERT_TRUE(r);
  auto messages = smtp.messages();
  // One message for the administrator and one for the secretary; B adds none because its list was
  // emptied.
  ASSERT_EQ(messages.size(), 2u);
  auto read = mail_reader::split(mail_reader::crlf(messages[0]));
  EXPECT_EQ(mail_reader::decode_header(read.headers.at("subject")), "De urmărit – Școala A – 05.03.2030");
  EXPECT_NE(read.headers.at("content-type").find("multipart/alternative"), std::string::npos);
  auto parts = mail_reader::parts_of(read);
  ASSERT_TRUE(parts.contains("text/plain"));
  ASSERT_TRUE(parts.contains("text/html"));
  const std::string& m = parts["text/plain"];
  EXPECT_NE(m.find("Școala Școala A are azi, 05.03.2030, 2 lucruri de urmărit:"), std::string::npos) << m;
  // From 1 March 2025 to 5 March 2030 is five years with one leap day, 1826 days, plus 4: 1830.
  // Romanian puts "de" between such a number and its noun, but not in "2 lucruri" or "1 zi".
  EXPECT_NE(m.find("- 01.03.2025 · restantă de 1830 de zile · Rata 2, factura INV-1 – Pop Ana – rest de plată 500,00 RON"),
            std::string::npos)
      << m;
  EXPECT_NE(m.find("- 04.03.2030 · expirat de 1 zi · ITP – B-100-ABC"), std::string::npos) << m;
  EXPECT_NE(parts["text/html"].find("<td>ITP – B-100-ABC</td>"), std::string::npos) << parts["text/html"];
}

TEST_F(DigestTest, TheEmailNamesACreditNoteNotAccepted) {
  empty_b();
  // The world's credit note (of INV-1) refused, past its fifth working day (27.02.2030).
  auto docs = db().exec("update public.efactura_documents set state = 'refused', issue_date = '2030-02-20'"
                        " where school_id = $1::uuid and kind = 'credit_note'",
                        {A()});
  ASSERT_TRUE(docs) << docs.error().message;
  auto r = reminders::run_digest(db(), mailer(), at("2030-03-06T07:00:00"));
  // The document is put back before any check on the run, so a failure does not leave a refused
  // credit note for other tests.
  ASSERT_TRUE(db().exec("update public.efactura_documents set state = 'accepted', issue_date = null"
                        " where school_id = $1::uuid and kind = 'credit_note'",
                        {A()}));
  restore_b();
  ASSERT_TRUE(r) << r.error();
  auto messages = smtp.messages();
  ASSERT_FALSE(messages.empty());
  auto parts = mail_reader::parts_of(mail_reader::split(mail_reader::crlf(messages[0])));
  const std::string& m = parts["text/plain"];
  // Issued on Wednesday 20 February 2030, the working days are the 21st, 22nd, 25th, 26th and
  // 27th; the weekend in between does not count.
  EXPECT_NE(m.find("- 27.02.2030 · "), std::string::npos) << m;
  EXPECT_NE(m.find("Factura storno a facturii INV-1 (Pop Ana) nu este acceptată în e-Factura, respinsă"), std::string::npos)
      << m;
  // The same refusal must not also be written as one of the invoice itself. The text searched for
  // starts with "Factura INV-1", which the credit note's line does not contain.
  EXPECT_EQ(m.find("Factura INV-1 (Pop Ana) nu este acceptată"), std::string::npos) << m;
}

TEST(DigestText, DaysAmountsAndNamesAreWrittenAsInTheWindow) {
  // Goes straight to compose_digest without a database. The total of 250 against six items forces
  // the closing line about how many are shown, and the days cover 0, 1, several, -1 and -20.
  json list = {{"total", 250},
               {"items",
                {{{"kind", "medical_certificate"}, {"date", "2030-06-20"}, {"days", 5}, {"name", "Pop <Ana>"}},
                 {{"kind", "instalment"}, {"date", "2030-06-15"}, {"days", 0}, {"name", "Dan Ion"}, {"amount", 1234.5},
                  {"invoice_number", "INV-7"}, {"installment_number", 3}},
                 {{"kind", "vehicle_vignette"}, {"date", "2030-06-16"}, {"days", 1}, {"name", "CJ-01-ABC"}},
                 {{"kind", "instructor_license"}, {"date", "2030-05-26"}, {"days", -20}, {"name", "Ionescu Dan"}},
                 {{"kind", "vehicle_rca"}, {"date", "2030-06-14"}, {"days", -1}, {"name", "CJ-01-ABC"}},
                 {{"kind", "lesson"}, {"date", "2030-06-16"}, {"days", 1}, {"name", "Dan Ion"}, {"reasons", {"instalment", "medical"}}, {"time", "10:30"}}}}};
  auto d = reminders::compose_digest("Școala Auto Test", "2030-06-15", list);
  EXPECT_EQ(d.subject, "De urmărit – Școala Auto Test – 15.06.2030");
  // Each line shows one wording: 5 gives "în 5 zile", 1 "mâine", 0 "azi", -1 "de 1 zi" and -20 "de
  // 20 de zile". Money is written the Romanian way, so 1234.5 becomes 1.234,50.
  for (const char* line : {"Școala Școala Auto Test are azi, 15.06.2030, 250 de lucruri de urmărit:",
                           "- 20.06.2030 · expiră în 5 zile · Certificat medical – Pop <Ana>",
                           "- 15.06.2030 · scadentă azi · Rata 3, factura INV-7 – Dan Ion – rest de plată 1.234,50 RON",
                           "- 16.06.2030 · expiră mâine · Rovinietă – CJ-01-ABC",
                           "- 26.05.2030 · expirat de 20 de zile · Permis instructor – Ionescu Dan",
                           "- 14.06.2030 · expirat de 1 zi · RCA – CJ-01-ABC",
                           "- 16.06.2030 · mâine, 10:30 · Lecție – Dan Ion – rată restantă, certificat medical expirat",
                           "Sunt afișate primele 6 din 250."})
    EXPECT_NE(d.text.find(line), std::string::npos) << line << "\n" << d.text;
  // The name holds angle brackets on purpose: the plain text keeps them, the HTML part must escape
  // them so they are not read as a tag.
  EXPECT_NE(d.html.find("Certificat medical – Pop &lt;Ana&gt;"), std::string::npos);
  EXPECT_EQ(d.html.find("<Ana>"), std::string::npos);
}

TEST(DigestText, TheTrainingAndExamClocksAreWrittenAsInTheWindow) {
  // Kinds whose wording departs from the usual "expires in": exam_ready with -3 days tells how
  // long it has been possible, and instructor_hours names the month and ignores its 15 days. Hours
  // are written 192,5, without the second decimal that money gets.
  json list = {{"total", 5},
               {"items",
                {{{"kind", "medical_certificate"}, {"date", "2030-07-20"}, {"days", 35}, {"name", "Pop Ana"}, {"exam_date", "2030-08-01"}},
                 {{"kind", "psychological_evaluation"}, {"date", "2030-06-17"}, {"days", 2}, {"name", "Pop Ana"}},
                 {{"kind", "schooling_sheet"}, {"date", "2030-06-27"}, {"days", 12}, {"name", "Dan Ion"}},
                 {{"kind", "exam_ready"}, {"date", "2030-06-12"}, {"days", -3}, {"name", "Dan Ion"}, {"reasons", {"practical"}}},
                 {{"kind", "instructor_hours"}, {"date", "2030-06-30"}, {"days", 15}, {"name", "Ionescu Dan"}, {"amount", 192.5},
                  {"hours_limit", 210}}}}};
  auto d = reminders::compose_digest("Școala Auto Test", "2030-06-15", list);
  for (const char* line : {"- 20.07.2030 · expiră în 35 de zile · Certificat medical – Pop Ana – înainte de examenul din 01.08.2030",
                           "- 17.06.2030 · expiră în 2 zile · Aviz psihologic – Pop Ana",
                           "- 27.06.2030 · expiră în 12 zile · Fișa de școlarizare – Dan Ion",
                           "- 12.06.2030 · de 3 zile · Poate relua proba practică – Dan Ion",
                           "- 30.06.2030 · luna aceasta · Ore de conducere – Ionescu Dan – 192,5 din 210"})
    EXPECT_NE(d.text.find(line), std::string::npos) << line << "\n" << d.text;
}

}  // namespace
