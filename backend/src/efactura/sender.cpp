#include "efactura/sender.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "efactura/document.hpp"
#include "efactura/xml_read.hpp"
#include "http/util.hpp"
#include "storage/storage.hpp"

namespace tarvelin::efactura {

namespace {

constexpr const char* kBucket = "efactura";
// How many documents one pass takes at most (the next pass goes on).
constexpr int kPerPass = 500;

void log_line(const std::string& text) { std::fprintf(stderr, "tarvelin-backend: e-Factura: %s\n", text.c_str()); }

std::string seconds_text(std::chrono::seconds s) { return std::to_string(s.count()); }

std::string problems_json(const std::vector<Problem>& problems) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& p : problems) out.push_back({{"field", p.field}, {"message", p.message}, {"page", p.page}});
  return out.dump();
}

std::string reasons_json(const std::vector<std::string>& reasons) { return nlohmann::json(reasons).dump(); }

}  // namespace

std::expected<SenderOptions, std::string> sender_options_from_environment(ClientOptions& client) {
  SenderOptions o;
  const std::pair<const char*, std::chrono::seconds*> keys[] = {
      {"TARVELIN_EFACTURA_INTERVAL_SECONDS", &o.interval}, {"TARVELIN_EFACTURA_RETRY_SECONDS", &o.retry},
      {"TARVELIN_EFACTURA_POLL_SECONDS", &o.poll},         {"TARVELIN_EFACTURA_RECONCILE_SECONDS", &o.reconcile_grace},
      {"TARVELIN_EFACTURA_LEASE_SECONDS", &o.lease},       {"TARVELIN_EFACTURA_TIMEOUT_SECONDS", &client.timeout},
  };
  for (auto [name, target] : keys) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (!end || *end || n < 1 || n > 86400) return std::unexpected(std::string(name) + " must be 1..86400 seconds");
    *target = std::chrono::seconds(n);
  }
  return o;
}

struct Sender::Claimed {
  std::string id, school_id, invoice_id, kind, state, upload_index, download_id, sending_started_at;
  int attempts = 0;
  int failures = 0;
  double sending_age_seconds = 0;
};

Sender::~Sender() { stop(); }

std::expected<std::string, Failure> Sender::access_token(db::Connection& conn, const std::string& school_id) {
  auto tokens = tokens_.load(school_id);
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
  if (!locked) return std::unexpected(Failure{Failure::Kind::network, "the database is unreachable", false, 0});
  auto unlock = [&] {
    if (auto r = conn.exec("select pg_advisory_unlock(hashtext('efactura-token:' || $1))", {school_id}); !r)
      log_line("the token lock of school " + school_id + " stays until its session ends: " + r.error().message);
  };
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
    if (fresh.error().kind == Failure::Kind::refused)
      mark("Autorizarea e-Factura a expirat. Conectați din nou e-Factura din Setări.");
    return std::unexpected(fresh.error());
  }
  if (fresh->refresh_token.empty()) fresh->refresh_token = tokens->refresh_token;
  auto saved = tokens_.save(school_id, *fresh);
  unlock();
  if (!saved) {
    log_line(saved.error());
    return std::unexpected(Failure{Failure::Kind::network, "the refreshed tokens could not be kept", false, 0});
  }
  return fresh->access_token;
}

std::expected<PassReport, std::string> Sender::run_pass() {
  auto conn = pool_.acquire();
  if (!conn) return std::unexpected("cannot reach the database: " + conn.error().message);
  PassReport report;
  auto queued = (*conn)->exec("select private.efactura_queue_due()");
  if (!queued) return std::unexpected("cannot queue the documents: " + queued.error().message);
  report.queued = std::stoi(queued->rows[0][0].value_or("0"));
  for (int i = 0; i < kPerPass; ++i) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    auto claimed = (*conn)->exec(
        "update public.efactura_documents d set lease_until = now() + make_interval(secs => $1::int) "
        " where d.id = (select x.id from public.efactura_documents x "
        "                 join public.efactura_connections c on c.school_id = x.school_id and c.last_error is null "
        "                where x.state in ('queued', 'sending', 'uploaded') and x.next_try_at <= now() "
        "                  and (x.lease_until is null or x.lease_until < now()) "
        "                order by x.next_try_at, x.created_at limit 1 for update of x skip locked) "
        "returning d.id::text, d.school_id::text, d.invoice_id::text, d.kind, d.state, coalesce(d.upload_index, ''), "
        "  coalesce(d.download_id, ''), coalesce(d.sending_started_at::text, ''), d.attempts, d.failures, "
        "  coalesce(extract(epoch from now() - d.sending_started_at), 0)",
        {seconds_text(options_.lease)});
    if (!claimed) return std::unexpected("cannot take a document: " + claimed.error().message);
    if (claimed->rows.empty()) break;
    const auto& r = claimed->rows[0];
    Claimed doc{*r[0], *r[1], *r[2], *r[3], *r[4], *r[5], *r[6], *r[7], std::stoi(*r[8]), std::stoi(*r[9]),
                std::stod(*r[10])};
    handle(**conn, doc, report);
    ++report.handled;
  }
  return report;
}

