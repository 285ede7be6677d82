#include "auth/mailer.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <optional>
#include <chrono>
#include <cstring>
#include <ctime>

#include "auth/jwt.hpp"
#include "auth/password.hpp"

namespace tarvelin::auth {

namespace fs = std::filesystem;

namespace {
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

std::string encoded_word(const std::string& text) {
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) ascii = false;
  if (ascii) return text;
  std::string b64 = base64url_encode(text);
  for (char& c : b64) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (b64.size() % 4) b64.push_back('=');
  return "=?UTF-8?B?" + b64 + "?=";
}

std::string rfc2822_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

struct Upload {
  const std::string* data;
  std::size_t offset = 0;
};

size_t read_cb(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* up = static_cast<Upload*>(userdata);
  size_t room = size * nitems;
  size_t left = up->data->size() - up->offset;
  size_t n = left < room ? left : room;
  std::memcpy(buffer, up->data->data() + up->offset, n);
  up->offset += n;
  return n;
}

std::expected<void, std::string> send_smtp(const SmtpSettings& smtp, const std::string& to, const std::string& text) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("curl could not start");
  Upload up{&text};
  curl_slist* rcpt = curl_slist_append(nullptr, ("<" + to + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_URL, smtp.url.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + smtp.from + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_cb);
  curl_easy_setopt(curl, CURLOPT_READDATA, &up);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!smtp.username.empty()) curl_easy_setopt(curl, CURLOPT_USERNAME, smtp.username.c_str());
  if (!smtp.password.empty()) curl_easy_setopt(curl, CURLOPT_PASSWORD, smtp.password.c_str());
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return std::unexpected(std::string("SMTP send failed: ") + curl_easy_strerror(rc));
  return {};
}
}  // namespace

std::string render_mail(const Mail& mail, const std::string& from) {
  std::string out;
  out += "From: Tarvelin <" + one_line(from) + ">\r\n";
  out += "To: <" + one_line(mail.to) + ">\r\n";
  out += "Subject: " + encoded_word(one_line(mail.subject)) + "\r\n";
  out += "Date: " + rfc2822_now() + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  if (!mail.link.empty()) out += "X-Tarvelin-Link: " + one_line(mail.link) + "\r\n";
  auto body = [&](const std::string& text) {
    for (char c : text) {
      if (c == '\n') out += "\r\n";
      else if (c != '\r') out.push_back(c);
    }
    out += "\r\n";
  };
  if (mail.html.empty()) {
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n";
    out += "\r\n";
    body(mail.text);
    return out;
  }
  // A boundary no part can contain: random, and the parts are checked for it.
  std::string boundary;
  do boundary = "=_tarvelin_" + sha256_hex(random_token(12)).substr(0, 24);
  while (mail.text.find(boundary) != std::string::npos || mail.html.find(boundary) != std::string::npos);
  out += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n";
  out += "\r\n";
  out += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  body(mail.text);
  out += "--" + boundary + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  body(mail.html);
  out += "--" + boundary + "--\r\n";
  return out;
}

namespace {

// Writes `text` as outbox/<stem>.eml (mode 0600), through a side folder and a rename, so a reader
// of the outbox never sees half a file; a file of that name already there is replaced whole.
std::expected<fs::path, std::string> write_outbox(const fs::path& outbox, const std::string& stem, const std::string& text) {
  std::error_code ec;
  fs::path staging = outbox / ".staging";
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected("could not create the outbox " + outbox.string() + ": " + ec.message());
  fs::path tmp = staging / (stem + "-" + sha256_hex(random_token(8)).substr(0, 8) + ".tmp");
  fs::path final_path = outbox / (stem + ".eml");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("could not write to the outbox: " + std::string(std::strerror(errno)));
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), final_path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected("could not write to the outbox");
  }
  return final_path;
}

std::optional<std::string> read_whole(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  return out;
}

bool safe_stem(const std::string& name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

}  // namespace

std::expected<fs::path, std::string> Mailer::deliver(const Mail& mail) const {
  std::string from = smtp_.from.empty() ? "no-reply@tarvelin.local" : smtp_.from;
  std::string text = render_mail(mail, from);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto written = write_outbox(outbox_, std::to_string(ms) + "-" + sha256_hex(random_token(8)).substr(0, 8), text);
  if (!written) return written;
  if (!smtp_.url.empty()) {
    if (auto sent = send_smtp(smtp_, mail.to, text); !sent) return std::unexpected(sent.error());
  }
  return written;
}

std::expected<fs::path, std::string> Mailer::deliver_once(const Mail& mail, const std::string& name) const {
  if (!safe_stem(name)) return std::unexpected("not an outbox name: " + name);
  fs::path file = outbox_ / (name + ".eml");
  std::string text;
  if (auto kept = read_whole(file)) {
    text = std::move(*kept);
  } else {
    std::string from = smtp_.from.empty() ? "no-reply@tarvelin.local" : smtp_.from;
    text = render_mail(mail, from);
    if (auto written = write_outbox(outbox_, name, text); !written) return written;
  }
  if (!smtp_.url.empty()) {
    if (auto sent = send_smtp(smtp_, mail.to, text); !sent) return std::unexpected(sent.error());
  }
  return file;
}

}  // namespace tarvelin::auth
