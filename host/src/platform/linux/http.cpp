// The host's HTTP client (libcurl): bounded bodies, cancelled with the window.
#include "platform/platform.hpp"
#include "platform/linux/parts.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/text.hpp"

namespace tarvelin::platform {

using namespace linux_parts;

// Runs one request to its end on the calling thread. libcurl calls back into on_body, on_header
// and on_progress, which share one Transfer; http_request then turns its flags and curl's result
// code into a response or an error text. A status such as 404 still counts as a response.
// on_header stores names in lower case, so this lookup lowers the name asked for; the first of
// several equal names wins.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string lower = common::lower(name);
  for (const auto& [k, v] : headers)
    if (k == lower) return v;
  return std::nullopt;
}

namespace {

struct Transfer {
  const HttpRequest* request;
  HttpResponse* response;
  bool too_large = false;
  bool cancelled = false;
};

// The limit is checked before appending, so the body cannot outgrow max_body: with a limit of 10
// and 8 bytes held, 2 more fit while 3 more are refused whole. Returning less than n makes curl
// abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t->response->body.size() + n > t->request->max_body) {
    t->too_large = true;
    return 0;
  }
  t->response->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->response->headers.clear();  // a new response (after a redirect or 100-continue)
    return size * count;
  }
  auto colon = line.find(':');
  // The blank line that ends the headers has no colon and is skipped. Only the first colon splits,
  // so a URL as value keeps its own.
  if (colon != std::string::npos) {
    std::string name = common::lower(line.substr(0, colon));
    t->response->headers.emplace_back(name, std::string(common::trim(std::string_view(line).substr(colon + 1))));
  }
  return size * count;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->on_progress)
    t->request->on_progress(static_cast<std::size_t>(now), static_cast<std::size_t>(total));
  // Anything but 0 would abort the transfer; cancellation is left to the loop in http_request.
  return 0;
}

std::once_flag curl_once;

}  // namespace

std::expected<HttpResponse, std::string> http_request(const HttpRequest& request) {
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (running_work_cancelled()) return std::unexpected(closing());
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(std::string("cannot create an HTTP client"));
  HttpResponse response;
  Transfer transfer{&request, &response};
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Without this curl may use signals for its timeouts, which do not mix with threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tarvelin/2.4.3");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The directory is cleared as well, so that the given file replaces the default certificates
  // rather than adding to them.
  if (request.ca_file) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  if (request.on_progress) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  }
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // curl keeps only a pointer to the body, which the caller's request holds until the transfer
    // ends. The explicit size lets zero bytes through, and an empty POST, PATCH or PUT still sends
    // a body of length 0.
    if (!request.body.empty() || request.method == "POST" || request.method == "PATCH" || request.method == "PUT") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }
  // Driven by hand rather than curl_easy_perform, so that a cancellation is heard within 100 ms
  // even while the other side sends nothing.
  CURLcode code = CURLE_FAILED_INIT;
  if (CURLM* multi = curl_multi_init()) {
    curl_multi_add_handle(multi, curl);
    int running = 1;
    while (running) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      if (!running) break;
      if (running_work_cancelled()) {
        transfer.cancelled = true;
        break;
      }
      if (curl_multi_poll(multi, nullptr, 0, 100, nullptr) != CURLM_OK) break;
    }
    int left = 0;
    // A failed transfer shows up in this message, not in what curl_multi_perform returns. If the
    // loop broke off early there is none, and code keeps CURLE_FAILED_INIT.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The order matters: a cancelled transfer leaves CURLE_FAILED_INIT behind, and an oversized body
  // ends as a mere write error, so both flags are asked before the general curl message.
  if (transfer.cancelled) return std::unexpected(closing());
  if (code == CURLE_FAILED_INIT && !error[0]) return std::unexpected(std::string("cannot create an HTTP client"));
  if (transfer.too_large) return std::unexpected(std::string("the response is too large"));
  if (code != CURLE_OK) return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(code)));
  return response;
}

}  // namespace tarvelin::platform
