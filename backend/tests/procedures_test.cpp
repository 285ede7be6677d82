// The stored procedures, called the way the REST layer calls them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "db_world.hpp"

using namespace tarvelin;
using testdb::run_as;

namespace {

// One row of payment_schedule before insertion. The values stay text and the database converts
// them. An entry such as {1, "300", "2025-03-01"} takes the defaults and so is an open instalment
// with nothing paid. new_invoice builds a std::string from each pointer, so none may be null.
struct Inst {
  int number;
  const char* amount;
  const char* due;
  const char* paid = "0";
  const char* status = "pending";
};

// An instalment as read back by instalments(). The fields are compared as text, so an amount must
// be written with its two decimals: "0.00" matches, "0" does not. A missing status or paid date is
// the empty string.
struct State {
  std::string paid, status, paid_date;
  bool operator==(const State&) const = default;
};
// GoogleTest finds this operator when it prints a mismatch, so a failed comparison shows readable
// text such as 100.00/pending/ instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const State& s) { return o << s.paid << "/" << s.status << "/" << s.paid_date; }

// Meant for assertion messages. The error may be read only when r holds no value, hence the early
// return.
std::string describe(const std::expected<db::Result, db::PgError>& r) {
  if (r) return "ok";
  return r.error().sqlstate + " " + r.error().message + " hint=" + r.error().hint + " constraint=" + r.error().constraint;
}

// Two ways into the database are used side by side. Rows are set up and inspected with plain
// statements on db(), while the procedures under test go through run_as, which takes the caller
// they are to run for. Keep the two apart when adding tests, because the permission checks depend
// on the caller.
class ProceduresTest : public testdb::WorldTest {
 protected:
  // Takes the letter "A" or "B", not a school id. Whatever differs from "A" selects the admin of
  // B.
  testdb::Caller admin(const std::string& school = "A") { return world_->user(school == "A" ? "a_admin" : "b_admin"); }
  // The user id passed as p_created_by. It has to belong to the caller: a payment by A's admin
  // carrying me("B") is refused with 42501.
  std::string me(const std::string& school = "A") { return world_->users[school]; }

  std::string scalar(const std::string& sql, const db::Params& p = {}) {
    auto r = db().exec(sql, p);
    EXPECT_TRUE(r && !r->rows.empty()) << sql << ": " << describe(r);
    return r && !r->rows.empty() ? r->rows[0][0].value_or("<null>") : "<none>";
  }

  // Copies the school and category from one of the school's students, so the school needs at least
  // one. Without a student the insert adds no row and scalar reports the failure.
  std::string new_enrollment(const std::string& school, const std::string& status = "active") {
    return scalar("insert into student_enrollments (school_id, student_id, category_id, status)"
                  " select s.school_id, s.id, s.category_id, $2 from students s where s.school_id = $1 limit 1"
                  " returning id::text",
                  {school, status});
  }

  // Creates an invoice for one of the school's students, then its instalments from the plan. The
  // random part of the invoice number keeps repeated calls from colliding. Both prices are 0
  // because these tests work on the instalment amounts alone. An empty plan gives an invoice
  // without instalments.
  std::string new_invoice(const std::string& school, const std::vector<Inst>& plan, const std::string& enrollment = "") {
    std::string inv = scalar(
        "insert into student_invoices (school_id, student_id, enrollment_id, invoice_number, base_price, total_price)"
        " select s.school_id, s.id, $2::uuid, 'T-' || gen_random_uuid(), 0, 0 from students s where s.school_id = $1 limit 1"
        " returning id::text",
        {school, enrollment.empty() ? db::Value{} : db::Value{enrollment}});
    // The rows are written directly, so a plan can start from states that no payment produced,
    // such as a cancelled instalment or a paid amount with a stale status.
    for (const auto& i : plan) {
      auto r = db().exec("insert into payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date,"
                         " paid_amount, status) values ($1, $2, $3, $4, $5, $6, $7)",
                         {school, inv, std::to_string(i.number), std::string(i.amount), std::string(i.due),
                          std::string(i.paid), std::string(i.status)});
      EXPECT_TRUE(r) << describe(r);
    }
    return inv;
  }

  // Reads the current rows on each call, keyed by instalment number, so call it again after a
  // change. The query does not filter deleted rows. Looking up a number that is absent yields an
  // empty State, and a failed query yields an empty map.
  std::map<int, State> instalments(const std::string& invoice) {
    auto r = db().exec("select installment_number::text as n, paid_amount::text as paid, coalesce(status, '') as status,"
                       " coalesce(paid_date::text, '') as paid_date from payment_schedule where student_invoice_id = $1",
                       {invoice});
    std::map<int, State> out;
    if (!r) return out;
    for (std::size_t i = 0; i < r->rows.size(); ++i)
      out[std::stoi(*r->get(i, "n"))] = {*r->get(i, "paid"), *r->get(i, "status"), *r->get(i, "paid_date")};
    return out;
  }

  // Records a payment dated 2025-02-10, the date that expected paid_date values repeat. The answer
  // holds the new payment's id in column "id", which void_payment needs. A receipt of nullopt is
  // sent as SQL null, which differs from sending a blank string. The school letter picks the
  // caller, the school id and the creator together, so they always agree.
  [[nodiscard]] std::expected<db::Result, db::PgError> pay(const std::string& invoice, const std::string& amount,
                                                           const db::Value& receipt = std::nullopt,
                                                           const std::string& school = "A",
                                                           db::Connection* on = nullptr) {
    // A racing payment passes its own connection here, since db() is busy polling for the lock at
    // that time.
    return run_as(on ? *on : db(), admin(school),
                  "select (r).id::text as id from (select record_payment(p_school_id => $1, p_invoice_id => $2,"
                  " p_amount => $3::numeric, p_payment_date => '2025-02-10', p_method => 'cash', p_receipt_number => $4,"
                  " p_notes => null, p_created_by => $5) as r) x",
                  {world_->schools[school], invoice, amount, receipt, me(school)});
  }

