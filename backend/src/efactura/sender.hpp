#pragma once
// The sending loop: every invoice and credit note that is due reaches the national system once.
//
// Each pass queues what became due (private.efactura_queue_due) and then takes the documents one
// at a time under a lease: a row is claimed with `for update skip locked` and marked taken until
// lease_until, so several back-end instances on one database never work on one document at once.
// Every write after the claim, and each call to the national system, holds the claim: the write
// is made only while lease_until is still the value this instance claimed (renewed before each
// call, for longer than a call may last), so an instance whose lease ran out writes and sends
// nothing more of that document.
// For a document:
//   queued    built (efactura/document.hpp; problems are kept on the row for the window), its
//             XML stored, the sending recorded ("sending", the time before the upload) and
//             committed, then uploaded; the index is recorded as soon as it comes back. A
//             document whose own accepted message was already read from the national system's
//             list (after a restore, a lost answer) is adopted instead: never uploaded twice.
//   sending   an earlier upload's answer never came (a crash, a time-out): it may have arrived,
//             so it is looked for in the national system's list of messages, with growing
//             pauses, and never uploaded again on a timer alone. Only the school's own sent
//             messages are opened, each once, and one is adopted only when its document has the
//             number, date and kind of this one and the school's CUI as its seller. It is sent
//             again once the list settles that it did not arrive (uploads of this school made
//             after it have been listed for the reconcile grace, and it is not among them); until
//             then it stays "În curs", its note says what is known (and, after `unsettled`, that
//             the Admin should look in SPV).
//   uploaded  stareMesaj with growing pauses until "ok" or "nok", within the asks a day the
//             national system allows an upload (the list of messages serves once they run
//             short); then the answer's ZIP is downloaded and stored beside the XML, and the
//             reasons of a refusal are read from its error file.
// After a restore (restored_at on the school's connection) nothing of the school is uploaded
// until its messages of the last 60 days have been read.
// All calls share one pace under the national system's limits (1,000 calls a minute in all,
// kept to 90 % of it, across the instances of one database), and a 429 pauses all of them for a
// minute.
// A failed request (no network, 5xx, a time-out, a refused token) leaves the document where it
// was with a pause that doubles at each failure (at most an hour). The tokens are refreshed
// before they expire, under an advisory lock, by one instance at a time. A call the national
// system refuses for its token (401: stareMesaj, descarcare, listaMesajeFactura) is made once more
// with a refreshed token, in a slot of the pace of its own; a refused refresh, or a fresh token
// refused as well, marks the connection.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "db/pg.hpp"
#include "efactura/anaf.hpp"
#include "efactura/tokens.hpp"

namespace tarvelin::storage {
class StorageService;
}

namespace tarvelin::efactura {

struct SenderOptions {
  std::chrono::seconds interval{60};          // between passes
  std::chrono::seconds retry{60};             // the first pause after a failure
  std::chrono::seconds poll{30};              // between two stareMesaj asks
  std::chrono::seconds reconcile_grace{1800}; // how long an unanswered upload is looked for
  std::chrono::seconds lease{600};            // how long a claimed document stays with one instance
  std::chrono::seconds refresh_before{600};   // tokens are refreshed this long before they expire
  std::chrono::seconds max_poll{3600};        // the longest of the growing pauses between two asks
  std::chrono::seconds unsettled{86400};      // a lost upload the list has not settled is shown to the Admin
  // The national system's published limits. `minute` is the span of calls_per_minute (shorter
  // only in the tests, with the stand-in's limits scaled alike).
  std::chrono::seconds minute{60};
  int calls_per_minute = 1000;
  int status_asks_per_day = 100;  // stareMesaj per upload
  int downloads_per_day = 10;     // descarcare per message
};

// Defaults with TARVELIN_EFACTURA_{INTERVAL,RETRY,POLL,RECONCILE,LEASE,TIMEOUT,MAX_POLL,UNSETTLED,
// MINUTE}_SECONDS and TARVELIN_EFACTURA_{CALLS_PER_MINUTE,STATUS_ASKS_PER_DAY} over them (the
// tests' short pauses and scaled limits). The lease must outlast two calls' time-outs.
[[nodiscard]] std::expected<SenderOptions, std::string> sender_options_from_environment(ClientOptions& client);

struct PassReport {
  int queued = 0;
  int handled = 0;
  int accepted = 0;
  int refused = 0;
  int failed = 0;
};

class Sender {
 public:
  Sender(db::Pool& pool, storage::StorageService& storage, AnafClient client, TokenStore tokens,
         SenderOptions options)
      : pool_(pool), storage_(storage), client_(std::move(client)), tokens_(std::move(tokens)), options_(options) {}
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // One pass; fails only when the database cannot be reached.
  [[nodiscard]] std::expected<PassReport, std::string> run_pass();

  // A valid access token of the school, refreshed when it is near its end; nothing (and the
  // connection marked) when there is none or the national system refused the refresh.
  [[nodiscard]] std::expected<std::string, Failure> access_token(db::Connection& conn, const std::string& school_id);

  // Passes at start and every interval on a thread of its own, until stop(); wake() starts the
  // next pass at once.
  void start();
  void stop();
  void wake();

  const AnafClient& client() const { return client_; }
  const TokenStore& tokens() const { return tokens_; }

 private:
  struct Claimed;
  void handle(db::Connection& conn, Claimed& doc, PassReport& report);
  // Waits for the next call's slot of the shared pace; false when the sender stops.
  bool pace(db::Connection& conn);
  // After a 429: every call of every instance waits a minute.
  void pause_all(db::Connection& conn);
  // Reads the school's list of messages of the last `days` and keeps its own sent ones; with
  // `open_unknown`, downloads (once) each accepted one made since `since` (a timestamptz, or all
  // when empty) whose upload is not one of its documents. `held`: the document whose claim each
  // call renews (none for a school's reconciliation).
  [[nodiscard]] std::expected<void, Failure> read_messages(db::Connection& conn, Claimed* held,
                                                          const std::string& school_id, std::string& token,
                                                          const std::string& cif, int days, bool open_unknown,
                                                          const std::string& since);
  [[nodiscard]] bool hold(db::Connection& conn, Claimed& doc);
  // One call with the school's token, in its slot of the pace and with `held`'s claim renewed;
  // one refused for its token is made once more with a refreshed token (kept in `token`).
  // Nothing when the sending stops or the claim ran out.
  template <class Call>
  auto call_with_token(db::Connection& conn, Claimed* held, const std::string& school_id, std::string& token,
                       Call call) -> std::optional<decltype(call(token))>;
  // After a restore: the school's messages read before any upload of it.
  void reconcile_restored(db::Connection& conn);
  void loop();

  db::Pool& pool_;
  storage::StorageService& storage_;
  AnafClient client_;
  TokenStore tokens_;
  SenderOptions options_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool woken_ = false;
  std::set<std::string> listed_;  // the schools whose list of messages this pass has read
};

}  // namespace tarvelin::efactura
