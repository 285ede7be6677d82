/*
 * Sends due invoices and credit notes to the national system and collects its answers, in passes
 * of one background thread that sleeps in between or is woken early. A pass queues what is due,
 * reads the messages of restored schools, then claims documents one by one and moves them on:
 * queued, sending, uploaded, accepted or refused. Claims, call pace and seen messages live in the
 * database, so several instances can work side by side. A sending is recorded before its upload;
 * one left without an answer is looked for in the message list before another upload.
 */
#include "efactura/sender.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/loop_thread.hpp"
#include "efactura/document.hpp"
#include "efactura/texts.hpp"
#include "efactura/xml_read.hpp"
#include "http/util.hpp"
#include "storage/storage.hpp"

namespace tarvelin::efactura {

namespace {

// The download route reads the stored XML under this same bucket name, so the two must change
// together.
constexpr const char* kBucket = "efactura";
// How many documents one pass takes at most (the next pass goes on).
constexpr int kPerPass = 500;
// The share of the national system's calls a minute the pace uses.
constexpr double kPaceShare = 0.9;
// The list's types of the school's own uploads: accepted, and refused with an error file.
constexpr const char* kSentMessage = "FACTURA TRIMISA";
constexpr const char* kErrorMessage = "ERORI FACTURA";
// What the window says of an upload whose answer never came (format(), the sending's time as %s).
constexpr const char* kLookingNote =
    "'Trimiterea din %s nu a primit răspuns; se caută în lista de mesaje ANAF și nu se trimite din nou "
    "până când lista nu arată că nu a ajuns.'";
// Both notes are spliced into the SQL as the first argument of format(), so they bring their own
// quotes and hold a single %s; another percent sign or a bare apostrophe would break the
// statement.
constexpr const char* kUnsettledNote =
    "'Trimiterea din %s nu a primit răspuns și nu apare încă în lista de mesaje ANAF. Nu se trimite din nou "
    "până când lista nu arată că nu a ajuns; verificați în SPV dacă factura este acolo.'";

void log_line(const std::string& text) { std::fprintf(stderr, "tarvelin-backend: e-Factura: %s\n", text.c_str()); }

std::string seconds_text(std::chrono::seconds s) { return std::to_string(s.count()); }

// The text is cast to jsonb by the update that stores it; the keys are the ones the problems route
// answers with.
std::string problems_json(const std::vector<Problem>& problems) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& p : problems) out.push_back({{"field", p.field}, {"message", p.message}, {"page", p.page}});
  return out.dump();
}

std::string reasons_json(const std::vector<std::string>& reasons) { return nlohmann::json(reasons).dump(); }

}  // namespace

// Starts from the defaults and overrides what the environment sets; an unusable value ends in an
// error text, not in a silent default. The client's options come in by reference because the call
// time-out is theirs, and the lease is checked against it at the end.
std::expected<SenderOptions, std::string> sender_options_from_environment(ClientOptions& client) {
  SenderOptions o;
  const std::pair<const char*, std::chrono::seconds*> keys[] = {
      {"TARVELIN_EFACTURA_INTERVAL_SECONDS", &o.interval}, {"TARVELIN_EFACTURA_RETRY_SECONDS", &o.retry},
      {"TARVELIN_EFACTURA_POLL_SECONDS", &o.poll},         {"TARVELIN_EFACTURA_RECONCILE_SECONDS", &o.reconcile_grace},
      {"TARVELIN_EFACTURA_LEASE_SECONDS", &o.lease},       {"TARVELIN_EFACTURA_TIMEOUT_SECONDS", &client.timeout},
      {"TARVELIN_EFACTURA_MAX_POLL_SECONDS", &o.max_poll}, {"TARVELIN_EFACTURA_UNSETTLED_SECONDS", &o.unsettled},
      {"TARVELIN_EFACTURA_MINUTE_SECONDS", &o.minute},
  };
  // False means the variable is unset or empty and the default stays. "90" gives 90; "0", "10s"
  // and "86401" are errors, and so is a number too long for a long, since strtol then returns a
  // limit far outside the range.
  auto number = [](const char* name, long& out) -> std::expected<bool, std::string> {
    const char* v = std::getenv(name);
    if (!v || !*v) return false;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (!end || *end || n < 1 || n > 86400) return std::unexpected(std::string(name) + " must be 1..86400");
    out = n;
    return true;
  };
  for (auto [name, target] : keys) {
    long n = 0;
    auto given = number(name, n);
    if (!given) return std::unexpected(given.error() + " seconds");
    if (*given) *target = std::chrono::seconds(n);
  }
  for (auto [name, target] : {std::pair{"TARVELIN_EFACTURA_CALLS_PER_MINUTE", &o.calls_per_minute},
                              std::pair{"TARVELIN_EFACTURA_STATUS_ASKS_PER_DAY", &o.status_asks_per_day}}) {
    long n = 0;
    auto given = number(name, n);
    if (!given) return std::unexpected(given.error());
    if (*given) *target = static_cast<int>(n);
  }
  // A claim renewed before a call must outlast it, and the write after it.
  if (o.lease < 2 * client.timeout)
    return std::unexpected("TARVELIN_EFACTURA_LEASE_SECONDS must be at least twice the call time-out");
  return o;
}

// A copy of the claimed row, filled by position in run_pass: the order of the fields up to lease
// must stay that of the query's returning list.
struct Sender::Claimed {
  std::string id, school_id, invoice_id, kind, state, upload_index, download_id, sending_started_at;
  int attempts = 0;
  int failures = 0;
  double sending_age_seconds = 0;
  int asks = 0;        // stareMesaj asks of this upload, or looks for a lost one
  int asks_today = 0;  // of those, today's
  std::string lease;   // lease_until as claimed or last renewed: every write holds it
  bool lost = false;   // the claim ran out and another instance may have it: nothing more is done
};