  // Always runs as the admin of school A. The test that needs another caller issues the statement
  // itself.
  [[nodiscard]] std::expected<db::Result, db::PgError> void_payment(const std::string& payment,
                                                                    const std::string& reason = "greșeală") {
    return run_as(db(), admin(), "select void_payment(p_payment_id => $1, p_reason => $2)", {payment, reason});
  }

  // Opens a transaction on `c` as the REST layer would for `who`, left open for the caller.
  bool begin_as(db::Connection& c, const testdb::Caller& who) {
    // The order matters: SET LOCAL and set_config with true last only until the transaction ends,
    // so BEGIN has to come first. The chain stops at the first failing statement and returns
    // false.
    return c.exec("BEGIN") && c.exec("SET LOCAL ROLE " + who.role) &&
           c.exec("select set_config('request.jwt.claims', $1, true)", {testdb::claims_of(who)});
  }

  // Waits until the backend `pid` is blocked on a lock (at most a few seconds).
  bool wait_until_blocked(const std::string& pid) {
    // Gives up after 500 polls with 10 ms of sleep between them, about five seconds. The polls run
    // on db(), because both racing connections are occupied: one holds its transaction open and
    // the other is inside the blocked statement.
    for (int i = 0; i < 500; ++i) {
      auto r = db().exec("select wait_event_type = 'Lock' as blocked from pg_stat_activity where pid = $1::int", {pid});
      if (r && testdb::one(r, "blocked") == "t") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  using Answer = std::expected<db::Result, db::PgError>;

  // Two writers at once: `first` runs as `who` on a connection of its own, its transaction left
  // open while `second` starts on another connection; once the second waits on the first's locks,
  // the first commits. `second_answer` is what the second was answered. (Under
  // ASSERT_NO_FATAL_FAILURE: a failed step ends the test.)
  void race(const testdb::Caller& who, const std::string& first, const db::Params& params,
            const std::function<Answer(db::Connection&)>& second, Answer& second_answer) {
    // Each writer needs a session of its own, because a session does not block on locks it already
    // holds.
    auto c1 = world_->scratch.connect();
    auto c2 = world_->scratch.connect();
    ASSERT_TRUE(c1 && c2);
    ASSERT_TRUE(begin_as(*c1, who));
    // Runs the first statement but does not commit, so the locks it took stay held until the
    // COMMIT below.
    auto held = c1->exec(first, params);
    ASSERT_TRUE(held) << describe(held);
    // The backend id is read before the thread starts. From then on the thread alone uses c2 until
    // it is joined.
    auto pid2 = c2->exec("select pg_backend_pid()::text as p");
    ASSERT_TRUE(pid2);
    std::thread t([&] { second_answer = second(*c2); });
    // This must not be an ASSERT: returning here would destroy a thread that has not been joined,
    // which terminates the whole test program.
    EXPECT_TRUE(wait_until_blocked(*pid2->get(0, "p")));
    // The commit comes before the join because the second writer is waiting for it. Joining first
    // would wait on a thread that cannot finish. The result is kept and asserted only after the
    // join, again so that no early return leaves the thread running.
    const bool committed = static_cast<bool>(c1->exec("COMMIT"));
    t.join();
    ASSERT_TRUE(committed);
  }
};

// Instalments 1: 300 due 1 March; 2: 200 and 3: 500 both due 1 February. Order of filling: 2, 3, 1.
const std::vector<Inst> kPlan = {{1, "300", "2025-03-01"}, {2, "200", "2025-02-01"}, {3, "500", "2025-02-01"}};

// Each case pays in sequence into a fresh invoice with the same plan. With 150 and then 100, the
// first payment leaves 50 open on instalment 2. The second fills that 50 and puts its other 50 on
// instalment 3.
TEST_F(ProceduresTest, RecordPaymentSpreadsByDueDateThenNumberAndMarksPaidInstalments) {
  const struct {
    const char* name;
    std::vector<const char*> payments;
    std::map<int, State> expected;
  } cases[] = {
      {"smaller than the first open rest", {"100"},
       {{1, {"0.00", "pending", ""}}, {2, {"100.00", "pending", ""}}, {3, {"0.00", "pending", ""}}}},
      {"exactly the first open rest", {"200"},
       {{1, {"0.00", "pending", ""}}, {2, {"200.00", "paid", "2025-02-10"}}, {3, {"0.00", "pending", ""}}}},
      {"over two instalments of one due date, lower number first", {"450"},
       {{1, {"0.00", "pending", ""}}, {2, {"200.00", "paid", "2025-02-10"}}, {3, {"250.00", "pending", ""}}}},
      {"two payments continue where the first stopped", {"150", "100"},
       {{1, {"0.00", "pending", ""}}, {2, {"200.00", "paid", "2025-02-10"}}, {3, {"50.00", "pending", ""}}}},
      {"the whole open rest pays everything", {"1000"},
       {{1, {"300.00", "paid", "2025-02-10"}}, {2, {"200.00", "paid", "2025-02-10"}}, {3, {"500.00", "paid", "2025-02-10"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inv = new_invoice(A(), kPlan);
    for (const char* amount : c.payments) {
      auto r = pay(inv, amount);
      ASSERT_TRUE(r) << describe(r);
    }
    // The whole map is compared, so instalments that should be untouched are checked too. A paid
    // date appears only once an instalment is full: 250 of 500 on number 3 leaves it empty.
    EXPECT_EQ(instalments(inv), c.expected);
    // What each payment paid is recorded, and adds up to it.
    EXPECT_EQ(scalar("select count(*) from payments p where p.payment_schedule_id in"
                     " (select id from payment_schedule where student_invoice_id = $1) and p.amount <>"
                     " (select sum(a.amount) from payment_allocations a where a.payment_id = p.id)",
                     {inv}),
              "0");
  }
}

TEST_F(ProceduresTest, RecordPaymentSkipsCancelledInstalmentsAndRefusesBadRequests) {
  // The cancelled instalment is due first, so a spread that ignored the status would put the 150
  // there. It goes to instalment 2 instead and leaves 50 open, which is why 50.01 is one cent too
  // much below.
  auto inv = new_invoice(A(), {{1, "300", "2025-01-01", "0", "cancelled"}, {2, "200", "2025-02-01"}});
  ASSERT_TRUE(pay(inv, "150"));
  EXPECT_EQ(instalments(inv)[1], (State{"0.00", "cancelled", ""}));
  EXPECT_EQ(instalments(inv)[2], (State{"150.00", "pending", ""}));

  // Used in two ways: named under A, the invoice is not found (P0002); named under its real school
  // B, the caller from A is denied (42501).
  auto foreign = new_invoice(B(), kPlan);
  const struct {
    const char* name;
    std::string invoice, amount, method, created_by, school;
    const char* sqlstate;
  } cases[] = {
      {"more than the open rest", inv, "50.01", "cash", me(), A(), "22023"},
      {"zero", inv, "0", "cash", me(), A(), "22023"},
      {"negative", inv, "-5", "cash", me(), A(), "22023"},
      {"three decimals", inv, "10.005", "cash", me(), A(), "22023"},
      {"unknown method", inv, "10", "cheque", me(), A(), "22023"},
      {"invoice of another school under one's own", foreign, "10", "cash", me(), A(), "P0002"},
      {"another school's invoice under that school", foreign, "10", "cash", me(), B(), "42501"},
      {"recorded in another user's name", inv, "10", "cash", me("B"), A(), "42501"},
  };
  // The statement is written out because pay() fixes the method and the creator, which these cases
  // vary. The amount travels as text and is cast to numeric, so 10.005 arrives with its third
  // decimal intact.
  for (const auto& c : cases) {
    auto r = run_as(db(), admin(),
                    "select record_payment(p_school_id => $1, p_invoice_id => $2, p_amount => $3::numeric,"
                    " p_payment_date => '2025-02-10', p_method => $4, p_receipt_number => null, p_notes => null,"
                    " p_created_by => $5)",
                    {c.school, c.invoice, c.amount, c.method, c.created_by});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().sqlstate, c.sqlstate) << c.name << ": " << describe(r);
  }
  EXPECT_EQ(instalments(inv)[2], (State{"150.00", "pending", ""})) << "refusals change nothing";
}

// The two payments overlap on instalment 3, which gets 250 from each. Voiding the first must
// therefore take back 200 from number 2 and only 250 of the 500 on number 3, while the 50 on
// number 1 stays.
TEST_F(ProceduresTest, VoidTakesBackExactlyWhatEachPaymentPaid) {
  auto inv = new_invoice(A(), kPlan);
  auto first = pay(inv, "450");   // 2: 200, 3: 250
  auto second = pay(inv, "300");  // 3: 250, 1: 50
  ASSERT_TRUE(first && second);
  auto first_id = *first->get(0, "id"), second_id = *second->get(0, "id");

  // The call inside the message is evaluated only if the assertion fails, so on the passing path
  // the payment is voided once.
  ASSERT_TRUE(void_payment(first_id)) << describe(void_payment(first_id));
  // The due dates have passed, so what owes again is overdue, not paid; instalment 1, which the
  // voided payment did not touch, is left as it was.
  EXPECT_EQ(instalments(inv), (std::map<int, State>{{1, {"50.00", "pending", ""}},
                                                    {2, {"0.00", "overdue", ""}},
                                                    {3, {"250.00", "overdue", ""}}}));
  EXPECT_EQ(scalar("select voided_at is not null and void_reason = 'greșeală' from payments where id = $1", {first_id}), "t");

  // A payment can be voided once. The second attempt gets 55000, so its amounts are not taken back
  // twice.
  auto twice = void_payment(first_id);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().sqlstate, "55000");
  // A reason made only of spaces counts as missing. The refusal leaves the second payment in
  // force, so it can still be voided below.
  auto blank = void_payment(second_id, "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().sqlstate, "22023");

  // With both payments voided, nothing may remain paid on any of the three instalments.
  ASSERT_TRUE(void_payment(second_id));
  for (const auto& [n, s] : instalments(inv)) EXPECT_EQ(s.paid, "0.00") << n;
  // Paying again after the voids spreads from the start.
  ASSERT_TRUE(pay(inv, "1000"));
  // 1000 is the whole plan, 300 + 200 + 500, so this payment is accepted only if the voids
  // reopened the full amounts.
  for (const auto& [n, s] : instalments(inv)) EXPECT_EQ(s.status, "paid") << n;

  // The payment is already voided, yet the caller from B gets 42501 and not 55000: the permission
  // refusal takes precedence over the state of the payment.
  auto other = run_as(db(), admin("B"), "select void_payment($1, 'x')", {second_id});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().sqlstate, "42501");
}

// There are two ways to be refused, both with 23505. When the earlier payment is already
// committed, the answer carries the hint duplicate_receipt_number. When two payments race, it
// carries the name of the unique constraint.
TEST_F(ProceduresTest, DuplicateReceiptNumbersAreRefusedWithTheCodesTheInterfaceMaps) {
  auto inv = new_invoice(A(), kPlan);
  auto first = pay(inv, "10", std::string("CH-77"));
  ASSERT_TRUE(first) << describe(first);
  auto dup = pay(inv, "10", std::string("CH-77"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().sqlstate, "23505");
  EXPECT_EQ(dup.error().hint, "duplicate_receipt_number");
  // A voided payment keeps its receipt number.
  ASSERT_TRUE(void_payment(*first->get(0, "id")));
  auto after_void = pay(inv, "10", std::string("CH-77"));
  ASSERT_FALSE(after_void);
  EXPECT_EQ(after_void.error().hint, "duplicate_receipt_number");
  // Another school may use the same number.
  EXPECT_TRUE(pay(new_invoice(B(), kPlan), "10", std::string("CH-77"), "B"));
  // Blank is no receipt number at all.
  EXPECT_TRUE(pay(inv, "1", std::string("  ")));
  // The second blank number in the same school is accepted as well, so blanks do not collide with
  // each other.
  EXPECT_TRUE(pay(inv, "1", std::string("")));

  // Two payments racing on different invoices with one number: the unique constraint decides.
  auto inv2 = new_invoice(A(), kPlan);
  // A default-constructed expected would hold a value and look like success, so the variable
  // starts as an error until race assigns the real answer.
  Answer raced = std::unexpected(db::PgError{});
  // The invoices differ, so the writers do not compete for the same instalments. The second waits
  // on the uniqueness of CH-RACE: PostgreSQL holds an insert of an equal key until the first
  // transaction ends, and reports the violation once that one commits.
  ASSERT_NO_FATAL_FAILURE(race(
      admin(), "select record_payment($1, $2, 10, '2025-02-10', 'cash', 'CH-RACE', null, $3)", {A(), inv, me()},
      [&](db::Connection& c) { return pay(inv2, "10", std::string("CH-RACE"), "A", &c); }, raced));
  ASSERT_FALSE(raced);
  EXPECT_EQ(raced.error().sqlstate, "23505");
  // The constraint name is part of what is checked here, both as a field and inside the message,
  // so renaming the constraint in the schema breaks this test.
  EXPECT_EQ(raced.error().constraint, "payments_school_receipt_number_key");
  EXPECT_NE(raced.error().message.find("payments_school_receipt_number_key"), std::string::npos) << raced.error().message;
}

TEST_F(ProceduresTest, TwoPaymentsAtOnceCannotBothPassTheOpenRest) {
  // Either payment of 600 fits the open 1000 alone, but together they make 1200. The second has to
  // wait for the first and then measure against the remaining 400. If it judged by the rest it saw
  // before waiting, both would pass.
  auto inv = new_invoice(A(), {{1, "1000", "2025-02-01"}});
  Answer second = std::unexpected(db::PgError{});
  ASSERT_NO_FATAL_FAILURE(race(
      admin(), "select record_payment($1, $2, 600, '2025-02-10', 'cash', null, null, $3)", {A(), inv, me()},
      [&](db::Connection& c) { return pay(inv, "600", std::nullopt, "A", &c); }, second));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().sqlstate, "22023") << describe(second);
  // Only the first payment is on the instalment; the refused one left no part behind.
  EXPECT_EQ(instalments(inv)[1].paid, "600.00");
}

// The cancelled total counts only what is still owed: in the first case 200 of instalment 2 plus
// 300 of instalment 3, so 500. The undo sets the status by the due date, not by what was stored
// before. Instalment 2 was pending but comes back overdue, while number 3, due in 2999, comes back
// pending.
TEST_F(ProceduresTest, WithdrawCancelsWhatIsOwedAndUndoRestoresIt) {
  const struct {
    const char* name;
    std::vector<Inst> plan;
    const char* cancelled_total;
    std::map<int, std::string> withdrawn;  // statuses while withdrawn
    std::map<int, std::string> restored;   // statuses after the undo
  } cases[] = {
      {"fully, partly and un-paid",
       {{1, "400", "2025-01-01", "400", "paid"}, {2, "300", "2025-02-01", "100", "pending"}, {3, "300", "2999-01-01"}},
       "500.00", {{1, "paid"}, {2, "cancelled"}, {3, "cancelled"}}, {{1, "paid"}, {2, "overdue"}, {3, "pending"}}},
      {"everything paid cancels nothing",
       {{1, "400", "2025-01-01", "400", "paid"}, {2, "600", "2025-02-01", "600", "paid"}},
       "0", {{1, "paid"}, {2, "paid"}}, {{1, "paid"}, {2, "paid"}}},
      {"an instalment cancelled before stays cancelled",
       {{1, "400", "2025-01-01", "0", "cancelled"}, {2, "600", "2999-02-01"}},
       "600.00", {{1, "cancelled"}, {2, "cancelled"}}, {{1, "cancelled"}, {2, "pending"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The enrolment starts as suspended, not active, so the check after the undo shows that the
    // earlier status is restored and not a fixed one.
    auto enr = new_enrollment(A(), "suspended");
    auto inv = new_invoice(A(), c.plan, enr);
    auto w = run_as(db(), admin(),
                    "select (withdraw_enrollment(p_enrollment_id => $1, p_withdrawn_on => '2025-03-01',"
                    " p_reason => '  mutat în alt oraș ') ->> 'cancelled_total') as t",
                    {enr});
    ASSERT_TRUE(w) << describe(w);
    // Compared as numbers, because the same total can be written as 0 or as 0.00.
    EXPECT_EQ(std::stod(*w->get(0, "t")), std::stod(c.cancelled_total));
    std::map<int, std::string> st;
    for (const auto& [n, s] : instalments(inv)) st[n] = s.status;
    EXPECT_EQ(st, c.withdrawn);
    // The reason was sent with spaces around it and is stored trimmed. The snapshot exists while
    // the enrolment is withdrawn and is gone after the undo.
    EXPECT_EQ(scalar("select status || '|' || withdrawn_on || '|' || withdrawal_reason || '|' || (withdrawal_snapshot is not null)"
                     " from student_enrollments where id = $1",
                     {enr}),
              "withdrawn|2025-03-01|mutat în alt oraș|true");
    // Paid parts are kept while withdrawn.
    for (const auto& i : c.plan) EXPECT_EQ(std::stod(instalments(inv)[i.number].paid), std::stod(i.paid));

    // Withdrawing a second time is refused with 55000, so the first date and reason stand.
    auto again = run_as(db(), admin(), "select withdraw_enrollment($1, '2025-03-02', 'din nou')", {enr});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().sqlstate, "55000");

    auto undo = run_as(db(), admin(), "select undo_enrollment_withdrawal(p_enrollment_id => $1)", {enr});
    ASSERT_TRUE(undo) << describe(undo);
    // The map is reused, so the statuses from the withdrawn phase have to be dropped before
    // reading again.
    st.clear();
    for (const auto& [n, s] : instalments(inv)) st[n] = s.status;
    EXPECT_EQ(st, c.restored);
    EXPECT_EQ(scalar("select status || '|' || coalesce(withdrawn_on::text, '-') || '|' || (withdrawal_snapshot is null)"
                     " from student_enrollments where id = $1",
                     {enr}),
              "suspended|-|true");
    // After the first undo the enrolment is no longer withdrawn, so there is nothing left to undo.
    auto undo_again = run_as(db(), admin(), "select undo_enrollment_withdrawal($1)", {enr});
    ASSERT_FALSE(undo_again);
    EXPECT_EQ(undo_again.error().sqlstate, "55000");
  }
}

TEST_F(ProceduresTest, WithdrawRefusesBadReasonsAndOtherSchools) {
  // One enrolment serves the whole table, which works because each case is refused and leaves it
  // active.
  auto enr = new_enrollment(A());
  const struct {
    const char* name;
    std::string reason;
    testdb::Caller who;
    const char* sqlstate;
  } cases[] = {
      {"blank reason", "   ", admin(), "22023"},
      {"reason over 500 characters", std::string(501, 'x'), admin(), "22023"},
      {"another school's user", "motiv", admin("B"), "42501"},
  };
  for (const auto& c : cases) {
    auto r = run_as(db(), c.who, "select withdraw_enrollment($1, '2025-03-01', $2)", {enr, c.reason});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().sqlstate, c.sqlstate) << c.name << ": " << describe(r);
  }
  // A random id matches no enrolment. An otherwise valid call then gives P0002, distinct from the
  // 42501 for an enrolment of another school.
  auto missing = run_as(db(), admin(), "select withdraw_enrollment(gen_random_uuid(), '2025-03-01', 'x')");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sqlstate, "P0002");
}

TEST_F(ProceduresTest, TwentyConcurrentCallersGetDistinctInvoiceNumbersAndGroups) {
  // A new series has no groups, so the numbers handed out below must run from 1 to 20 without
  // gaps.
  auto series = scalar("insert into series (school_id, name, category, start_date) values ($1, 'Seria paralelă', 'B', '2025-01-01')"
                       " returning id::text",
                       {A()});
  constexpr int kCallers = 20;
  // Sized in advance so that each thread fills the slot of its own index and the vector never
  // grows while threads run.
  std::vector<std::string> numbers(kCallers), groups(kCallers);
  std::vector<std::string> errors;
  std::mutex mu;
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < kCallers; ++i) {
    // The index is captured by value, because the loop variable goes on changing while the threads
    // run.
    threads.emplace_back([&, i] {
      auto c = world_->scratch.connect();
      // Acts as a starting gate: each thread counts itself in and spins until all 20 have
      // connected, so the calls overlap. The count goes up before the connection is checked;
      // otherwise one failed connect would leave the others spinning forever.
      ready++;
      while (ready < kCallers) std::this_thread::yield();
      if (!c) return;
      auto n = run_as(*c, admin(), "select next_invoice_number(p_school_id => $1) as n", {A()});
      auto g = run_as(*c, admin(), "select auto_create_next_group(p_series_id => $1, p_school_id => $2, p_max_capacity => 25)::text as g",
                      {series, A()});
      // Taken only after both calls have returned, so the lock protects the shared vectors without
      // putting the database calls one after another.
      std::lock_guard lock(mu);
      if (n) numbers[i] = *n->get(0, "n");
      else errors.push_back(describe(n));
      if (g) groups[i] = *g->get(0, "g");
      else errors.push_back(describe(g));
    });
  }
  // The results may be read without the mutex only once the threads have been joined.
  for (auto& t : threads) t.join();
  ASSERT_TRUE(errors.empty()) << errors.front();
  // A set drops duplicates, so a size of 20 means that no invoice number was handed out twice.
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), std::size_t(kCallers));
  EXPECT_EQ(scalar("select string_agg(group_number::text, ',' order by group_number) || '|' || bool_and(name = 'Grupa ' || group_number)"
                   " || '|' || bool_and(max_capacity = 25 and status = 'active') from groups where series_id = $1",
                   {series}),
            "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20|true|true");
  auto next = run_as(db(), admin(), "select get_next_group_number(p_series_id => $1) as n", {series});
  EXPECT_EQ(testdb::one(next, "n"), "21");
}

// Follows one counter through a change of settings. It hands out 500 and 501, and the setting is
// then lowered to 1. The next number would be 502, but an invoice is given that one by hand, so
// the call has to return 503.
TEST_F(ProceduresTest, InvoiceNumbersFollowTheSchoolsPrefixAndNeverGoBack) {
  ASSERT_TRUE(db().exec("update schools set settings = '{\"invoice_settings\":{\"invoice_prefix\":\"FCT\",\"next_invoice_number\":500}}'"
                        " where id = $1",
                        {B()}));
  auto first = run_as(db(), admin("B"), "select next_invoice_number($1) as n", {B()});
  auto second = run_as(db(), admin("B"), "select next_invoice_number($1) as n", {B()});
  EXPECT_EQ(testdb::one(first, "n"), "FCT-500");
  EXPECT_EQ(testdb::one(second, "n"), "FCT-501");
  // Lowering the setting does not hand out numbers again; a number already on an invoice is skipped.
  ASSERT_TRUE(db().exec("update schools set settings = '{\"invoice_settings\":{\"invoice_prefix\":\"FCT\",\"next_invoice_number\":1}}'"
                        " where id = $1",
                        {B()}));
  // Writes the number onto an existing invoice of the school without going through
  // next_invoice_number, so the counter has not seen it.
  ASSERT_TRUE(db().exec("update student_invoices set invoice_number = 'FCT-502' where id = (select id from student_invoices"
                        " where school_id = $1 limit 1)",
                        {B()}));
  auto third = run_as(db(), admin("B"), "select next_invoice_number($1) as n", {B()});
  EXPECT_EQ(testdb::one(third, "n"), "FCT-503");
  // Handing out a number changes the school's sequence, so a caller from another school is
  // refused.
  auto refused = run_as(db(), admin("A"), "select next_invoice_number($1) as n", {B()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sqlstate, "42501");
}

TEST_F(ProceduresTest, GroupNumberingAndArchivingAGroupReleasesItsEnrolments) {
  auto series = scalar("insert into series (school_id, name, category, start_date) values ($1, 'Seria goală', 'B', '2025-01-01')"
                       " returning id::text",
                       {A()});
  // A series without groups starts at 1. Asking for the number reserves nothing: the group created
  // next still becomes number 1.
  EXPECT_EQ(testdb::one(run_as(db(), admin(), "select get_next_group_number($1) as n", {series}), "n"), "1");
  // A null capacity is accepted and stored as null, not replaced by a default.
  auto made = run_as(db(), admin(), "select auto_create_next_group($1, $2, null)::text as g", {series, A()});
  ASSERT_TRUE(made) << describe(made);
  auto group = *made->get(0, "g");
  EXPECT_EQ(scalar("select name || '|' || coalesce(max_capacity::text, 'null') from groups where id = $1", {group}), "Grupa 1|null");
  // B's admin names their own school, so the permission holds, but the series belongs to A and is
  // not found there: P0002, not 42501.
  auto wrong_school = run_as(db(), admin("B"), "select auto_create_next_group($1, $2, null)", {series, B()});
  ASSERT_FALSE(wrong_school);
  EXPECT_EQ(wrong_school.error().sqlstate, "P0002");

  // An enrolment placed in the group opens a history row; archiving the group closes it and
  // takes the enrolment out of the group.
  auto enr = new_enrollment(A());
  // The test only updates the enrolment. The history row checked next is written by the database
  // as a consequence of that update.
  ASSERT_TRUE(run_as(db(), admin(), "update student_enrollments set group_id = $2 where id = $1", {enr, group}));
  EXPECT_EQ(scalar("select count(*) from student_group_history where enrollment_id = $1 and group_id = $2 and left_at is null",
                   {enr, group}),
            "1");
  // An update that matches no row still succeeds in SQL, so the affected count is checked as well
  // as the result.
  auto archived = run_as(db(), admin(), "update groups set status = 'archived', deleted_at = now() where id = $1", {group});
  ASSERT_TRUE(archived && archived->affected == 1) << describe(archived);
  EXPECT_EQ(scalar("select coalesce(group_id::text, 'none') from student_enrollments where id = $1", {enr}), "none");
  EXPECT_EQ(scalar("select count(*) from student_group_history where enrollment_id = $1 and left_at is not null", {enr}), "1");
  // The archived group keeps its number.
  EXPECT_EQ(testdb::one(run_as(db(), admin(), "select get_next_group_number($1) as n", {series}), "n"), "2");
}

TEST_F(ProceduresTest, SchoolTotalsAndStatusRefresh) {
  // A school of its own, so other tests' instalments do not count.
  ASSERT_TRUE(db().exec("insert into auth.users (id, email) values (gen_random_uuid(), 'totals@scoala.test')"));
  auto uid = scalar("select id::text from auth.users where email = 'totals@scoala.test'");
  // The new account signs itself up, which creates the school and makes the account its admin. The
  // same account is then the caller for the totals.
  auto su = run_as(db(), testdb::Caller{"authenticated", uid},
                   "select (signup_school_and_admin('Școala T', null, null, 'a', 'b', 'c', 'd', 'e', $1, 'totals@scoala.test',"
                   " 'T', 'T', null) ->> 'school_id') as id",
                   {uid});
  ASSERT_TRUE(su) << describe(su);
  std::string t = *su->get(0, "id");
  // new_invoice picks a student of the school, and this new school has none yet.
  ASSERT_TRUE(db().exec("insert into students (school_id, first_name, last_name) values ($1, 'X', 'Y')", {t}));
  testdb::Caller who{"authenticated", uid};
  // Counted on 2025-06-01, the open amounts are 150 on instalment 2 and 300 on number 3, so 450
  // outstanding and 150 overdue. Number 2 is still stored as pending but counts as overdue, so the
  // totals go by the due date and not the stored status. The cancelled 999 enters neither the sums
  // nor the counts.
  new_invoice(t, {{1, "100", "2025-01-01", "100", "paid"},
                  {2, "200", "2025-01-15", "50", "pending"},
                  {3, "300", "2999-01-01"},
                  {4, "999", "2025-01-01", "0", "cancelled"}});
  auto totals = run_as(db(), who, "select * from get_school_payment_totals(p_school_id => $1, p_today => '2025-06-01')", {t});
  ASSERT_TRUE(totals && totals->rows.size() == 1) << describe(totals);
  EXPECT_EQ(std::stod(*totals->get(0, "outstanding")), 450.0);
  EXPECT_EQ(std::stod(*totals->get(0, "overdue_outstanding")), 150.0);
  EXPECT_EQ(totals->get(0, "paid_count"), "1");
  EXPECT_EQ(totals->get(0, "pending_count"), "1");
  EXPECT_EQ(totals->get(0, "overdue_count"), "1");
  // The dashboard sums its overdue amount on its own: the same 150, the cancelled one left out.
  auto figures = run_as(db(), who,
                        "select (get_dashboard_figures(p_school_id => $1, p_today => '2025-06-01')"
                        " ->> 'overdue_outstanding')::numeric::text as overdue",
                        {t});
  ASSERT_TRUE(figures && figures->rows.size() == 1) << describe(figures);
  EXPECT_EQ(std::stod(*figures->get(0, "overdue")), 150.0);

  // Unlike the totals, this writes the statuses: instalment 2 changes from pending to overdue in
  // the table, and the other three keep theirs.
  ASSERT_TRUE(run_as(db(), who, "select refresh_payment_schedule_statuses(p_school_id => $1)", {t}));
  EXPECT_EQ(scalar("select string_agg(installment_number || ':' || status, ',' order by installment_number)"
                   " from payment_schedule where school_id = $1",
                   {t}),
            "1:paid,2:overdue,3:pending,4:cancelled");
}

// The refresh reads only the instalments whose status may be out of date; every stale way must
// still be found, and up-to-date ones (the boundary day included) left as they are.
TEST_F(ProceduresTest, StatusRefreshFindsEveryStaleInstalmentAndOnlyThose) {
  // The day is taken from the database in the Bucharest time zone, so the boundary cases do not
  // depend on the clock or zone of the machine running the test.
  const std::string today = scalar("select (now() at time zone 'Europe/Bucharest')::date::text");
  const std::string yesterday = scalar("select ((now() at time zone 'Europe/Bucharest')::date - 1)::text");
  struct Case {
    const char* amount;
    std::string due;
    const char* paid;
    const char* status;  // nullptr: no status stored
    const char* after;
  };
  // The expected results follow one order of checks. Cancelled stays cancelled; a full paid amount
  // gives paid, whatever the due date; otherwise a due date before today gives overdue, and today
  // or later gives pending. So 60 of 100 due yesterday and stored as paid becomes overdue.
  const std::vector<Case> cases = {
      {"100", yesterday, "0", "pending", "overdue"},     // the due day went by
      {"100", yesterday, "100", "pending", "paid"},      // paid and overdue on the same day
      {"100", today, "0", "pending", "pending"},         // due today: not overdue yet
      {"100", "2999-01-01", "100", "pending", "paid"},   // paid without its status set
      {"100", today, "0", "overdue", "pending"},         // due date moved to today
      {"100", "2999-01-01", "40", "overdue", "pending"}, // due date moved on
      {"100", yesterday, "100", "overdue", "paid"},
      {"100", yesterday, "60", "overdue", "overdue"},
      {"100", yesterday, "60", "paid", "overdue"},       // a payment voided without its status set
      {"100", "2999-01-01", "0", "paid", "pending"},
      {"100", "2999-01-01", "100", "paid", "paid"},
      {"100", yesterday, "0", nullptr, "overdue"},
      {"100", "2999-01-01", "100", nullptr, "paid"},
      {"100", yesterday, "0", "cancelled", "cancelled"},
  };
  const std::string school = world_->schools["A"];
  // The plan is empty because Inst cannot express a null status. The rows are inserted below
  // instead.
  std::string inv = new_invoice(school, {});
  // Case i becomes instalment i + 1, and the check at the end relies on the same mapping. Number
  // 99 is kept for the deleted row, so the table has to stay shorter than that.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto r = db().exec("insert into payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date,"
                       " paid_amount, status) values ($1, $2, $3, $4, $5, $6, $7)",
                       {world_->schools["A"], inv, std::to_string(i + 1), std::string(c.amount), c.due,
                        std::string(c.paid), c.status ? db::Value{std::string(c.status)} : db::Value{}});
    ASSERT_TRUE(r) << describe(r);
  }
  // A deleted instalment is not touched.
  ASSERT_TRUE(db().exec("insert into payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date,"
                        " paid_amount, status, deleted_at) values ($1, $2, 99, 100, $3, 0, 'pending', now())",
                        {world_->schools["A"], inv, yesterday}));
  ASSERT_TRUE(run_as(db(), admin(), "select refresh_payment_schedule_statuses(p_school_id => $1)", {world_->schools["A"]}));
  auto got = instalments(inv);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(got[static_cast<int>(i + 1)].status, cases[i].after)
        << "case " << i + 1 << ": " << (cases[i].status ? cases[i].status : "null") << " due " << cases[i].due
        << " paid " << cases[i].paid;
  // Due yesterday and unpaid, this row would have become overdue if the refresh had touched
  // deleted instalments.
  EXPECT_EQ(got[99].status, "pending");
}

// Deleting a document answers with a boolean, not an error: false for a document of another school
// and false for one already deleted. The foreign attempt comes first, so the true that follows
// also shows that the attempt changed nothing.
TEST_F(ProceduresTest, DocumentsAndAnalyticsConsent) {
  auto doc = scalar("select id::text from student_documents where school_id = $1 and document_name = 'spare.pdf'", {A()});
  auto other = run_as(db(), admin("B"), "select soft_delete_document(doc_id => $1) as ok", {doc});
  EXPECT_EQ(testdb::one(other, "ok"), "f");
  auto own = run_as(db(), admin(), "select soft_delete_document(doc_id => $1) as ok", {doc});
  EXPECT_EQ(testdb::one(own, "ok"), "t");
  auto again = run_as(db(), admin(), "select soft_delete_document(doc_id => $1) as ok", {doc});
  EXPECT_EQ(testdb::one(again, "ok"), "f");

  auto none = run_as(db(), admin("B"), "select count(*) as n from get_analytics_consent(p_school_id => $1)", {B()});
  EXPECT_EQ(testdb::one(none, "n"), "1");  // seeded row
  ASSERT_TRUE(run_as(db(), admin("B"), "select update_analytics_consent(p_school_id => $1, p_analytics_enabled => true,"
                                       " p_error_reporting_enabled => false)",
                     {B()}));
  // A hash of 64 letters a is accepted, while 'ABC' is refused with 22023. The final read still
  // finds the accepted hash, so the refused call did not overwrite it.
  std::string hash(64, 'a');
  ASSERT_TRUE(run_as(db(), admin("B"), "select set_analytics_user_hash(p_school_id => $1, p_user_hash => $2)", {B(), hash}));
  auto bad_hash = run_as(db(), admin("B"), "select set_analytics_user_hash($1, 'ABC')", {B()});
  ASSERT_FALSE(bad_hash);
  EXPECT_EQ(bad_hash.error().sqlstate, "22023");
  auto read = run_as(db(), admin("B"), "select analytics_enabled, error_reporting_enabled, last_consent_date is not null as dated,"
                                       " user_id_hash from get_analytics_consent($1)",
                     {B()});
  ASSERT_TRUE(read && read->rows.size() == 1);
  EXPECT_EQ(read->get(0, "analytics_enabled"), "t");
  EXPECT_EQ(read->get(0, "error_reporting_enabled"), "f");
  EXPECT_EQ(read->get(0, "dated"), "t");
  EXPECT_EQ(read->get(0, "user_id_hash"), hash);
  // Here a foreign school raises 42501, unlike the document call above, which only answers false.
  auto foreign = run_as(db(), admin("A"), "select update_analytics_consent($1, false, false)", {B()});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().sqlstate, "42501");
}

