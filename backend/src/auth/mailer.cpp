#include "auth/mailer.hpp"

#include <curl/curl.h>
#include <gmime/gmime.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "auth/password.hpp"
#include "common/sha256.hpp"

namespace tarvelin::auth {

namespace fs = std::filesystem;

namespace {
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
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

[[nodiscard]] std::expected<void, std::string> send_smtp(const SmtpSettings& smtp, const std::string& to,
                                                         const std::string& text) {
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
  // Credentials go over TLS only: with a user or password set, a server that offers no STARTTLS
  // (or a connection where it was stripped) fails the send before the credentials or the
  // message go out.
  bool credentials = !smtp.username.empty() || !smtp.password.empty();
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(credentials ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!smtp.username.empty()) curl_easy_setopt(curl, CURLOPT_USERNAME, smtp.username.c_str());
  if (!smtp.password.empty()) curl_easy_setopt(curl, CURLOPT_PASSWORD, smtp.password.c_str());
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  if (rc == CURLE_USE_SSL_FAILED) {
    std::string why =
        "SMTP send failed: the mail server offers no STARTTLS; with a user name and password set, mail is sent "
        "over TLS only, so this message was not sent and the password was not given";
    std::fprintf(stderr, "tarvelin-backend: mail: %s\n", why.c_str());
    return std::unexpected(why);
  }
  if (rc != CURLE_OK) return std::unexpected(std::string("SMTP send failed: ") + curl_easy_strerror(rc));
  return {};
}
}  // namespace

namespace {

// GMime keeps global tables: set up once, never torn down while the back end runs.
void gmime_ready() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

template <typename T>
struct Unref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

// CRLF and lone CR made LF: GMime writes every line end as CRLF.
std::string unix_lines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A text part in UTF-8, sent as it is where it is ASCII in short lines and otherwise
// quoted-printable (its line ends stay CRLF line ends, which base64 of the LF text would not):
// the message is 7-bit and no line passes 76 octets, whatever the text holds, so no server is
// asked to take 8-bit data.
Ref<GMimeTextPart> text_part(const char* subtype, const std::string& text) {
  Ref<GMimeTextPart> part(g_mime_text_part_new_with_subtype(subtype));
  std::string body = unix_lines(text);
  if (body.empty() || body.back() != '\n') body.push_back('\n');
  g_mime_text_part_set_text(part.get(), body.c_str());
  g_mime_text_part_set_charset(part.get(), "utf-8");
  GMimeContentEncoding best = g_mime_part_get_best_content_encoding(GMIME_PART(part.get()), GMIME_ENCODING_CONSTRAINT_7BIT);
  g_mime_part_set_content_encoding(GMIME_PART(part.get()), best == GMIME_CONTENT_ENCODING_7BIT
                                                               ? GMIME_CONTENT_ENCODING_7BIT
                                                               : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  return part;
}

// The Subject's value as written after "Subject:". Printable ASCII words, one space apart, are
// written as they are, folded at 78 columns; any other text is written whole as RFC 2047 Q words
// of whole UTF-8 characters, each at most 75 characters, folded between words. A long word is so
// split across several encoded words (GMime's own encoder makes it one word of any length), which
// a reader joins back without a space.
std::string subject_value(const std::string& subject) {
  constexpr std::size_t line_max = 78, word_max = 75, name = sizeof("Subject:") - 1;
  std::vector<std::string> words;
  for (std::size_t from = 0;;) {
    auto space = subject.find(' ', from);
    words.push_back(subject.substr(from, space - from));
    if (space == std::string::npos) break;
    from = space + 1;
  }
  bool plain = subject.find("=?") == std::string::npos;
  for (unsigned char c : subject) plain = plain && c >= 0x20 && c < 0x7F;
  for (std::size_t i = 0; i < words.size(); ++i)
    plain = plain && !words[i].empty() && words[i].size() + 1 <= line_max - (i == 0 ? name : 0);
  if (subject.empty()) return "\n";
  std::string out;
  std::size_t column = name;
  bool line_empty = true;
  auto put = [&](const std::string& token) {
    if (!line_empty && column + 1 + token.size() > line_max) {
      out += "\n";
      column = 0;
    }
    out += " " + token;
    column += 1 + token.size();
    line_empty = false;
  };
  if (plain) {
    for (const auto& w : words) put(w);
    return out + "\n";
  }
  static constexpr std::string_view open = "=?UTF-8?Q?", close = "?=";
  std::string payload;
  auto flush = [&] {
    put(std::string(open) + payload + std::string(close));
    payload.clear();
  };
  for (std::size_t i = 0; i < subject.size();) {
    unsigned char lead = static_cast<unsigned char>(subject[i]);
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    len = std::min(len, subject.size() - i);
    std::string letter;
    for (std::size_t k = i; k < i + len; ++k) {
      unsigned char c = static_cast<unsigned char>(subject[k]);
      if ((c < 0x80 && std::isalnum(c)) || std::string_view("!*+-/").find(static_cast<char>(c)) != std::string_view::npos)
        letter.push_back(static_cast<char>(c));
      else if (c == ' ') letter.push_back('_');
      else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "=%02X", c);
        letter += hex;
      }
    }
    // The first word shares its line with the header's name.
    std::size_t room = std::min(word_max, line_max - 1 - (out.empty() ? name : 0)) - open.size() - close.size();
    if (!payload.empty() && payload.size() + letter.size() > room) flush();
    payload += letter;
    i += len;
  }
  flush();
  return out + "\n";
}

std::string domain_of(const std::string& address) {
  auto at = address.rfind('@');
  std::string domain = at == std::string::npos ? "" : address.substr(at + 1);
  for (unsigned char c : domain)
    if (!std::isalnum(c) && c != '.' && c != '-') return "tarvelin.local";
  return domain.empty() ? "tarvelin.local" : domain;
}

}  // namespace

