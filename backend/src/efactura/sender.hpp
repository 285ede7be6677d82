#pragma once
// The sending loop: every invoice and credit note that is due reaches the national system once.
//
// Each pass queues what became due (private.efactura_queue_due) and then takes the documents one
// at a time under a lease: a row is claimed with `for update skip locked` and marked taken until
// lease_until, so several back-end instances on one database never work on one document at once.
// For a document:
//   queued    built (efactura/document.hpp; problems are kept on the row for the window), its
//             XML stored, the sending recorded ("sending", the time before the upload) and
//             committed, then uploaded; the index is recorded as soon as it comes back.
//   sending   an earlier upload's answer never came (a crash, a time-out): the national system's
//             list of messages is read and each unknown message's ZIP is compared with the
//             document (its number, date and kind); a match is adopted. Only when none is found
//             and the sending is older than the reconcile grace is it uploaded again.
//   uploaded  stareMesaj until "ok" or "nok"; then the answer's ZIP is downloaded and stored
//             beside the XML, and the reasons of a refusal are read from its error file.
// A failed request (no network, 5xx, a time-out, a refused token) leaves the document where it
// was with a pause that doubles at each failure (at most an hour). The tokens are refreshed
// before they expire, under an advisory lock, by one instance at a time.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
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
};

// Defaults with TARVELIN_EFACTURA_{INTERVAL,RETRY,POLL,RECONCILE,LEASE,TIMEOUT}_SECONDS over them
// (the tests' short pauses).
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
};

}  // namespace tarvelin::efactura
