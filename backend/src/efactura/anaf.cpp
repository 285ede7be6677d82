#include "efactura/anaf.hpp"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "efactura/xml_read.hpp"
#include "http/util.hpp"

namespace tarvelin::efactura {

namespace {

struct HttpAnswer {
  long status = 0;
  std::string body;
  bool too_large = false;
};

size_t collect(char* data, size_t size, size_t count, void* out) {
  auto* answer = static_cast<HttpAnswer*>(out);
  if (answer->body.size() + size * count > kMaxAnswerBytes) {
    answer->too_large = true;
    return 0;  // ends the transfer
  }
  answer->body.append(data, size * count);
  return size * count;
}

// One request. `basic`: user:password for HTTP Basic; `bearer`: an access token.
[[nodiscard]] std::expected<HttpAnswer, Failure> perform(const std::string& method, const std::string& url,
                                                         const std::string* body, const std::string& content_type,
                                                         const std::string& bearer,
                                                         const std::pair<std::string, std::string>* basic,
                                                         std::chrono::seconds timeout) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(Failure{Failure::Kind::network, "libcurl could not start", false, 0});
  HttpAnswer answer;
  curl_slist* headers = nullptr;
  if (!bearer.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + bearer).c_str());
  if (body) headers = curl_slist_append(headers, ("Content-Type: " + content_type).c_str());
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  if (basic) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, basic->first.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, basic->second.c_str());
  }
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (answer.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(Failure{Failure::Kind::server, "the answer is larger than " +
                                                              std::to_string(kMaxAnswerBytes >> 20) + " MiB",
                                   false, static_cast<int>(answer.status)});
  if (rc != CURLE_OK) {
    // Whether a request that failed may have reached the service: not when no connection was made.
    bool never_sent = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                      rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_SSL_CONNECT_ERROR;
    return std::unexpected(Failure{Failure::Kind::network, std::string("no answer: ") + curl_easy_strerror(rc),
                                   !never_sent, 0});
  }
  return answer;
}

Failure status_failure(const HttpAnswer& a, bool upload) {
  Failure f;
  f.http_status = static_cast<int>(a.status);
  if (a.status == 401 || a.status == 403) {
    f.kind = Failure::Kind::token;
    f.message = "the national system refused the access token (HTTP " + std::to_string(a.status) + ")";
    return f;
  }
  f.kind = Failure::Kind::server;
  // A gateway that could not reach the service, or a service too busy to take it: not received.
  f.maybe_received = upload && a.status != 429 && a.status != 502 && a.status != 503;
  f.message = "the national system answered HTTP " + std::to_string(a.status);
  return f;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += http::percent_encode(k) + "=" + http::percent_encode(v);
  }
  return out;
}

}  // namespace

std::string AnafClient::authorize_url(std::string_view state) const {
  return options_.oauth_url + "/authorize?" +
         form_encode({{"response_type", "code"},
                      {"client_id", options_.client_id},
                      {"redirect_uri", options_.redirect_url},
                      {"token_content_type", "jwt"},
                      {"state", std::string(state)}});
}

namespace {
[[nodiscard]] std::expected<Tokens, Failure> token_request(
    const ClientOptions& o, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body = form_encode(fields);
  std::pair<std::string, std::string> basic{o.client_id, o.client_secret};
  auto a = perform("POST", o.oauth_url + "/token", &body, "application/x-www-form-urlencoded", "", &basic, o.timeout);
  if (!a) return std::unexpected(a.error());
  if (a->status == 400 || a->status == 401) {
    // invalid_grant: the code or the refresh token is no longer good; the Admin connects again
    return std::unexpected(Failure{Failure::Kind::refused,
                                   "the national system refused the authorisation (HTTP " + std::to_string(a->status) + ")",
                                   false, static_cast<int>(a->status)});
  }
  if (a->status != 200) return std::unexpected(status_failure(*a, false));
  return parse_tokens(a->body, http::now_seconds());
}
}  // namespace

std::expected<Tokens, Failure> AnafClient::exchange_code(const std::string& code) const {
  return token_request(options_, {{"grant_type", "authorization_code"},
                                  {"code", code},
                                  {"redirect_uri", options_.redirect_url},
                                  {"token_content_type", "jwt"}});
}

std::expected<Tokens, Failure> AnafClient::refresh(const std::string& refresh_token) const {
  return token_request(options_,
                       {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"token_content_type", "jwt"}});
}

std::expected<UploadAnswer, Failure> AnafClient::upload(const std::string& token, const std::string& xml,
                                                        std::string_view standard, std::string_view cif,
                                                        bool b2c) const {
  std::string url = options_.api_url + (b2c ? "/uploadb2c?" : "/upload?") +
                    form_encode({{"standard", std::string(standard)}, {"cif", std::string(cif)}});
  auto a = perform("POST", url, &xml, "text/plain", token, nullptr, options_.timeout);
  if (!a) return std::unexpected(a.error());
  if (a->status != 200) return std::unexpected(status_failure(*a, true));
  auto parsed = parse_upload_answer(a->body);
  if (!parsed && parsed.error().kind == Failure::Kind::server) parsed.error().maybe_received = true;
  return parsed;
}

std::expected<StatusAnswer, Failure> AnafClient::status(const std::string& token, const std::string& index) const {
  auto a = perform("GET", options_.api_url + "/stareMesaj?" + form_encode({{"id_incarcare", index}}), nullptr, "",
                   token, nullptr, options_.timeout);
  if (!a) return std::unexpected(a.error());
  if (a->status != 200) return std::unexpected(status_failure(*a, false));
  return parse_status_answer(a->body);
}

