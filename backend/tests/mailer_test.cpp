// The form of every e-mail the back end writes: read back by a small decoder of its own (RFC 2047
// words, quoted-printable, base64), each header and body line within its limits, 7-bit only.
#include "auth/mailer.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "mail_reader.hpp"

using namespace tarvelin;
using namespace mail_reader;

TEST(MailForm, LongRomanianSubjectsAndBodiesAreEncodedWithinTheLimits) {
  // The name is far longer than a header line may be, so the subject holding it has to be split
  // over several encoded words.
  std::string school;
  while (school.size() < 370) school += "Școala de Șoferi „Ștefan cel Mare și Sfânt” Țăndărei ";
  school.resize(370);
  while ((static_cast<unsigned char>(school.back()) & 0xC0) == 0x80) school.pop_back();  // whole letters
  // One line of 2000 characters is over the 998 a mail line may have, so the writer has to break
  // it in a way the reader can undo.
  std::string long_line(2000, 'x');
  // 300 times five letters of two bytes each makes 3000 bytes without a space, so there is no
  // natural place to break.
  std::string long_romanian;
  for (int i = 0; i < 300; ++i) long_romanian += "ăîșțâ";
  // An empty html means the message must have a text part alone. The second case has lines with a
  // lone dot, a leading dot and a leading "From ", which mail transport or mailbox files may treat
  // specially; they must read back unchanged.
  struct Case {
    std::string subject, text, html;
  } cases[] = {
      {"De urmărit – " + school + " – 05.03.2030", "Bună ziua,\n\nȘcoala " + school + " are azi 3 lucruri.\n", ""},
      {"Resetare parolă Tarvelin", "Linia lungă:\n" + long_line + "\n" + long_romanian + "\n.\n.punct\nFrom aici\n",
       "<p>" + long_romanian + "</p>\n<p>" + long_line + "</p>"},
      {"Plain ASCII subject", "Only ASCII, short lines.\n", ""},
      {"Școala Auto-Moto-Internațional-Transilvania " + std::string(40, 'B') + " și încă o dată Școala " +
           std::string(40, 'C'),
       "x", "<b>ă</b>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject.substr(0, 40));
    auth::Mail mail{"ana.pop@scoala.ro", c.subject, c.text, "", c.html};
    std::string text = auth::render_mail(mail, "scoala@tarvelin.test");
    // ASSERT stops at the first bad octet instead of reporting thousands of them.
    for (unsigned char ch : text) ASSERT_LT(ch, 0x80) << "an 8-bit octet in the message";
    for (const auto& line : crlf_lines(text)) EXPECT_LE(line.size(), 998u) << line.substr(0, 60);
    Message m = split(text);
    // Header lines have the tighter limit of 78. The 2 added keeps the line end of the last
    // header, which crlf_lines needs to accept it.
    for (const auto& line : crlf_lines(text.substr(0, text.find("\r\n\r\n") + 2))) EXPECT_LE(line.size(), 78u) << line;
    EXPECT_EQ(decode_header(m.headers.at("subject")), c.subject);
    // The part after the @ must be the domain of the sender's address given to render_mail.
    EXPECT_TRUE(std::regex_match(m.headers.at("message-id"), std::regex(R"(<[^<>@\s]+@tarvelin\.test>)")))
        << m.headers.at("message-id");
    EXPECT_NE(m.headers.at("from").find("scoala@tarvelin.test"), std::string::npos);
    EXPECT_NE(m.headers.at("to").find("ana.pop@scoala.ro"), std::string::npos);
    EXPECT_EQ(m.headers.at("mime-version"), "1.0");
    EXPECT_TRUE(m.headers.contains("date"));
    auto parts = parts_of(m);
    // A text without a final line end gains one, so "x" reads back as "x" and CRLF; a text that
    // has one gains no second. EXPECT_TRUE keeps the long bodies out of the failure output.
    EXPECT_TRUE(parts.at("text/plain") == crlf(c.text.ends_with('\n') ? c.text : c.text + "\n")) << "the text read back differs";
    if (!c.html.empty()) EXPECT_TRUE(parts.at("text/html") == crlf(c.html + "\n")) << "the HTML read back differs";
    else EXPECT_EQ(parts.size(), 1u);
  }
}

TEST(MailForm, EachMessageHasItsOwnIdAndTheLinkHeaderWhole) {
  // The link has 145 characters, well past the 78 of an ordinary header line, so a writer that
  // folds by length would break it.
  std::string link = "http://127.0.0.1:54321/auth/v1/verify?token=" + std::string(43, 'T') +
                     "&type=recovery&redirect_to=tarvelin%3A%2F%2Freset-password";
  auth::Mail mail{"ana@scoala.ro", "Resetare parolă Tarvelin", "Deschideți:\n\n" + link + "\n", link, ""};
  std::string raw = auth::render_mail(mail, "scoala@tarvelin.test");
  // Searching the raw message with a line end on both sides proves that the header is one single
  // line.
  EXPECT_NE(raw.find("\r\nX-Tarvelin-Link: " + link + "\r\n"), std::string::npos) << "the link header is folded";
  Message a = split(raw);
  Message b = split(auth::render_mail(mail, "scoala@tarvelin.test"));
  // The same mail rendered twice must differ here, so the id can't come from the content alone.
  EXPECT_NE(a.headers.at("message-id"), b.headers.at("message-id"));
  EXPECT_EQ(a.headers.at("x-tarvelin-link"), link);
  // The link has "=" signs, which quoted-printable reads as escapes; it survives only if the
  // writer encodes them.
  EXPECT_NE(parts_of(a).at("text/plain").find(link), std::string::npos);
  // A header's line breaks never reach the message: no header can be added through a value.
  auth::Mail hostile{"ana@scoala.ro\r\nBcc: x@y.ro", "Subiect\r\nBcc: x@y.ro", "text", "", ""};
  std::string text = auth::render_mail(hostile, "scoala@tarvelin.test");
  // The words "Bcc:" may remain inside a value; what must not appear is a line that starts with
  // them.
  EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos) << text;
}