// The thread uses this object's members, and destroying a std::thread that is still joinable ends
// the process, so it is stopped first.
Sender::~Sender() { stop(); }

// Returns the stored token while it has more than refresh_before left, else refreshes it. With
// refresh_before at 300 s, a token with 301 s left is returned as it is and one with 300 s is
// refreshed.
std::expected<std::string, Failure> Sender::access_token(db::Connection& conn, const std::string& school_id) {
  auto tokens = tokens_.load(school_id);
  // A connection with last_error set is passed over when run_pass claims documents, so this stops
  // the school's sending. It is therefore called here only where connecting again is needed, not
  // for a network failure.
  auto mark = [&](const std::string& why) {
    if (auto r = conn.exec(
            "update public.efactura_connections set last_error = $2, updated_at = now() where school_id = $1::uuid",
            {school_id, why});
        !r)
      log_line("the connection's problem of school " + school_id + " could not be noted: " + r.error().message);
  };
  if (!tokens) {
    mark("Autorizarea e-Factura lipsește pe acest server. Conectați din nou e-Factura din Setări.");
    return std::unexpected(Failure{Failure::Kind::token, "no tokens are stored for the school", false, 0});
  }
  long long now = http::now_seconds();
  if (tokens->expires_at - now > options_.refresh_before.count()) return tokens->access_token;
  // One instance refreshes at a time; the others then read the file it wrote.
  auto locked = conn.exec("select pg_advisory_lock(hashtext('efactura-token:' || $1))", {school_id});
  // The lock belongs to the database session, so every return from here on has to go through
  // unlock on this same connection; otherwise other instances would keep waiting for it.
  if (!locked) return std::unexpected(Failure{Failure::Kind::network, "the database is unreachable", false, 0});
  auto unlock = [&] {
    if (auto r = conn.exec("select pg_advisory_unlock(hashtext('efactura-token:' || $1))", {school_id}); !r)
      log_line("the token lock of school " + school_id + " stays until its session ends: " + r.error().message);
  };
  // Read again under the lock: another instance may have saved new tokens while this one waited,
  // and a second refresh would then be needless.
  tokens = tokens_.load(school_id);
  if (tokens && tokens->expires_at - now > options_.refresh_before.count()) {
    unlock();
    return tokens->access_token;
  }
  if (!tokens || tokens->refresh_token.empty()) {
    unlock();
    mark("Autorizarea e-Factura a expirat. Conectați din nou e-Factura din Setări.");
    return std::unexpected(Failure{Failure::Kind::token, "the school's authorisation has no refresh token", false, 0});
  }
  auto fresh = client_.refresh(tokens->refresh_token);
  if (!fresh) {
    unlock();
    // After any other failure the connection is left unmarked and the stored refresh token is
    // tried again with the document's next try.
    if (fresh.error().kind == Failure::Kind::refused)
      mark("Autorizarea e-Factura a expirat. Conectați din nou e-Factura din Setări.");
    return std::unexpected(fresh.error());
  }
  // An answer without a refresh token keeps the one just used; saved empty, it would leave the
  // next expiry nothing to refresh with.
  if (fresh->refresh_token.empty()) fresh->refresh_token = tokens->refresh_token;
  // Saved before the lock is released, so that whoever takes it next finds these tokens and does
  // not refresh again.
  auto saved = tokens_.save(school_id, *fresh);
  unlock();
  if (!saved) {
    log_line(saved.error());
    // Reported as a network failure, so the document is retried later and the school is not asked
    // to connect again.
    return std::unexpected(Failure{Failure::Kind::network, "the refreshed tokens could not be kept", false, 0});
  }
  return fresh->access_token;
}

// Waits until one call may be made; false means the sender is stopping and the call must be
// dropped. The slots are handed out by the database, so the pace covers the calls of all instances
// using it together.
bool Sender::pace(db::Connection& conn) {
  // The seconds between two calls: with a minute of 60 s and a limit of 100 calls, 60 / (100 *
  // 0.9) is about 0.67 s. The max keeps a limit of 0 from becoming a division by zero.
  const double step =
      static_cast<double>(options_.minute.count()) / (std::max(options_.calls_per_minute, 1) * kPaceShare);
  for (;;) {
    auto slot = conn.exec("select private.efactura_take_call($1::float8)", {std::to_string(step)});
    // When no slot can be had from the database, one whole step is waited instead, which still
    // spaces this instance's calls.
    double wait = slot && !slot->rows.empty() ? std::stod(slot->rows[0][0].value_or("0")) : step;
    {
      std::unique_lock lock(mutex_);
      // The predicate looks at stopping_ alone: a wake() notifies the same condition but does not
      // cut the wait short, while a stop does.
      if (wait > 0) wake_.wait_for(lock, std::chrono::duration<double>(wait), [this] { return stopping_; });
      if (stopping_) return false;
    }
    // A 429 met by anyone while this one waited: its slot is taken again after the pause.
    auto paused = conn.exec("select paused_until > clock_timestamp() from private.efactura_pace");
    if (!paused || paused->rows.empty() || paused->rows[0][0].value_or("f") != "t") return true;
  }
}

// The pause is kept in the database rather than in this object, so that pace holds back the other
// instances as well.
void Sender::pause_all(db::Connection& conn) {
  log_line("the national system answered 429: every call waits " + seconds_text(options_.minute) + " s");
  if (auto r = conn.exec("select private.efactura_pause_calls($1::float8)", {seconds_text(options_.minute)}); !r)
    log_line("the pause after a 429 could not be kept: " + r.error().message);
}