TEST_F(ProceduresTest, SignUpBindsOnlyAFreshAccountWithoutASchool) {
  // The age is subtracted from the current time as an interval, so "2 days" gives an account
  // created two days ago.
  auto make_account = [&](const std::string& email, const std::string& age) {
    return scalar("insert into auth.users (email, created_at) values ($1, now() - $2::interval) returning id::text", {email, age});
  };
  // The caller, the account id and the e-mail are separate arguments, so that a case can make them
  // disagree.
  auto signup = [&](const testdb::Caller& who, const std::string& auth_id, const std::string& email) {
    return run_as(db(), who,
                  "select signup_school_and_admin(school_name => 'Școala Nouă', school_cui => 'RO123', school_reg_com => null,"
                  " school_address => 'Str. 1', school_city => 'Iași', school_county => 'Iași', school_phone => '+40700000000',"
                  " school_email => 'n@s.ro', admin_auth_id => $1::uuid, admin_email => $2, admin_first_name => 'Ion',"
                  " admin_last_name => 'Pop', admin_phone => '') as j",
                  {auth_id, email});
  };
  auto fresh = make_account("nou@s.ro", "1 minute");
  auto stale = make_account("vechi@s.ro", "2 days");
  // The refusals leave the fresh account without a school. The successful sign-up after the loop
  // depends on that.
  const struct {
    const char* name;
    testdb::Caller who;
    std::string auth_id, email;
    const char* sqlstate;
  } refusals[] = {
      {"an account that does not exist", testdb::World::anon(), "00000000-0000-4000-8000-000000000001", "nou@s.ro", "P0002"},
      {"an account created long ago", testdb::World::anon(), stale, "vechi@s.ro", "55000"},
      {"an e-mail that is not the account's", testdb::World::anon(), fresh, "altul@s.ro", "22023"},
      {"someone else's account while signed in", world_->user("fresh"), fresh, "nou@s.ro", "42501"},
      {"an account that already has a school", world_->user("a_admin"), world_->auth["a_admin"], "a_admin@scoala.test", "55000"},
  };
  for (const auto& c : refusals) {
    auto r = signup(c.who, c.auth_id, c.email);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().sqlstate, c.sqlstate) << c.name << ": " << describe(r);
  }
  auto ok = signup(testdb::World::anon(), fresh, "Nou@S.ro");
  ASSERT_TRUE(ok) << describe(ok);
  EXPECT_NE(testdb::one(ok, "j").find("\"success\": true"), std::string::npos) << testdb::one(ok, "j");
  // The empty phone is stored as null. The new user gets the Admin role of the new school but is
  // not a super admin.
  EXPECT_EQ(scalar("select s.name || '|' || s.cui || '|' || r.name || '|' || coalesce(u.phone, 'null') || '|' || u.is_super_admin"
                   " from users u join schools s on s.id = u.school_id join roles r on r.id = u.role_id where u.auth_id = $1",
                   {fresh}),
            "Școala Nouă|RO123|Admin|null|false");
  // One school per sign-up.
  auto twice = signup(testdb::World::anon(), fresh, "nou@s.ro");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().sqlstate, "55000");
  // The count would be higher if a refused attempt or the second sign-up had left its school
  // behind.
  EXPECT_EQ(scalar("select count(*) from schools where name = 'Școala Nouă'"), "1");
}

