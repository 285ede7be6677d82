#pragma once
// A reader of the e-mails the back end writes, for the tests: its own small decoder of RFC 2047
// words, quoted-printable and base64 (it shares nothing with the writer), so a test reads a
// message back as a mail program would. Lines end CRLF.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace mail_reader {

inline std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    auto end = text.find("\r\n", from);
    if (end == std::string::npos) {
      ADD_FAILURE() << "no CRLF at the end: " << text.substr(from, 80);
      break;
    }
    lines.push_back(text.substr(from, end - from));
    from = end + 2;
  }
  return lines;
}

inline std::string from_base64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    ADD_FAILURE() << "not base64: " << text.substr(0, 80);
  out.resize(len);
  return out;
}

inline int hex(char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10; }

// Quoted-printable (RFC 2045): soft breaks removed, =XX decoded; `q` for the Q words of a header.
inline std::string from_qp(const std::string& text, bool q = false) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (q && text[i] == '_') out.push_back(' ');
    else if (text[i] == '=' && i + 2 < text.size() + 1 && text.compare(i, 3, "=\r\n") == 0) i += 2;
    else if (text[i] == '=' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else out.push_back(text[i]);
  }
  return out;
}

struct Message {
  std::map<std::string, std::string> headers;  // lower-case name -> unfolded raw value
  std::string body;
};

inline Message split(const std::string& text) {
  Message m;
  auto end = text.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos);
  std::string last;
  for (const auto& line : crlf_lines(text.substr(0, end + 2))) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      m.headers[last] += line;
      continue;
    }
    auto colon = line.find(':');
    last = tarvelin::common::lower(line.substr(0, colon));
    m.headers[last] = line.substr(colon + 1 + (line[colon + 1] == ' '));
  }
  m.body = text.substr(end + 4);
  return m;
}

// Whether `text` is UTF-8 made of whole characters (no sequence cut short or begun midway).
inline bool whole_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// An unstructured header's value with its encoded words decoded (white space between two
// adjacent words dropped, as RFC 2047 says).
inline std::string decode_header(const std::string& value) {
  static const std::regex word(R"(=\?([^?]+)\?([BbQq])\?([^?]*)\?=)");
  std::string out;
  auto at = value.cbegin();
  bool after_word = false;
  for (std::sregex_iterator it(value.begin(), value.end(), word), end; it != end; ++it) {
    std::string between(at, value.cbegin() + it->position());
    if (!(after_word && between.find_first_not_of(" \t") == std::string::npos)) out += between;
    EXPECT_LE(it->str().size(), 75u) << "an encoded word: " << it->str();
    const std::string charset = tarvelin::common::lower((*it)[1].str());
    EXPECT_TRUE(charset == "utf-8" || charset == "us-ascii") << charset;
    std::string payload = (*it)[3].str();
    std::string text = std::toupper((*it)[2].str()[0]) == 'B' ? from_base64(payload) : from_qp(payload, true);
    // Mail programs decode each word alone: a word holds whole characters.
    EXPECT_TRUE(whole_utf8(text)) << "a character cut between two encoded words: " << it->str();
    out += text;
    at = value.cbegin() + it->position() + it->length();
    after_word = true;
  }
  out.append(at, value.cend());
  return out;
}

inline std::string decode_body(const Message& part) {
  const std::string encoding = tarvelin::common::lower(
      part.headers.contains("content-transfer-encoding") ? part.headers.at("content-transfer-encoding") : "7bit");
  if (encoding == "base64") return from_base64(part.body);
  if (encoding == "quoted-printable") return from_qp(part.body);
  EXPECT_EQ(encoding, "7bit");
  return part.body;
}

// The text parts of a message, decoded, by their content type ("text/plain", "text/html").
inline std::map<std::string, std::string> parts_of(const Message& m) {
  std::map<std::string, std::string> out;
  std::string type = m.headers.at("content-type");
  auto b = type.find("boundary=");
  if (b == std::string::npos) {
    out[type.substr(0, type.find(';'))] = decode_body(m);
    return out;
  }
  std::string boundary = type.substr(b + 9);
  if (boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  std::string delimiter = "--" + boundary;
  std::size_t at = m.body.find(delimiter);
  while (at != std::string::npos) {
    std::size_t start = at + delimiter.size();
    if (m.body.compare(start, 2, "--") == 0) break;
    std::size_t next = m.body.find("\r\n" + delimiter, start);
    // The line end before a delimiter is the delimiter's, not the part's.
    Message part = split(m.body.substr(start + 2, next - start - 2));
    std::string t = part.headers.at("content-type");
    out[t.substr(0, t.find(';'))] = decode_body(part);
    at = next == std::string::npos ? next : next + 2;
  }
  return out;
}

inline std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}


}  // namespace mail_reader
