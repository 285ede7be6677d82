#pragma once
// Outgoing e-mail: every message is written to the outbox folder (one .eml file each, mode
// 0600, since it may hold a live sign-in link) and, when SMTP is configured, also sent. With a
// user name or password set, SMTP goes over TLS only (smtps://, or STARTTLS required).
#include <expected>
#include <filesystem>
#include <string>

#include "settings.hpp"

namespace tarvelin::auth {

struct Mail {
  std::string to;
  std::string subject;
  std::string text;
  std::string link;  // the message's one action link, repeated in an X-Tarvelin-Link header
  std::string html;  // optional: the same message as HTML, sent beside the text (multipart/alternative)
};

// Renders the message as RFC 5322 text with GMime: the Subject in RFC 2047 words of at most 75
// characters, folded; a Message-ID of its own at the sender's domain; the text (and the HTML
// part, multipart/alternative after the text) in UTF-8, 7-bit or encoded, lines ending CRLF.
// Line breaks in the addresses and the subject are made spaces, so a value never adds a header.
std::string render_mail(const Mail& mail, const std::string& from);

class Mailer {
 public:
  Mailer(std::filesystem::path outbox, SmtpSettings smtp) : outbox_(std::move(outbox)), smtp_(std::move(smtp)) {}
  // Writes the outbox file; then sends over SMTP when configured. A failed SMTP send is an error
  // (the outbox file stays).
  [[nodiscard]] std::expected<std::filesystem::path, std::string> deliver(const Mail& mail) const;
  // The same for a message that may be sent again: it is written once, as `<name>.eml` (letters,
  // digits, '.', '-' and '_'), and a later call with that name sends the file already there,
  // byte for byte, instead of writing another copy.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> deliver_once(const Mail& mail,
                                                                               const std::string& name) const;

 private:
  std::filesystem::path outbox_;
  SmtpSettings smtp_;
};

}  // namespace tarvelin::auth