// Renews the claim only if lease_until is still the value this instance last wrote; another
// instance's claim would have replaced it. No row, or a failed query, marks the document lost, and
// from then on nothing more is written for it.
bool Sender::hold(db::Connection& conn, Claimed& doc) {
  if (doc.lost) return false;
  auto r = conn.exec(
      "update public.efactura_documents set lease_until = now() + make_interval(secs => $3::int) "
      " where id = $1::uuid and lease_until = $2::timestamptz returning lease_until::text",
      {doc.id, doc.lease, seconds_text(options_.lease)});
  if (!r || r->rows.empty()) {
    doc.lost = true;
    log_line("document " + doc.id + ": its claim ran out; it is left to the instance that has it");
    return false;
  }
  doc.lease = r->rows[0][0].value_or("");
  return true;
}

// Makes one paced call and, if the token is refused, refreshes it and makes the call once more. An
// empty optional means that no call was made, because the sender stops or the claim is gone;
// otherwise it holds the call's own answer. A null held is for calls made without a claimed
// document.
template <class Call>
auto Sender::call_with_token(db::Connection& conn, Claimed* held, const std::string& school_id, std::string& token,
                             Call call) -> std::optional<decltype(call(token))> {
  using Answer = decltype(call(token));
  auto made = [&]() -> std::optional<Answer> {
    // The slot comes first and the claim second: the wait for a slot can be long, and a claim
    // renewed before it could run out by the time of the call.
    if (!pace(conn) || (held && !hold(conn, *held))) return std::nullopt;
    auto answer = call(token);
    if (!answer && answer.error().http_status == 429) pause_all(conn);
    return answer;
  };
  auto answer = made();
  if (!answer || *answer || answer->error().kind != Failure::Kind::token) return answer;
  // The stored token refused: refreshed (a refused refresh marks the connection) and tried once more.
  if (auto t = tokens_.load(school_id)) {
    // An expiry of 0 makes access_token treat the stored token as expired; without it the same
    // refused token would be returned while its time lasts.
    t->expires_at = 0;
    if (auto saved = tokens_.save(school_id, *t); !saved)
      log_line("the refused token of school " + school_id + " is tried again: " + saved.error());
  }
  auto fresh = access_token(conn, school_id);
  if (!fresh) return Answer(std::unexpected(fresh.error()));
  // This is the caller's own variable, so its later calls start with the fresh token.
  token = *fresh;
  answer = made();
  // A fresh token refused as well: the authorisation no longer holds, and the Admin connects again.
  if (answer && !*answer && answer->error().kind == Failure::Kind::token) {
    if (auto r = conn.exec("update public.efactura_connections set last_error = $2, updated_at = now() "
                           "where school_id = $1::uuid",
                           {school_id,
                            "Sistemul național refuză autorizarea e-Factura a școlii. Conectați din nou e-Factura din "
                            "Setări."});
        !r)
      log_line("the connection's problem of school " + school_id + " could not be noted: " + r.error().message);
  }
  return answer;
}

// Copies the school's message list of the last days into the database and, with open_unknown,
// downloads the accepted messages that match no known upload, so that handle can recognise a lost
// document by its contents. An empty since sets no lower limit. Success does not mean that every
// message was opened: some are skipped and stay for a later reading.
std::expected<void, Failure> Sender::read_messages(db::Connection& conn, Claimed* held, const std::string& school_id,
                                                   std::string& token, const std::string& cif, int days,
                                                   bool open_unknown, const std::string& since) {
  const Failure stopped{Failure::Kind::network, "the sending stopped, or the document's claim ran out", false, 0};
  const Failure no_db{Failure::Kind::network, "the database is unreachable", false, 0};
  auto messages = call_with_token(conn, held, school_id, token,
                                  [&](const std::string& t) { return client_.messages(t, cif, days); });
  if (!messages) return std::unexpected(stopped);
  if (!*messages) return std::unexpected(messages->error());
  nlohmann::json own = nlohmann::json::array();
  for (const auto& m : **messages) {
    // The school's own uploads only: a received invoice or a buyer's message is never kept.
    if (m.id.empty() || m.upload_index.empty() || (m.kind != kSentMessage && m.kind != kErrorMessage)) continue;
    own.push_back({{"id", m.id}, {"upload_index", m.upload_index}, {"kind", m.kind}, {"created", m.created}});
  }
  // A message already listed is left untouched, so reading the list again keeps its read_at, its
  // ZIP and the time it was first seen.
  if (auto r = conn.exec("insert into private.efactura_messages (school_id, message_id, upload_index, kind, created) "
                         "select $1::uuid, m.id, m.upload_index, m.kind, m.created "
                         "  from jsonb_to_recordset($2::jsonb) m(id text, upload_index text, kind text, created text) "
                         "on conflict do nothing",
                         {school_id, own.dump()});
      !r)
    return std::unexpected(no_db);
  if (!open_unknown) return {};
  // Accepted uploads this school's documents do not know (theirs lost, or made after a restored
  // copy), made since `since` (the national system's local time): each opened once, its document
  // read and its ZIP kept.
  auto unread = conn.exec(
      "select m.message_id from private.efactura_messages m "
      " where m.school_id = $1::uuid and m.kind = $2 and m.read_at is null "
      "   and ($3 = '' or m.created >= to_char($3::timestamptz at time zone 'Europe/Bucharest', 'YYYYMMDDHH24MI')) "
      "   and m.upload_index not in (select private.efactura_known_uploads($1::uuid)) "
      " order by m.created desc, m.message_id",
      {school_id, kSentMessage, since});
  if (!unread) return std::unexpected(no_db);
  for (const auto& row : unread->rows) {
    const std::string id = row[0].value_or("");
    // A short claim on the message itself, as long as a lease: two instances do not download it at
    // once, and after a crash or a failure it can be taken again when the time is over.
    auto mine = conn.exec("update private.efactura_messages set opening_until = now() + make_interval(secs => $3::int) "
                          " where school_id = $1::uuid and message_id = $2 and read_at is null "
                          "   and (opening_until is null or opening_until < now()) returning 1",
                          {school_id, id, seconds_text(options_.lease)});
    if (!mine) return std::unexpected(no_db);
    if (mine->rows.empty()) continue;  // another instance opens it
    // Counted before the download, so an attempt that fails counts too. One download of the daily
    // limit is held back: a limit of 10 passes 9 here, and a limit of 1 still passes 1.
    auto counted = conn.exec("select private.efactura_count_download($1, $2::int)",
                             {id, std::to_string(std::max(options_.downloads_per_day - 1, 1))});
    if (!counted) return std::unexpected(no_db);
    if (counted->rows[0][0].value_or("f") != "t") continue;  // its downloads of today are spent
    auto zip = call_with_token(conn, held, school_id, token,
                               [&](const std::string& t) { return client_.download(t, id); });
    if (!zip) return std::unexpected(stopped);
    if (!*zip) {
      // every call waits after a 429; a token refused even when fresh stops the reading
      if (zip->error().http_status == 429 || zip->error().kind == Failure::Kind::token)
        return std::unexpected(zip->error());
      // Any other failure skips just this message; read_at stays null, so a later reading can open
      // it once opening_until has passed.
      continue;
    }
    auto contents = read_answer(**zip);
    std::string object = school_id + "/mesaje/" + id + ".zip";
    // The ZIP is stored before the row names it, so zip_object does not point to an object that
    // was never written.
    if (auto stored = storage_.store_as_service(kBucket, object, **zip, "application/zip"); !stored) {
      log_line(stored.error());
      continue;
    }
    // A ZIP whose contents cannot be read is still kept and marked as read, with default fields,
    // so it is not downloaded at each reading.
    AnswerContents c = contents.value_or(AnswerContents{});
    if (auto r = conn.exec("update private.efactura_messages set read_at = now(), doc_root = $3, doc_number = $4, "
                           "doc_date = $5, seller_cif = $6, zip_object = $7 where school_id = $1::uuid and message_id = $2",
                           {school_id, id, c.document_root, c.document_number, c.document_date, c.seller_cif, object});
        !r)
      return std::unexpected(no_db);
  }
  return {};
}