// The Subject at every length from 0 to 400 characters, for the kinds of text the back end puts
// there: each form decodes back to the very subject, no encoded word passes 75 characters or cuts
// a letter, and every header line stays within 78 columns.
TEST(MailForm, SubjectsOfEveryLengthAndKindReadBackWhole) {
  std::string school = "Școala de Șoferi „Ștefan cel Mare și Sfânt” Țăndărei ";
  struct Kind {
    const char* name;
    std::string prefix, repeated, suffix;
  } kinds[] = {
      {"one ASCII word", "", "x", ""},
      {"one Romanian word", "", "ăîșțâÂÎȘȚ", ""},
      {"one word of ASCII and diacritics", "", "Transilvania-Țară_", ""},
      {"short ASCII words", "", "ab cd ", ""},
      {"short Romanian words", "", "și în ", ""},
      {"the digest of a long school name", "De urmărit – ", school, " – 05.03.2030"},
      {"four-octet letters and signs", "Programare ", "🚗=?_ ", ""},
      {"spaces at the ends and doubled", " ", "a  ț ", " "},
  };
  // After each first byte it skips the continuation bytes (10xxxxxx), so a letter is not cut: for
  // "ăb" and n = 1 it returns both bytes of "ă".
  auto letters = [](const std::string& text, std::size_t n) {  // the first n characters
    std::size_t i = 0;
    for (; i < text.size() && n > 0; --n) {
      ++i;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
  };
  for (const auto& kind : kinds) {
    // 2000 bytes hold at least 500 characters even at four bytes each, enough for the 400 asked
    // for below.
    std::string long_text;
    while (long_text.size() < 2000) long_text += kind.repeated;
    for (std::size_t n = 0; n <= 400; ++n) {
      std::string subject = kind.prefix + letters(long_text, n) + kind.suffix;
      SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(n) + " characters");
      std::string text = auth::render_mail({"ana@scoala.ro", subject, "x", "", ""}, "scoala@tarvelin.test");
      std::string head = text.substr(0, text.find("\r\n\r\n") + 2);
      for (const auto& line : crlf_lines(head)) ASSERT_LE(line.size(), 78u) << line;
      Message m = split(text);
      ASSERT_EQ(decode_header(m.headers.at("subject")), subject) << head;
      // The checks inside decode_header don't stop the test, so this ends it at the first bad
      // subject and shows its header.
      ASSERT_FALSE(::testing::Test::HasFailure()) << head;
    }
  }
}