std::string render_mail(const Mail& mail, const std::string& from) {
  gmime_ready();
  Ref<GMimeMessage> message(g_mime_message_new(TRUE));
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, "Tarvelin", one_line(from).c_str());
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, nullptr, one_line(mail.to).c_str());
  std::string subject = one_line(mail.subject);
  g_mime_message_set_subject(message.get(), subject.c_str(), "utf-8");
  g_mime_header_set_raw_value(
      g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message.get())), "Subject"),
      subject_value(subject).c_str());
  GDateTime* now = g_date_time_new_now_utc();
  g_mime_message_set_date(message.get(), now);
  g_date_time_unref(now);
  char* id = g_mime_utils_generate_message_id(domain_of(from).c_str());
  g_mime_message_set_message_id(message.get(), id);
  g_free(id);
  if (!mail.link.empty()) {
    std::string link = one_line(mail.link);
    g_mime_object_set_header(GMIME_OBJECT(message.get()), "X-Tarvelin-Link", link.c_str(), nullptr);
    // A link is one word of printable ASCII: written as it is, never folded or made an encoded
    // word, so a program reading the header gets the address itself.
    bool plain = link.size() < 900;
    for (unsigned char c : link) plain = plain && c > 0x20 && c < 0x7F;
    if (plain)
      g_mime_header_set_raw_value(
          g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message.get())), "X-Tarvelin-Link"),
          (" " + link + "\n").c_str());
  }

  Ref<GMimeTextPart> text = text_part("plain", mail.text);
  if (mail.html.empty()) {
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(text.get()));
  } else {
    Ref<GMimeMultipart> both(g_mime_multipart_new_with_subtype("alternative"));
    g_mime_multipart_add(both.get(), GMIME_OBJECT(text.get()));
    Ref<GMimeTextPart> html = text_part("html", mail.html);
    g_mime_multipart_add(both.get(), GMIME_OBJECT(html.get()));
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(both.get()));
  }

  GMimeFormatOptions* options = g_mime_format_options_clone(nullptr);
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  char* written = g_mime_object_to_string(GMIME_OBJECT(message.get()), options);
  g_mime_format_options_free(options);
  std::string out(written ? written : "");
  g_free(written);
  return out;
}

namespace {

// Writes `text` as outbox/<stem>.eml (mode 0600), through a side folder and a rename, so a reader
// of the outbox never sees half a file; a file of that name already there is replaced whole.
[[nodiscard]] std::expected<fs::path, std::string> write_outbox(const fs::path& outbox, const std::string& stem,
                                                                const std::string& text) {
  std::error_code ec;
  fs::path staging = outbox / ".staging";
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected("could not create the outbox " + outbox.string() + ": " + ec.message());
  fs::path tmp = staging / (stem + "-" + common::sha256_hex(random_token(8)).substr(0, 8) + ".tmp");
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
  auto written = write_outbox(outbox_, std::to_string(ms) + "-" + common::sha256_hex(random_token(8)).substr(0, 8), text);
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