// Reads the messages of schools whose data came back from a copy. Until restored_at is cleared
// here, run_pass claims none of their documents, since the restored rows may not know of uploads
// already made; the messages read let handle adopt those instead of sending them twice.
void Sender::reconcile_restored(db::Connection& conn) {
  auto schools = conn.exec(
      "select c.school_id::text, c.restored_at::text, coalesce(s.cui, '') from public.efactura_connections c "
      "  join public.schools s on s.id = c.school_id where c.restored_at is not null and c.last_error is null");
  if (!schools) return log_line("the restored schools cannot be read: " + schools.error().message);
  for (const auto& row : schools->rows) {
    const std::string school = row[0].value_or(""), restored = row[1].value_or("");
    const std::string cif = cui_digits(row[2].value_or(""));
    // Tried, not waited for: an instance that finds the school taken goes on with the others.
    auto locked = conn.exec("select pg_try_advisory_lock(hashtext('efactura-restored:' || $1))", {school});
    if (!locked || locked->rows[0][0].value_or("f") != "t") continue;  // another instance reads them
    // Without a CUI the list cannot be asked for, so an empty Failure skips the reading; the lock
    // is still released below and restored_at stays for the next pass.
    auto token = cif.empty() ? std::expected<std::string, Failure>(std::unexpected(Failure{}))
                             : access_token(conn, school);
    if (token) {
      // The longest window used here, 60 days, with no claim to renew and no lower limit in time.
      auto read = read_messages(conn, nullptr, school, *token, cif, 60, true, "");
      if (read) {
        log_line("school " + school + ": the national system's messages were read after a restore");
        // Cleared only if restored_at is still the value read at the start: a restore made
        // meanwhile keeps its mark and is read in its turn.
        if (auto r = conn.exec("update public.efactura_connections set restored_at = null, updated_at = now() "
                               " where school_id = $1::uuid and restored_at = $2::timestamptz",
                               {school, restored});
            !r)
          log_line("the restored school " + school + " stays to be read: " + r.error().message);
      } else {
        log_line("school " + school + ": the messages after a restore cannot be read yet: " + read.error().message);
      }
    }
    if (auto r = conn.exec("select pg_advisory_unlock(hashtext('efactura-restored:' || $1))", {school}); !r)
      log_line("the restore lock of school " + school + " stays until its session ends: " + r.error().message);
  }
}

