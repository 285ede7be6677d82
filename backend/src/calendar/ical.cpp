/*
 * Turns a list of events into iCalendar text and derives from it the calendar's tag and the name
 * of the exported file. `write_calendar` sends each line through `add` to `fold_line`, which
 * limits its length and ends it, and passes free text through `escape_text` first. `calendar_tag`
 * hashes that same output without its time stamp, so a change to the writer changes the tags too.
 * The functions keep no state.
 */
#include "calendar/ical.hpp"

#include <sodium.h>

#include <cctype>
#include <cstddef>

#include "common/utf8.hpp"

namespace tarvelin::calendar {

namespace {

constexpr std::size_t kMaxOctets = 75;

// The octets after the first in a UTF-8 character look like 10xxxxxx. In "ă" (C4 83), 83 passes
// the test and C4 does not.
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void add(std::string& out, std::string_view line) { out += fold_line(line); }

// Writes the value as given: free text must be escaped by the caller, while times and fixed values
// go in unchanged.
void add(std::string& out, std::string_view name, std::string_view value) {
  std::string line(name);
  line += ':';
  line += value;
  out += fold_line(line);
}

}  // namespace

// Works in one pass, so the backslashes it adds are not escaped again. CR LF, a lone CR and a lone
// LF each become one \n; other control characters are dropped, except the tab.
std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      case '\n': out += "\\n"; break;
      default:
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) break;
        out += c;
    }
  }
  return out;
}

// 160 ASCII octets become pieces of 75, 74 and 11. A line of exactly 75 is not folded.
std::string fold_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + line.size() / 70 * 3 + 2);
  std::size_t limit = kMaxOctets;  // the first line holds 75 octets, the next ones a space and 74
  while (line.size() > limit) {
    // `line[cut]` is the first octet of the next piece. If a two-octet letter lies at 74 and 75,
    // the cut moves back to 74 and the letter stays whole.
    std::size_t cut = limit;
    while (cut > 0 && continuation_byte(line[cut])) --cut;
    // A cut of 0 would remove nothing and the loop would not end.
    if (cut == 0) cut = limit;  // not UTF-8 at all: cut where the octets say
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    limit = kMaxOctets - 1;
  }
  out.append(line);
  out += "\r\n";
  return out;
}

// The DTSTART times are wall-clock times before each change: 03:00 at +0200 and 04:00 at +0300 are
// both 01:00 UTC.
std::string bucharest_timezone() {
  std::string out;
  for (std::string_view line : {
           "BEGIN:VTIMEZONE",
           "TZID:Europe/Bucharest",
           "BEGIN:DAYLIGHT",
           "TZOFFSETFROM:+0200",
           "TZOFFSETTO:+0300",
           "TZNAME:EEST",
           "DTSTART:19700329T030000",
           "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
           "END:DAYLIGHT",
           "BEGIN:STANDARD",
           "TZOFFSETFROM:+0300",
           "TZOFFSETTO:+0200",
           "TZNAME:EET",
           "DTSTART:19701025T040000",
           "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU",
           "END:STANDARD",
           "END:VTIMEZONE",
       })
    add(out, line);
  return out;
}