std::expected<std::string, Failure> AnafClient::download(const std::string& token, const std::string& id) const {
  auto a = perform("GET", options_.api_url + "/descarcare?" + form_encode({{"id", id}}), nullptr, "", token, nullptr,
                   options_.timeout);
  if (!a) return std::unexpected(a.error());
  if (a->status != 200) return std::unexpected(status_failure(*a, false));
  // A ZIP starts with "PK"; anything else is the service's error text.
  if (a->body.size() < 4 || a->body.compare(0, 2, "PK") != 0)
    return std::unexpected(Failure{Failure::Kind::server, "the answer to descarcare is not a ZIP file", false, 200});
  return std::move(a->body);
}

std::expected<std::vector<Message>, Failure> AnafClient::messages(const std::string& token, std::string_view cif,
                                                                  int days) const {
  std::string url = options_.api_url + "/listaMesajeFactura?" +
                    form_encode({{"zile", std::to_string(days)}, {"cif", std::string(cif)}});
  auto a = perform("GET", url, nullptr, "", token, nullptr, options_.timeout);
  if (!a) return std::unexpected(a.error());
  if (a->status != 200) return std::unexpected(status_failure(*a, false));
  return parse_messages(a->body);
}

std::string reason_ro(const Failure& f) {
  switch (f.kind) {
    case Failure::Kind::network:
      return "Sistemul național nu a răspuns la timp.";
    case Failure::Kind::token:
      return "Sistemul național a refuzat autorizarea programului; se reînnoiește.";
    case Failure::Kind::refused:
      return "Sistemul național a refuzat cererea.";
    case Failure::Kind::server:
      break;
  }
  if (f.http_status == 429) return "Sistemul național primește prea multe cereri deodată.";
  if (f.http_status >= 500) return "Sistemul național are o problemă temporară (HTTP " + std::to_string(f.http_status) + ").";
  return "Răspunsul sistemului național nu a putut fi citit.";
}

// --- answers ---

std::expected<UploadAnswer, Failure> parse_upload_answer(std::string_view text) {
  auto doc = XmlDocument::parse(text);
  if (!doc) return std::unexpected(Failure{Failure::Kind::server, "the upload's answer is not XML", false, 200});
  std::string status = doc->root_attribute("ExecutionStatus");
  std::string index = doc->root_attribute("index_incarcare");
  if (status == "0" && !index.empty()) return UploadAnswer{index};
  auto errors = doc->attributes_of("Errors", "errorMessage");
  if (status == "1" || !errors.empty()) {
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "\n") + e;
    return std::unexpected(Failure{Failure::Kind::refused, joined.empty() ? "the upload was refused" : joined, false, 200});
  }
  return std::unexpected(Failure{Failure::Kind::server, "the upload's answer has no index", false, 200});
}

std::expected<StatusAnswer, Failure> parse_status_answer(std::string_view text) {
  auto doc = XmlDocument::parse(text);
  if (!doc) return std::unexpected(Failure{Failure::Kind::server, "the answer to stareMesaj is not XML", false, 200});
  StatusAnswer a;
  a.state = doc->root_attribute("stare");
  a.download_id = doc->root_attribute("id_descarcare");
  a.errors = doc->attributes_of("Errors", "errorMessage");
  if (a.state.empty()) {
    std::string joined;
    for (const auto& e : a.errors) joined += (joined.empty() ? "" : "\n") + e;
    return std::unexpected(
        Failure{Failure::Kind::refused, joined.empty() ? "stareMesaj answered no state" : joined, false, 200});
  }
  return a;
}

std::expected<std::vector<Message>, Failure> parse_messages(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return std::unexpected(Failure{Failure::Kind::server, "the list of messages is not JSON", false, 200});
  std::vector<Message> out;
  auto list = j.find("mesaje");
  if (list == j.end() || !list->is_array()) {
    auto error = j.find("eroare");
    std::string e = error != j.end() && error->is_string() ? error->get<std::string>() : "";
    // "Nu exista mesaje in ultimele N zile": nothing to list.
    if (e.rfind("Nu exista mesaje", 0) == 0) return out;
    return std::unexpected(Failure{Failure::Kind::refused, e.empty() ? "the list of messages is empty" : e, false, 200});
  }
  auto text_of = [](const nlohmann::json& m, const char* key) {
    auto it = m.find(key);
    if (it == m.end()) return std::string();
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return std::string();
  };
  for (const auto& m : *list) {
    if (!m.is_object()) continue;
    out.push_back(Message{text_of(m, "id"), text_of(m, "id_solicitare"), text_of(m, "tip"), text_of(m, "data_creare")});
  }
  return out;
}

std::expected<Tokens, Failure> parse_tokens(std::string_view text, long long now) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("access_token") || !j["access_token"].is_string())
    return std::unexpected(Failure{Failure::Kind::server, "the token answer holds no access token", false, 200});
  Tokens t;
  t.access_token = j["access_token"].get<std::string>();
  if (j.contains("refresh_token") && j["refresh_token"].is_string()) t.refresh_token = j["refresh_token"].get<std::string>();
  long long expires_in = 3600;
  if (j.contains("expires_in") && j["expires_in"].is_number_integer()) expires_in = j["expires_in"].get<long long>();
  t.expires_at = now + expires_in;
  return t;
}

}  // namespace tarvelin::efactura