// One round of work on a single connection. An error is returned only when the database cannot be
// reached, queued into or claimed from; what goes wrong with one document is noted on its row and
// counted in the report.
std::expected<PassReport, std::string> Sender::run_pass() {
  auto conn = pool_.acquire();
  if (!conn) return std::unexpected("cannot reach the database: " + conn.error().message);
  PassReport report;
  auto queued = (*conn)->exec("select private.efactura_queue_due()");
  if (!queued) return std::unexpected("cannot queue the documents: " + queued.error().message);
  report.queued = std::stoi(queued->rows[0][0].value_or("0"));
  reconcile_restored(**conn);
  // Holds the schools whose list handle has read in this pass, so that several waiting documents
  // of one school cost one reading; emptied here because the next pass needs a new list.
  listed_.clear();
  for (int i = 0; i < kPerPass; ++i) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    // Takes the document that has been due longest and sets its lease in the same statement. "skip
    // locked" lets instances claiming at the same moment get different rows instead of waiting for
    // each other. A document whose lease ran out is due again, which is how work left by a crash
    // is picked up.
    auto claimed = (*conn)->exec(
        "update public.efactura_documents d set lease_until = now() + make_interval(secs => $1::int) "
        " where d.id = (select x.id from public.efactura_documents x "
        "                 join public.efactura_connections c on c.school_id = x.school_id and c.last_error is null "
        "                      and c.restored_at is null "
        "                where x.state in ('queued', 'sending', 'uploaded') and x.next_try_at <= now() "
        "                  and (x.lease_until is null or x.lease_until < now()) "
        "                order by x.next_try_at, x.created_at limit 1 for update of x skip locked) "
        "returning d.id::text, d.school_id::text, d.invoice_id::text, d.kind, d.state, coalesce(d.upload_index, ''), "
        "  coalesce(d.download_id, ''), coalesce(d.sending_started_at::text, ''), d.attempts, d.failures, "
        "  coalesce(extract(epoch from now() - d.sending_started_at), 0), d.asks, "
        "  case when d.asks_day = private.today() then d.asks_today else 0 end, d.lease_until::text",
        {seconds_text(options_.lease)});
    if (!claimed) return std::unexpected("cannot take a document: " + claimed.error().message);
    if (claimed->rows.empty()) break;
    const auto& r = claimed->rows[0];
    // The nullable columns are coalesced in the query, so each value can be dereferenced;
    // asks_today comes as 0 when the stored day is not today.
    Claimed doc{*r[0], *r[1], *r[2], *r[3], *r[4], *r[5], *r[6], *r[7], std::stoi(*r[8]), std::stoi(*r[9]),
                std::stod(*r[10]), std::stoi(*r[11]), std::stoi(*r[12]), *r[13]};
    handle(**conn, doc, report);
    ++report.handled;
  }
  return report;
}