TEST_F(ProceduresTest, TwoAdminsDemotingEachOtherAtOnceLeaveTheSchoolOne) {
  const auto second = new_account("second-admin@scoala.test", A(), "Admin", "Dan");
  ASSERT_TRUE(second);
  const std::string second_auth = second->auth_id;
  const std::string second_admin = second->id;
  // Both callers run the same statement, each with the other's user id. It looks up the Secretary
  // role in the given school, so that role has to exist there.
  const std::string demote = "update users set role_id = (select id from roles where school_id = $1 and name = 'Secretary')"
                             " where id = $2";
  Answer raced = std::unexpected(db::PgError{});
  // Each writer changes a different user row, so the wait that race expects cannot come from the
  // row itself; the database has to serialize demotions within a school. Without that, each would
  // still see the other as admin, both would pass, and the school would have none.
  ASSERT_NO_FATAL_FAILURE(race(
      admin(), demote, {A(), second_admin},
      [&](db::Connection& c) { return run_as(c, testdb::Caller{"authenticated", second_auth}, demote, {A(), me()}); }, raced));
  ASSERT_FALSE(raced);
  EXPECT_EQ(raced.error().sqlstate, "P0001") << describe(raced);
  // The admin who is left is the first caller, whose demotion of the other was committed.
  EXPECT_EQ(scalar("select count(*) from users u join roles r on r.id = u.role_id"
                   " where u.school_id = $1 and u.deleted_at is null and r.name = 'Admin'",
                   {A()}),
            "1");
}

TEST_F(ProceduresTest, TwoInvoicesOfOneNumberAtOnceCannotBothBeStored) {
  // The prices are fixed and the number is a constant, so the two runs differ only in their
  // connection.
  const std::string insert =
      "insert into student_invoices (school_id, student_id, invoice_number, base_price, total_price)"
      " select s.school_id, s.id, 'RACE-1', 100, 100 from students s where s.school_id = $1 limit 1";
  Answer raced = std::unexpected(db::PgError{});
  ASSERT_NO_FATAL_FAILURE(race(admin(), insert, {A()}, [&](db::Connection& c) { return run_as(c, admin(), insert, {A()}); }, raced));
  ASSERT_FALSE(raced);
  // P0001 is the code of an exception raised in PL/pgSQL without a code of its own. The duplicate
  // is therefore reported by a check in the database and not as the 23505 of a unique constraint.
  EXPECT_EQ(raced.error().sqlstate, "P0001") << describe(raced);
  EXPECT_EQ(scalar("select count(*) from student_invoices where invoice_number = 'RACE-1'"), "1");
}

}  // namespace