void Sender::handle(db::Connection& conn, Claimed& doc, PassReport& report) {
  auto update = [&](const std::string& set, db::Params extra = {}) {
    db::Params params{doc.id};
    for (auto& p : extra) params.push_back(std::move(p));
    auto done = conn.exec("update public.efactura_documents set " + set +
                              ", updated_at = now() where id = $1::uuid",
                          params);
    if (!done) log_line("document " + doc.id + " could not be updated: " + done.error().message);
    return done.has_value();
  };
  // The pause after a failure: retry, doubled at each one in a row, at most an hour.
  auto failed = [&](const Failure& f) {
    long long pause = options_.retry.count();
    for (int i = 0; i < std::min(doc.failures, 12); ++i) pause = std::min<long long>(pause * 2, 3600);
    update("failures = failures + 1, last_error = $2, waiting_reason = $4, lease_until = null, "
           "next_try_at = now() + make_interval(secs => $3::int)",
           {f.message, std::to_string(std::min<long long>(pause, 3600)), reason_ro(f)});
    ++report.failed;
  };
  auto later = [&](std::chrono::seconds pause) {
    update("lease_until = null, next_try_at = now() + make_interval(secs => $2::int)", {seconds_text(pause)});
  };

  auto token = access_token(conn, doc.school_id);
  if (!token) return failed(token.error());
  // A stored token the national system refused: refreshed before the next call.
  auto expire_token = [&] {
    if (auto t = tokens_.load(doc.school_id)) {
      t->expires_at = 0;
      if (auto saved = tokens_.save(doc.school_id, *t); !saved)
        log_line("the refused token of school " + doc.school_id + " is tried again: " + saved.error());
    }
  };
  // A call refused for its token is made once more with a refreshed one. A refused refresh marks
  // the connection (access_token); a fresh token refused as well means the authorisation no longer
  // holds: the connection is marked and the Admin connects again.
  auto with_token = [&](auto call) {
    auto answer = call(*token);
    if (answer || answer.error().kind != Failure::Kind::token) return answer;
    expire_token();
    token = access_token(conn, doc.school_id);
    if (!token) return decltype(answer)(std::unexpected(token.error()));
    answer = call(*token);
    if (!answer && answer.error().kind == Failure::Kind::token) {
      if (auto r = conn.exec("update public.efactura_connections set last_error = $2, updated_at = now() "
                             "where school_id = $1::uuid",
                             {doc.school_id,
                              "Sistemul național refuză autorizarea e-Factura a școlii. Conectați din nou e-Factura din "
                              "Setări."});
          !r)
        log_line("the connection's problem of school " + doc.school_id + " could not be noted: " + r.error().message);
    }
    return answer;
  };

  const DocumentKind kind = doc.kind == "credit_note" ? DocumentKind::credit_note : DocumentKind::invoice;
  const std::string folder = doc.school_id + "/" + doc.invoice_id + "/";

  // The answer of an upload whose index is known: asked until ok or nok, then its ZIP kept.
  auto fetch_answer = [&]() {
    if (doc.download_id.empty()) {
      auto status = with_token([&](const std::string& t) { return client_.status(t, doc.upload_index); });
      if (!status) return failed(status.error());
      if (status->state == "in prelucrare") return later(options_.poll);
      if (status->state == "ok" || status->state == "nok") {
        doc.download_id = status->download_id;
        update("answer = $2, download_id = nullif($3, '')", {status->state, status->download_id});
        if (doc.download_id.empty()) return failed(Failure{Failure::Kind::server, "stareMesaj gave no download id", false, 200});
      } else {
        // "XML cu erori nepreluat de sistem": refused before any answer file was made.
        std::vector<std::string> reasons = status->errors;
        if (reasons.empty()) reasons.push_back(status->state);
        update("state = 'refused', answer = 'nok', answer_reasons = $2::jsonb, answered_at = now(), lease_until = null, "
               "failures = 0, last_error = null",
               {reasons_json(reasons)});
        ++report.refused;
        return;
      }
    }
    auto zip = with_token([&](const std::string& t) { return client_.download(t, doc.download_id); });
    if (!zip) return failed(zip.error());
    auto contents = read_answer(*zip);
    if (!contents) return failed(Failure{Failure::Kind::server, "the answer's ZIP cannot be read", false, 200});
    std::string object = folder + doc.kind + "-" + std::to_string(std::max(doc.attempts, 1)) + "-raspuns-anaf.zip";
    if (auto stored = storage_.store_as_service(kBucket, object, *zip, "application/zip"); !stored) {
      log_line(stored.error());
      return failed(Failure{Failure::Kind::server, "the answer's ZIP could not be stored", false, 0});
    }
    auto answer = conn.exec("select answer from public.efactura_documents where id = $1::uuid", {doc.id});
    bool ok = answer && !answer->rows.empty() && answer->rows[0][0].value_or("") == "ok";
    if (ok) {
      update("state = 'accepted', answer_object = $2, answered_at = now(), lease_until = null, failures = 0, "
             "last_error = null",
             {object});
      ++report.accepted;
    } else {
      std::vector<std::string> reasons = contents->reasons;
      if (reasons.empty()) reasons.push_back("Factura a fost respinsă de sistemul național, fără motive în răspuns.");
      update("state = 'refused', answer_object = $2, answer_reasons = $3::jsonb, answered_at = now(), "
             "lease_until = null, failures = 0, last_error = null",
             {object, reasons_json(reasons)});
      ++report.refused;
    }
  };

  if (doc.state == "uploaded") return fetch_answer();

  auto built = build_document(conn, doc.school_id, doc.invoice_id, kind);
  if (!built) {
    if (built.error().code == BuildError::Code::problems) {
      update("problems = $2::jsonb, last_error = null, lease_until = null, "
             "next_try_at = now() + make_interval(secs => $3::int)",
             {problems_json(built.error().problems), seconds_text(options_.retry * 10)});
      return;
    }
    if (built.error().code == BuildError::Code::not_found) {
      update("problems = '[]', last_error = 'Documentul nu poate fi făcut din factura salvată.', lease_until = null, "
             "next_try_at = now() + interval '1 day'");
      return;
    }
    return failed(Failure{Failure::Kind::server, "the document could not be built: " + built.error().pg.message, false, 0});
  }

  if (doc.state == "sending") {
    // An upload whose answer never came: is it among the national system's messages?
    int days = std::clamp(static_cast<int>(doc.sending_age_seconds / 86400) + 1, 1, 60);
    auto messages = with_token([&](const std::string& t) { return client_.messages(t, built->seller_cif, days); });
    if (!messages) return failed(messages.error());
    for (const auto& m : *messages) {
      if (m.upload_index.empty() || m.id.empty()) continue;
      auto known = conn.exec(
          "select 1 from public.efactura_documents where school_id = $1::uuid and "
          "(upload_index = $2 or history @> jsonb_build_array(jsonb_build_object('upload_index', $2::text)))",
          {doc.school_id, m.upload_index});
      if (!known) return failed(Failure{Failure::Kind::network, "the database is unreachable", false, 0});
      if (!known->rows.empty()) continue;
      auto zip = with_token([&](const std::string& t) { return client_.download(t, m.id); });
      if (!zip) continue;
      auto contents = read_answer(*zip);
      if (!contents || contents->document_number != built->number || contents->document_date != built->issue_date ||
          contents->document_root != (kind == DocumentKind::credit_note ? "CreditNote" : "Invoice"))
        continue;
      log_line("document " + doc.id + ": its upload " + m.upload_index + " was found among the messages");
      // Its answer holds the document itself: an accepted one.
      doc.upload_index = m.upload_index;
      doc.download_id = m.id;
      update("state = 'uploaded', upload_index = $2, answer = 'ok', download_id = $3, last_error = null",
             {m.upload_index, m.id});
      return fetch_answer();
    }
    if (doc.sending_age_seconds < static_cast<double>(options_.reconcile_grace.count()))
      return later(std::min(options_.poll, options_.reconcile_grace));
    log_line("document " + doc.id + ": no trace of its earlier upload; uploading it again");
  }

  std::string object = folder + doc.kind + "-" + std::to_string(doc.attempts + 1) + ".xml";
  if (auto stored = storage_.store_as_service(kBucket, object, built->xml, "application/xml"); !stored) {
    log_line(stored.error());
    return failed(Failure{Failure::Kind::server, "the XML could not be stored", false, 0});
  }
  // Recorded before the upload, so that a crash after it is reconciled and never sent twice.
  if (!update("state = 'sending', sending_started_at = now(), attempts = attempts + 1, xml_object = $2, "
              "buyer_kind = $3, problems = '[]'",
              {object, built->buyer_is_person ? "person" : "company"}))
    return;
  ++doc.attempts;
  auto uploaded = client_.upload(*token, built->xml, kind == DocumentKind::credit_note ? "CN" : "UBL",
                                 built->seller_cif, built->buyer_is_person);
  if (!uploaded) {
    const Failure& f = uploaded.error();
    if (f.kind == Failure::Kind::refused) {
      update("state = 'refused', answer = 'nok', answer_reasons = $2::jsonb, answered_at = now(), lease_until = null, "
             "failures = 0, last_error = null",
             {reasons_json({f.message})});
      ++report.refused;
      return;
    }
    if (f.kind == Failure::Kind::token) expire_token();
    // Certainly not received: back to the queue. Perhaps received: reconciled at the next try.
    if (!f.maybe_received) update("state = 'queued', sending_started_at = null");
    return failed(f);
  }
  doc.upload_index = uploaded->index;
  update("state = 'uploaded', upload_index = $2, failures = 0, last_error = null, lease_until = null, "
         "next_try_at = now() + make_interval(secs => $3::int)",
         {uploaded->index, seconds_text(options_.poll)});
}

void Sender::start() {
  thread_ = std::thread([this] { loop(); });
}

void Sender::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Sender::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void Sender::loop() {
  while (true) {
    auto report = run_pass();
    if (!report) log_line(report.error());
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, options_.interval, [this] { return stopping_ || woken_; });
    woken_ = false;
    if (stopping_) return;
  }
}

}  // namespace tarvelin::efactura