// Moves one claimed document on by as much as can be done now. An uploaded one goes to
// fetch_answer; the others are built, looked for among the messages already read, and then
// uploaded, where one in "sending" must first be settled from the list. The paths that put a
// document off clear its lease and set next_try_at; after a stop or a lost claim nothing is
// written and the lease simply runs out.
void Sender::handle(db::Connection& conn, Claimed& doc, PassReport& report) {
  // Every write holds the claim; one that finds it gone marks the document lost to this instance.
  auto update = [&](const std::string& set, db::Params extra = {}) {
    // $1 is the id, the extra values start at $2 and the lease comes last: with two extras they
    // are $2 and $3, and the lease is $4. The SQL text given in set must number its values
    // accordingly.
    if (doc.lost) return false;
    db::Params params{doc.id};
    for (auto& p : extra) params.push_back(std::move(p));
    params.push_back(doc.lease);
    auto done = conn.exec("update public.efactura_documents set " + set + ", updated_at = now() where id = $1::uuid "
                              "and lease_until = $" + std::to_string(params.size()) +
                              "::timestamptz returning coalesce(lease_until::text, '')",
                          params);
    if (!done) {
      log_line("document " + doc.id + " could not be updated: " + done.error().message);
      return false;
    }
    if (done->rows.empty()) {
      doc.lost = true;
      log_line("document " + doc.id + ": its claim ran out; it is left to the instance that has it");
      return false;
    }
    // A write that sets lease_until to null ends the claim and leaves this empty, so it has to be
    // the last write for the document.
    doc.lease = done->rows[0][0].value_or("");
    return true;
  };
  // The pause after a failure: retry, doubled at each one in a row, at most an hour, and why it
  // waits in the window's words. A lost upload keeps its note (what the window says of it); the
  // failure itself goes to the log.
  auto failed = [&](const Failure& f) {
    // With a retry of 60 s and 3 failures already on the row, the pause goes 120, 240, 480 s; the
    // cap of 3600 s also holds for a longer retry setting. The count is the one read at the claim,
    // before this failure is added.
    long long pause = options_.retry.count();
    for (int i = 0; i < std::min(doc.failures, 12); ++i) pause = std::min<long long>(pause * 2, 3600);
    if (doc.state == "sending") log_line("document " + doc.id + ": " + f.message);
    update("failures = failures + 1, last_error = case when state = 'sending' then last_error else $2 end, "
           "waiting_reason = $4, lease_until = null, next_try_at = now() + make_interval(secs => $3::int)",
           {f.message, std::to_string(std::min<long long>(pause, 3600)), reason_ro(f)});
    ++report.failed;
  };
  auto later = [&](std::chrono::seconds pause) {
    update("lease_until = null, next_try_at = now() + make_interval(secs => $2::int)", {seconds_text(pause)});
  };
  // The growing pause between asks (or looks): poll, doubled at each, at most max_poll.
  auto growing = [&] {
    // With a poll of 60 s, 0 asks give 60 s and 3 asks give 480 s, until max_poll is reached.
    // Callers that have just asked raise doc.asks first, so the pause already reflects that ask.
    long long pause = options_.poll.count();
    for (int i = 0; i < std::min(doc.asks, 20) && pause < options_.max_poll.count(); ++i) pause *= 2;
    return std::chrono::seconds(std::min<long long>(pause, options_.max_poll.count()));
  };
  // The count in memory and the one on the row move together; on the row, the first ask of a new
  // day starts again at 1.
  auto count_ask = [&] {
    ++doc.asks;
    ++doc.asks_today;
    return update("asks = asks + 1, asks_today = case when asks_day = private.today() then asks_today + 1 else 1 end, "
                  "asks_day = private.today()");
  };
  // The upload does not go through call_with_token, which would do this for it, so its 429 is
  // passed on here.
  auto met_429 = [&](const Failure& f) {
    if (f.http_status == 429) pause_all(conn);
  };

  auto token = access_token(conn, doc.school_id);
  if (!token) return failed(token.error());

  const DocumentKind kind = doc.kind == "credit_note" ? DocumentKind::credit_note : DocumentKind::invoice;
  const std::string folder = doc.school_id + "/" + doc.invoice_id + "/";
  // Days the list must reach back to cover the sending: 90000 s is 1.04 days, cut to 1, plus 1
  // gives 2. A document never sent has age 0 and gives 1; the most asked for is 60.
  const int days = std::clamp(static_cast<int>(doc.sending_age_seconds / 86400) + 1, 1, 60);

  // The answer of an upload whose index is known: asked until ok or nok, then its ZIP kept.
  auto fetch_answer = [&](const std::string& cif) {
    // A download id kept from an earlier pass means the verdict is already on the row and only the
    // ZIP is still to be fetched, so no ask is spent.
    if (doc.download_id.empty()) {
      // A tenth of the daily asks, at least one, is held back: 100 leaves a budget of 90, and 5
      // leaves 4.
      const int budget = options_.status_asks_per_day - std::max(1, options_.status_asks_per_day / 10);
      if (doc.asks_today >= budget) {
        // Today's asks of this upload run short: the list of messages tells its answer.
        if (cif.empty()) return later(growing());
        if (!listed_.contains(doc.school_id)) {
          if (auto read = read_messages(conn, &doc, doc.school_id, *token, cif, days, false, ""); !read)
            return failed(read.error());
          listed_.insert(doc.school_id);
        }
        auto found = conn.exec("select message_id, kind from private.efactura_messages "
                               " where school_id = $1::uuid and upload_index = $2 order by seen_at limit 1",
                               {doc.school_id, doc.upload_index});
        if (!found) return failed(Failure{Failure::Kind::network, "the database is unreachable", false, 0});
        ++doc.asks;
        if (found->rows.empty()) {
          // Not in the list yet: the look is counted, which lengthens the next pause, but
          // asks_today is not raised because no status was asked.
          if (update("asks = asks + 1")) later(growing());
          return;
        }
        doc.download_id = found->rows[0][0].value_or("");
        // The list has no ok or nok; the type of the message stands for it.
        const std::string answer = found->rows[0][1].value_or("") == kSentMessage ? "ok" : "nok";
        if (!update("answer = $2, download_id = $3", {answer, doc.download_id})) return;
      } else {
        // each ask counted, one made again with a refreshed token too
        auto asked = call_with_token(conn, &doc, doc.school_id, *token,
                                     [&](const std::string& t) -> std::expected<StatusAnswer, Failure> {
                                       // Counted before the call, and the call is dropped if that
                                       // fails, so the number on the row does not fall behind the
                                       // asks really made.
                                       if (!count_ask())
                                         return std::unexpected(
                                             Failure{Failure::Kind::network, "the ask could not be counted", false, 0});
                                       return client_.status(t, doc.upload_index);
                                     });
        // No call was made or the claim is gone: nothing may be written, and the document is taken
        // up again after its lease.
        if (!asked || doc.lost) return;
        auto& status = *asked;
        if (!status) return failed(status.error());
        if (status->state == "in prelucrare") return later(growing());
        if (status->state == "ok" || status->state == "nok") {
          doc.download_id = status->download_id;
          // The verdict is kept before the download, so a failure after this point does not need
          // another ask. An empty id is stored as null, and the next try asks again.
          if (!update("answer = $2, download_id = nullif($3, '')", {status->state, status->download_id})) return;
          if (doc.download_id.empty())
            return failed(Failure{Failure::Kind::server, "stareMesaj gave no download id", false, 200});
        } else {
          // "XML cu erori nepreluat de sistem": refused before any answer file was made.
          std::vector<std::string> reasons = status->errors;
          // With no errors listed, the state's own text becomes the reason, so a refusal does not
          // stay without one.
          if (reasons.empty()) reasons.push_back(status->state);
          if (update("state = 'refused', answer = 'nok', answer_reasons = $2::jsonb, answered_at = now(), "
                     "lease_until = null, failures = 0, last_error = null",
                     {reasons_json(reasons)}))
            ++report.refused;
          return;
        }
      }
    }
    // Its message already opened from the list (by another instance, or while looking): that ZIP.
    auto opened = conn.exec("select zip_object from private.efactura_messages "
                            " where school_id = $1::uuid and message_id = $2 and zip_object is not null and kind = $3",
                            {doc.school_id, doc.download_id, kSentMessage});
    if (!opened) return failed(Failure{Failure::Kind::network, "the database is unreachable", false, 0});
    if (!opened->rows.empty()) {
      if (update("state = 'accepted', answer = 'ok', answer_object = $2, answered_at = now(), lease_until = null, "
                 "failures = 0, last_error = null",
                 {opened->rows[0][0].value_or("")}))
        ++report.accepted;
      return;
    }
    auto counted = conn.exec("select private.efactura_count_download($1, $2::int)",
                             {doc.download_id, std::to_string(std::max(options_.downloads_per_day - 1, 1))});
    if (!counted) return failed(Failure{Failure::Kind::network, "the database is unreachable", false, 0});
    // Today's downloads of this answer are used up; it waits the longest pause and is not counted
    // as a failure.
    if (counted->rows[0][0].value_or("f") != "t") return later(options_.max_poll);
    auto downloaded = call_with_token(conn, &doc, doc.school_id, *token,
                                      [&](const std::string& t) { return client_.download(t, doc.download_id); });
    if (!downloaded) return;
    auto& zip = *downloaded;
    if (!zip) return failed(zip.error());
    auto contents = read_answer(*zip);
    // Parsed before it is stored: an unreadable ZIP is treated as a passing fault and downloaded
    // again at a later try.
    if (!contents) return failed(Failure{Failure::Kind::server, "the answer's ZIP cannot be read", false, 200});
    // Numbered by the attempt it answers: the first upload is stored as "invoice-1.xml" and its
    // answer as "invoice-1-raspuns-anaf.zip" in the same folder.
    std::string object = folder + doc.kind + "-" + std::to_string(std::max(doc.attempts, 1)) + "-raspuns-anaf.zip";
    if (auto stored = storage_.store_as_service(kBucket, object, *zip, "application/zip"); !stored) {
      log_line(stored.error());
      return failed(Failure{Failure::Kind::server, "the answer's ZIP could not be stored", false, 0});
    }
    auto answer = conn.exec("select answer from public.efactura_documents where id = $1::uuid", {doc.id});
    bool ok = answer && !answer->rows.empty() && answer->rows[0][0].value_or("") == "ok";
    if (ok) {
      if (update("state = 'accepted', answer_object = $2, answered_at = now(), lease_until = null, failures = 0, "
                 "last_error = null",
                 {object}))
        ++report.accepted;
    } else {
      std::vector<std::string> reasons = contents->reasons;
      if (reasons.empty()) reasons.push_back("Factura a fost respinsă de sistemul național, fără motive în răspuns.");
      if (update("state = 'refused', answer_object = $2, answer_reasons = $3::jsonb, answered_at = now(), "
                 "lease_until = null, failures = 0, last_error = null",
                 {object, reasons_json(reasons)}))
        ++report.refused;
    }
  };

  if (doc.state == "uploaded") {
    // The CUI is read on its own, since building the document here could fail on rows changed
    // after the upload. If it is missing, the status can still be asked for; only the way through
    // the list is closed.
    auto school = conn.exec("select coalesce(cui, '') from public.schools where id = $1::uuid", {doc.school_id});
    return fetch_answer(school && !school->rows.empty() ? cui_digits(school->rows[0][0].value_or("")) : "");
  }

  // Built for a document in "sending" too: its number, date and seller are what adopt compares
  // with the messages.
  auto built = build_document(conn, doc.school_id, doc.invoice_id, kind);
  if (!built) {
    if (built.error().code == BuildError::Code::problems) {
      // Waits for the school to fill in its data, so it is not counted as a failure and comes back
      // after ten times the retry: 600 s for a retry of 60 s.
      update("problems = $2::jsonb, last_error = null, lease_until = null, "
             "next_try_at = now() + make_interval(secs => $3::int)",
             {problems_json(built.error().problems), seconds_text(options_.retry * 10)});
      return;
    }
    if (built.error().code == BuildError::Code::not_found) {
      // The state is left as it is, so the document is tried again a day later, when the rows may
      // allow it.
      update("problems = '[]', last_error = 'Documentul nu poate fi făcut din factura salvată.', lease_until = null, "
             "next_try_at = now() + interval '1 day'");
      return;
    }
    return failed(Failure{Failure::Kind::server, "the document could not be built: " + built.error().pg.message, false, 0});
  }

  // Its own accepted message already read from the list (a lost answer, a restore): adopted, with
  // that message's ZIP as its answer; never uploaded again.
  auto adopt = [&]() -> std::optional<bool> {
    // All four must match: the kind of document, number, date and a non-empty seller CUI. An
    // upload index already tied to a document of the school is left out, so one message is not
    // adopted twice; of several matches the oldest is taken.
    auto found = conn.exec(
        "select m.message_id, m.upload_index, m.zip_object from private.efactura_messages m "
        " where m.school_id = $1::uuid and m.kind = $2 and m.zip_object is not null and m.doc_root = $3 "
        "   and m.doc_number = $4 and m.doc_date = $5 and m.seller_cif = $6 and m.seller_cif <> '' "
        "   and m.upload_index not in (select private.efactura_known_uploads($1::uuid)) "
        " order by m.created, m.message_id limit 1",
        {doc.school_id, kSentMessage, kind == DocumentKind::credit_note ? "CreditNote" : "Invoice", built->number,
         built->issue_date, built->seller_cif});
    // Three outcomes: nothing when the database failed, false when there is no match, true when a
    // match was found. True ends the handling even if the claim was lost meanwhile, since the
    // document must not be uploaded again.
    if (!found) return std::nullopt;
    if (found->rows.empty()) return false;
    const auto& m = found->rows[0];
    log_line("document " + doc.id + ": its upload " + m[1].value_or("") + " was found among the messages");
    if (update("state = 'accepted', upload_index = $2, download_id = $3, answer = 'ok', answer_object = $4, "
               "answered_at = now(), problems = '[]', lease_until = null, failures = 0, last_error = null",
               {m[1].value_or(""), m[0].value_or(""), m[2].value_or("")}))
      ++report.accepted;
    return true;
  };
  // Done for queued documents as well: after a restore an invoice may look unsent although the
  // national system has accepted it.
  auto adopted = adopt();
  if (!adopted) return failed(Failure{Failure::Kind::network, "the database is unreachable", false, 0});
  if (*adopted) return;

  if (doc.state == "sending") {
    // An upload whose answer never came: it may have arrived. Looked for in the list (the
    // school's own accepted messages opened once each) until the list settles it.
    if (!listed_.contains(doc.school_id)) {
      // Its message, if it arrived, was made after the sending began (a margin for the clocks).
      auto since = conn.exec("select ($1::timestamptz - interval '10 minutes')::text", {doc.sending_started_at});
      if (!since) return failed(Failure{Failure::Kind::network, "the database is unreachable", false, 0});
      if (auto read = read_messages(conn, &doc, doc.school_id, *token, built->seller_cif, days, true,
                                    since->rows[0][0].value_or(""));
          !read)
        return failed(read.error());
      listed_.insert(doc.school_id);
    }
    // Looked for again, because the reading above may just have opened its message.
    adopted = adopt();
    if (!adopted) return failed(Failure{Failure::Kind::network, "the database is unreachable", false, 0});
    if (*adopted) return;
    // Settled as not arrived: uploads of this school made after this one's answer was due have
    // been in the list for the reconcile grace, and this one is not there.
    auto settled = conn.exec(
        "select exists (select 1 from private.efactura_messages m "
        "  join public.efactura_documents d on d.school_id = m.school_id and d.upload_index = m.upload_index "
        " where m.school_id = $1::uuid and d.id <> $2::uuid "
        "   and m.seen_at <= now() - make_interval(secs => $3::int) "
        "   and d.sending_started_at > $4::timestamptz + make_interval(secs => $5::int))",
        {doc.school_id, doc.id, seconds_text(options_.reconcile_grace), doc.sending_started_at,
         seconds_text(client_.options().timeout)});
    if (!settled) return failed(Failure{Failure::Kind::network, "the database is unreachable", false, 0});
    // Still open: the document stays in "sending" and is looked for again after a growing pause.
    // Only the note changes once it is older than the unsettled limit; time alone does not lead to
    // another upload.
    if (settled->rows[0][0].value_or("f") != "t") {
      const bool unsettled = doc.sending_age_seconds >= static_cast<double>(options_.unsettled.count());
      ++doc.asks;
      update(std::string("asks = asks + 1, lease_until = null, next_try_at = now() + make_interval(secs => $2::int), "
                         "last_error = format(") +
                 (unsettled ? kUnsettledNote : kLookingNote) +
                 ", to_char(sending_started_at at time zone 'Europe/Bucharest', 'DD.MM.YYYY HH24:MI'))",
             {seconds_text(growing())});
      return;
    }
    log_line("document " + doc.id + ": the list shows later uploads and not this one; it is uploaded again");
  }

  // The number is that of the coming attempt, so a second upload writes "invoice-2.xml" and the
  // XML of the first stays as it was sent.
  std::string object = folder + doc.kind + "-" + std::to_string(doc.attempts + 1) + ".xml";
  // Stored before the row names it in xml_object, which the download route reads for a document
  // that is no longer queued.
  if (auto stored = storage_.store_as_service(kBucket, object, built->xml, "application/xml"); !stored) {
    log_line(stored.error());
    return failed(Failure{Failure::Kind::server, "the XML could not be stored", false, 0});
  }
  // The call's slot first; then the sending recorded (before the upload, so that a crash after it
  // is reconciled and never sent twice) with the claim renewed for the upload.
  if (!pace(conn)) return;
  if (!update("state = 'sending', sending_started_at = now(), attempts = attempts + 1, xml_object = $2, "
              "buyer_kind = $3, problems = '[]', asks = 0, asks_today = 0, asks_day = null, last_error = null, "
              "lease_until = now() + make_interval(secs => $4::int)",
              {object, built->buyer_is_person ? "person" : "company", seconds_text(options_.lease)}))
    return;
  // Kept in step with the row: failed() looks at this state to decide whether the message goes to
  // the log.
  doc.state = "sending";
  ++doc.attempts;
  auto uploaded = client_.upload(*token, built->xml, kind == DocumentKind::credit_note ? "CN" : "UBL",
                                 built->seller_cif, built->buyer_is_person);
  if (!uploaded) {
    const Failure& f = uploaded.error();
    met_429(f);
    // A refusal of the upload itself is final, like a nok: it is stored as the reason and not
    // retried by the passes.
    if (f.kind == Failure::Kind::refused) {
      if (update("state = 'refused', answer = 'nok', answer_reasons = $2::jsonb, answered_at = now(), "
                 "lease_until = null, failures = 0, last_error = null",
                 {reasons_json({f.message})}))
        ++report.refused;
      return;
    }
    if (f.kind == Failure::Kind::token) {
      // the stored token is refused: refreshed before the next try
      if (auto t = tokens_.load(doc.school_id)) {
        t->expires_at = 0;
        if (auto saved = tokens_.save(doc.school_id, *t); !saved)
          log_line("the refused token of school " + doc.school_id + " is tried again: " + saved.error());
      }
    }
    if (!f.maybe_received) {
      // Certainly not received: back to the queue.
      if (update("state = 'queued', sending_started_at = null")) doc.state = "queued";
      return failed(f);
    }
    // Perhaps received: looked for in the list from the next try on, never sent again on a timer.
    log_line("document " + doc.id + ": " + f.message);
    // The state stays "sending", which sends the next try through the list first. The failure is
    // counted here and not through failed(), as the note for the window has to be set as well.
    update(std::string("failures = failures + 1, lease_until = null, next_try_at = now() + make_interval(secs => $2::int), "
                       "last_error = format(") +
               kLookingNote + ", to_char(sending_started_at at time zone 'Europe/Bucharest', 'DD.MM.YYYY HH24:MI'))",
           {seconds_text(options_.poll)});
    ++report.failed;
    return;
  }
  doc.upload_index = uploaded->index;
  // The index is what later asks go by. The answer takes time, so the claim is given up and the
  // first ask comes after one poll pause.
  update("state = 'uploaded', upload_index = $2, failures = 0, last_error = null, lease_until = null, "
         "next_try_at = now() + make_interval(secs => $3::int)",
         {uploaded->index, seconds_text(options_.poll)});
}

void Sender::start() {
  thread_ = std::thread([this] { loop(); });
}

void Sender::stop() { common::stop_loop_thread(mutex_, stopping_, wake_, thread_); }

// The flag is set under the mutex and stays set, so a wake during a running pass is not lost: loop
// then finds it at its next wait and starts another pass at once.
void Sender::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

// Runs a pass right at the start and then after each interval or wake. A pass that fails is only
// logged; the next one starts afresh with its own connection.
void Sender::loop() {
  while (true) {
    auto report = run_pass();
    if (!report) log_line(report.error());
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, options_.interval, [this] { return stopping_ || woken_; });
    // Cleared under the same lock after the wait, so several wakes during one pass lead to a
    // single further pass.
    woken_ = false;
    if (stopping_) return;
  }
}

}  // namespace tarvelin::efactura