std::string write_calendar(std::string_view name, const std::vector<Event>& events, std::string_view stamp_utc) {
  std::string out;
  out.reserve(1024 + events.size() * 512);
  add(out, "BEGIN:VCALENDAR");
  add(out, "PRODID", "-//Tarvelin//Programari instructori//RO");
  add(out, "VERSION", "2.0");
  add(out, "CALSCALE", "GREGORIAN");
  add(out, "METHOD", "PUBLISH");
  add(out, "X-WR-CALNAME", escape_text(name));
  add(out, "X-WR-TIMEZONE", "Europe/Bucharest");
  out += bucharest_timezone();
  for (const Event& e : events) {
    add(out, "BEGIN:VEVENT");
    add(out, "UID", escape_text(e.uid));
    add(out, "SEQUENCE", std::to_string(e.sequence));
    add(out, "DTSTAMP", stamp_utc);
    add(out, "LAST-MODIFIED", e.modified_utc);
    // Needs both UTC times, so start and end are always written in the same form.
    if (!e.starts_utc.empty() && !e.ends_utc.empty()) {
      add(out, "DTSTART", e.starts_utc);
      add(out, "DTEND", e.ends_utc);
    } else {
      add(out, "DTSTART;TZID=Europe/Bucharest", e.starts_local);
      add(out, "DTEND;TZID=Europe/Bucharest", e.ends_local);
    }
    // A cancelled event stays in the file under its UID, so a subscribed calendar can learn of the
    // cancellation.
    add(out, "STATUS", e.cancelled ? "CANCELLED" : "CONFIRMED");
    add(out, "SUMMARY", escape_text(e.summary));
    if (!e.description.empty()) add(out, "DESCRIPTION", escape_text(e.description));
    add(out, "END:VEVENT");
  }
  add(out, "END:VCALENDAR");
  return out;
}

std::string calendar_tag(std::string_view name, const std::vector<Event>& events) {
  // With the real stamp, every read would give another tag and no 304 would be sent.
  std::string text = write_calendar(name, events, "");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char out[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

// "Brăila-Olt" and "Ana Éva" give "Programari_Braila-Olt_Ana_Eva.ics".
std::string export_file_name(std::string_view last_name, std::string_view first_name) {
  // The Romanian letters (both the comma and the older cedilla forms) and the Hungarian ones, with
  // their plain forms.
  static constexpr struct {
    std::string_view from;
    char to;
  } kLetters[] = {
      {"ă", 'a'}, {"â", 'a'}, {"î", 'i'}, {"ș", 's'}, {"ş", 's'}, {"ț", 't'}, {"ţ", 't'},
      {"Ă", 'A'}, {"Â", 'A'}, {"Î", 'I'}, {"Ș", 'S'}, {"Ş", 'S'}, {"Ț", 'T'}, {"Ţ", 'T'},
      {"á", 'a'}, {"é", 'e'}, {"í", 'i'}, {"ó", 'o'}, {"ö", 'o'}, {"ő", 'o'}, {"ú", 'u'}, {"ü", 'u'}, {"ű", 'u'},
      {"Á", 'A'}, {"É", 'E'}, {"Í", 'I'}, {"Ó", 'O'}, {"Ö", 'O'}, {"Ő", 'O'}, {"Ú", 'U'}, {"Ü", 'U'}, {"Ű", 'U'},
  };
  auto plain = [&](std::string_view text) {
    std::string out;
    // The underscore waits for the next kept letter or digit, so blanks at the ends or in a row
    // leave no extra ones. A hyphen cancels it: "A - B" becomes "A-B".
    bool gap = false;
    for (std::size_t i = 0; i < text.size();) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        if (std::isalnum(c)) {
          if (gap && !out.empty()) out += '_';
          gap = false;
          out += static_cast<char>(c);
        } else if (c == '-') {
          gap = false;
          out += '-';
        } else {
          gap = true;
        }
        ++i;
        continue;
      }
      std::size_t len = common::utf8::lead_length(c);
      std::string_view ch = text.substr(i, len);
      for (const auto& l : kLetters)
        if (l.from == ch) {
          if (gap && !out.empty()) out += '_';
          gap = false;
          out += l.to;
          break;
        }
      // A character outside the table is left out without a gap, so "aßb" becomes "ab".
      i += len;
    }
    return out;
  };
  std::string name = "Programari";
  // An empty part adds no underscore; with both empty the name is "Programari.ics".
  for (std::string part : {plain(last_name), plain(first_name)})
    if (!part.empty()) name += "_" + part;
  return name + ".ics";
}

}  // namespace tarvelin::calendar
