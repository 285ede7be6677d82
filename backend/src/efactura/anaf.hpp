#pragma once
// The national e-Invoice system's web services (RO e-Factura), as the sender uses them:
//   OAuth 2.0      <oauth>/token: the authorisation code, then refreshes (the program's client id
//                  and secret as HTTP Basic credentials)
//   upload         POST <api>/upload?standard=UBL|CN&cif=<CUI>      (a buyer that is a company)
//   uploadb2c      POST <api>/uploadb2c?standard=UBL|CN&cif=<CUI>   (a buyer that is a person)
//   stareMesaj     GET  <api>/stareMesaj?id_incarcare=<index>
//   descarcare     GET  <api>/descarcare?id=<download id>            (the answer's ZIP)
//   listaMesajeFactura GET <api>/listaMesajeFactura?zile=<1..60>&cif=<CUI>
// Every call is answered with what it found, or a Failure that says whether the request may have
// reached the national system (`maybe_received`) and whether it should be tried again.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::efactura {

struct Failure {
  enum class Kind {
    network,        // no connection, or the answer never came (time-out)
    server,         // 5xx or an answer that is not one of the service's
    token,          // 401/403: the access token is refused
    refused,        // the service refused the request itself (its own error text)
  };
  Kind kind = Kind::network;
  std::string message;       // for the log and the row's last error; never holds a token
  bool maybe_received = false;  // an upload that may have arrived all the same
  int http_status = 0;
};

// The most any answer may hold (an answer's ZIP among them); a larger one is not read.
inline constexpr std::size_t kMaxAnswerBytes = 12u << 20;

// Why a request failed, in the words the invoice's page shows.
std::string reason_ro(const Failure& f);

struct Tokens {
  std::string access_token;
  std::string refresh_token;
  long long expires_at = 0;  // seconds since the epoch
};

struct UploadAnswer {
  std::string index;  // index_incarcare
};

struct StatusAnswer {
  // "ok", "nok", "in prelucrare" (still being checked), "XML cu erori nepreluat de sistem"
  std::string state;
  std::string download_id;
  std::vector<std::string> errors;
};

struct Message {
  std::string id;             // the download id
  std::string upload_index;   // id_solicitare
  std::string kind;           // tip: "FACTURA TRIMISA", "ERORI FACTURA", ...
  std::string created;        // data_creare, yyyymmddHHMM
};

struct ClientOptions {
  std::string oauth_url;   // .../anaf-oauth2/v1
  std::string api_url;     // .../FCTEL/rest
  std::string client_id;
  std::string client_secret;
  std::string redirect_url;
  std::chrono::seconds timeout{60};
};

class AnafClient {
 public:
  explicit AnafClient(ClientOptions options) : options_(std::move(options)) {}

  // The address of the authorisation page the Admin opens in the browser.
  std::string authorize_url(std::string_view state) const;

  [[nodiscard]] std::expected<Tokens, Failure> exchange_code(const std::string& code) const;
  [[nodiscard]] std::expected<Tokens, Failure> refresh(const std::string& refresh_token) const;

  // standard: "UBL" or "CN"; b2c: the buyer is a person.
  [[nodiscard]] std::expected<UploadAnswer, Failure> upload(const std::string& token, const std::string& xml,
                                                            std::string_view standard, std::string_view cif,
                                                            bool b2c) const;
  [[nodiscard]] std::expected<StatusAnswer, Failure> status(const std::string& token,
                                                            const std::string& upload_index) const;
  [[nodiscard]] std::expected<std::string, Failure> download(const std::string& token,
                                                             const std::string& download_id) const;
  [[nodiscard]] std::expected<std::vector<Message>, Failure> messages(const std::string& token, std::string_view cif,
                                                                      int days) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

// The parts of the service's answers, kept apart for their tests.
// upload: <header ExecutionStatus="0" index_incarcare="..."/> or ExecutionStatus="1" with Errors.
[[nodiscard]] std::expected<UploadAnswer, Failure> parse_upload_answer(std::string_view xml);
// stareMesaj: <header stare="ok" id_descarcare="..."/>, or <Errors errorMessage="..."/>.
[[nodiscard]] std::expected<StatusAnswer, Failure> parse_status_answer(std::string_view xml);
// listaMesajeFactura: {"mesaje": [...]} or {"eroare": "Nu exista mesaje ..."} (an empty list).
[[nodiscard]] std::expected<std::vector<Message>, Failure> parse_messages(std::string_view json);
// The OAuth token answer.
[[nodiscard]] std::expected<Tokens, Failure> parse_tokens(std::string_view json, long long now);

}  // namespace tarvelin::efactura
