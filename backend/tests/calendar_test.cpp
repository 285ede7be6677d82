/*
 * Checks the calendar export piece by piece: escaping and folding of text, the time-zone block,
 * whole calendars and their tag, then the feed's header matching, file names and tokens. Two
 * helpers carry most of the work: one splits a text into physical lines and reports faulty line
 * ends, the other builds on it to join folded lines again. Tests of content therefore compare
 * logical lines, while tests of length look at the physical ones. The time-zone test switches the
 * process's TZ variable while it runs and puts it back on the way out, because other tests share
 * that state.
 */
#include "calendar/ical.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "calendar/feed.hpp"
#include "prerequisites.hpp"

using namespace tarvelin::calendar;

namespace {

// The physical lines of a text, each without its CRLF; fails the test on a bare CR or LF.
std::vector<std::string> physical_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    // The loop ends when `from` reaches the end of the text, so a closing CRLF adds no empty last
    // line: "a\r\n\r\n" gives "a" and "", and an empty text gives no lines.
    auto end = text.find("\r\n", from);
    if (end == std::string::npos) {
      ADD_FAILURE() << "text does not end with CRLF: " << text.substr(from);
      break;
    }
    std::string line = text.substr(from, end - from);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a bare line break in: " << line;
    lines.push_back(line);
    from = end + 2;
  }
  return lines;
}

// Looks at structure: the lead octet gives the length and that many octets must follow. That is
// enough to show a cut character, since its first part runs out too early and its second part
// begins with a continuation octet.
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // ș is C8 99: C8 >> 5 is 6, so two octets. The first octet of 🚗 is F0, and F0 >> 3 is 1E, so
    // four. A continuation octet such as 99 fits no case and gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length is checked before the loop below reads s[i + k], so a character cut off at the
    // end is refused without reading past the string.
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// The content lines of a calendar with the folding undone.
std::vector<std::string> unfolded(const std::string& text) {
  std::vector<std::string> out;
  for (auto& line : physical_lines(text)) {
    // One leading space is the fold mark and is dropped; a second one belongs to the content and
    // stays. The test on `out` keeps back() from being called when the very first line starts with
    // a space.
    if (!line.empty() && line.front() == ' ' && !out.empty()) out.back() += line.substr(1);
    else out.push_back(line);
  }
  return out;
}

}  // namespace

// Each character is escaped once, so a backslash and a comma become two backslashes, then a
// backslash and the comma. CRLF counts as one line break, not two, and control characters vanish
// except the tab.
TEST(CalendarText, EscapesTextValues) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Popescu Ana", "Popescu Ana"},
      {"Str. Lungă 3, ap. 4; et. 2", "Str. Lungă 3\\, ap. 4\\; et. 2"},
      {"C:\\drum", "C:\\\\drum"},
      {"\\,", "\\\\\\,"},
      {"rând 1\nrând 2", "rând 1\\nrând 2"},
      {"rând 1\r\nrând 2\rrând 3", "rând 1\\nrând 2\\nrând 3"},
      {"a\x01\x1f\x7f" "b\tc", "ab\tc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_text(c.in), c.out) << c.in;
}

TEST(CalendarText, FoldsAtSeventyFiveOctetsWithoutSplittingACharacter) {
  // ASCII at and around the bound, and letters of two, three and four octets placed so that a
  // cut at the bound would fall inside one of them.
  std::vector<std::string> cases = {
      "",
      std::string(75, 'a'),
      std::string(76, 'a'),
      std::string(300, 'x'),
      "DESCRIPTION:" + std::string(62, 'a') + "ăîșț",
  };
  // The shift moves the letters against the 75-octet bound. With shift 1 the second text has 13
  // octets before its 7-octet pairs, so octet 75 falls inside a car; the cut moves back to the
  // car's start and leaves a line of 13 + 8 * 7 + 3 = 72 octets.
  for (int shift = 0; shift < 4; ++shift) {
    std::string s = "SUMMARY:" + std::string(shift, 'a');
    for (int i = 0; i < 60; ++i) s += "ș";
    cases.push_back(s);
    std::string t = "DESCRIPTION:" + std::string(shift, 'a');
    for (int i = 0; i < 40; ++i) t += "–🚗";
    cases.push_back(t);
  }
  for (const auto& line : cases) {
    SCOPED_TRACE(line);
    std::string folded = fold_line(line);
    // The folded text must itself end with CRLF, and an empty line must still come out as one
    // physical line.
    auto lines = physical_lines(folded);
    ASSERT_FALSE(lines.empty());
    std::string joined = lines[0];
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The leading space of a continuation line counts towards the 75 octets.
      EXPECT_LE(lines[i].size(), 75u) << "line " << i;
      EXPECT_TRUE(valid_utf8(i == 0 ? lines[i] : lines[i].substr(1))) << "line " << i << " cuts a character";
      if (i > 0) {
        ASSERT_EQ(lines[i].front(), ' ');
        joined += lines[i].substr(1);
      }
    }
    EXPECT_EQ(joined, line);
    // No line is cut sooner than it must be (a cut moves back only to a character's start).
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_GE(lines[i].size(), 72u) << "line " << i;
    // The bound is inclusive: 75 octets stay on one line, 76 make two.
    EXPECT_EQ(lines.size() == 1, line.size() <= 75);
  }
}

// The time-zone block's rules, applied as a calendar application applies them, give the same
// changes as the system's time-zone database for Europe/Bucharest.
TEST(CalendarText, TimeZoneBlockAgreesWithTheTimeZoneDatabase) {
  auto lines = unfolded(bucharest_timezone());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "BEGIN:VTIMEZONE");
  EXPECT_EQ(lines.back(), "END:VTIMEZONE");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "TZID:Europe/Bucharest"), lines.end());

  // One DAYLIGHT or STANDARD part of the block, with its properties by name. Lines before the
  // first part, such as TZID, belong to no rule and are passed over below.
  struct Rule {
    std::string kind;
    std::map<std::string, std::string> props;
  };
  std::vector<Rule> rules;
  for (const auto& l : lines) {
    if (l == "BEGIN:DAYLIGHT" || l == "BEGIN:STANDARD") rules.push_back({l.substr(6), {}});
    else if (!rules.empty() && l.find(':') != std::string::npos && !l.starts_with("END:"))
      rules.back().props[l.substr(0, l.find(':'))] = l.substr(l.find(':') + 1);
  }
  ASSERT_EQ(rules.size(), 2u);

  // The value is copied because setenv may invalidate the pointer from getenv. Whether TZ was set
  // is kept apart from its value, as an unset TZ and an empty one are different states.
  const char* was = std::getenv("TZ");
  std::string kept = was ? was : "";
  // Restoring in a destructor also covers the early returns of a failed ASSERT or a skip, and the
  // exception from a missing property.
  struct RestoreZone {
    bool had;
    std::string value;
    ~RestoreZone() {
      if (had) setenv("TZ", value.c_str(), 1);
      else unsetenv("TZ");
      tzset();
    }
  } restore{was != nullptr, kept};
  setenv("TZ", "Europe/Bucharest", 1);
  // localtime_r need not reread TZ by itself, so the new zone is loaded here.
  tzset();
  auto offset_at = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
  };
  // timegm reads the fields as UTC whatever TZ says, and carries a day past the month's end into
  // the next month.
  auto utc = [](int y, int mo, int d, int h) {
    std::tm tm{};
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h;
    return timegm(&tm);
  };
  // Noon in July must be 10800 seconds ahead of UTC; with any other offset there is no usable zone
  // data to compare with.
  if (offset_at(utc(2026, 7, 1, 12)) != 3 * 3600) TARVELIN_SKIP_WITHOUT("tzdata (the time-zone database; no Europe/Bucharest here)");

  auto seconds = [](const std::string& off) {  // "+0300"
    int v = std::stoi(off.substr(1, 2)) * 3600 + std::stoi(off.substr(3, 2)) * 60;
    return off[0] == '-' ? -v : v;
  };
  for (const auto& r : rules) {
    SCOPED_TRACE(r.kind);
    const std::string& rrule = r.props.at("RRULE");
    EXPECT_NE(rrule.find("FREQ=YEARLY"), std::string::npos);
    // The loop below works out the last Sunday by itself, so a rule for another day must stop the
    // test here.
    ASSERT_NE(rrule.find("BYDAY=-1SU"), std::string::npos) << rrule;
    auto bymonth = rrule.find("BYMONTH=");
    ASSERT_NE(bymonth, std::string::npos);
    // stoi stops at the first character that is not a digit, so "10;BYDAY=-1SU" reads as 10.
    int month = std::stoi(rrule.substr(bymonth + 8));
    const std::string& start = r.props.at("DTSTART");  // 19700329T030000, local time before the change
    int hour = std::stoi(start.substr(9, 2));
    int from = seconds(r.props.at("TZOFFSETFROM")), to = seconds(r.props.at("TZOFFSETTO"));
    EXPECT_EQ(r.props.at("TZNAME"), r.kind == "DAYLIGHT" ? "EEST" : "EET");
    for (int year : {1970, 2024, 2025, 2026, 2027, 2030, 2037}) {
      SCOPED_TRACE(year);
      // The rule's day: the last Sunday of its month.
      int day = 31;
      // Counts back from the 31st: for October 2026 that is a Saturday, and the loop stops at
      // Sunday the 25th. In a shorter month day 31 lands in the next one, which the month check
      // rejects.
      while (true) {
        std::tm tm{};
        std::time_t t = utc(year, month, day, 12);
        gmtime_r(&t, &tm);
        if (tm.tm_mon == month - 1 && tm.tm_wday == 0) break;
        --day;
      }
      if (year == 1970) {
        // The day needs no zero in front, since the last Sunday of a month is the 22nd or later.
        EXPECT_EQ(start.substr(0, 8), "1970" + std::string(month < 10 ? "0" : "") + std::to_string(month) +
                                          std::to_string(day));
        continue;  // Romania kept no summer time then; the rule only starts there
      }
      // The rule's hour is on the clock before the change, so the old offset is taken off. In
      // March 03:00 less 2 hours is 01:00 UTC; the second before must still have the old offset
      // and this one the new.
      std::time_t change = utc(year, month, day, hour) - from;
      EXPECT_EQ(offset_at(change - 1), from);
      EXPECT_EQ(offset_at(change), to);
    }
  }
}

TEST(CalendarText, WritesACalendarOfCrlfLinesWithItsEvents) {
  std::vector<Event> events = {
      {"a1@tarvelin", 0, false, "20261024T100000", "20261024T113000", "20261020T081500Z",
       "Lecție practică: Popescu Ana",
       "Cursant: Popescu Ana\nTelefon: 0722 111 222\nAutovehicul: CJ-01-ABC (Dacia Logan); mașina școlii, "
       "cu dublă comandă și o descriere destul de lungă cât să fie împărțită pe mai multe rânduri"},
      {"b2@tarvelin", 3, true, "20261026T080000", "20261026T100000", "20261021T090000Z",
       "Teorie (Legislație rutieră): Grupa 1", ""},
  };
  std::string text = write_calendar("Programări Georgescu Ion", events, "20261101T120000Z");
  auto raw = physical_lines(text);
  for (const auto& l : raw) EXPECT_LE(l.size(), 75u) << l;
  auto lines = unfolded(text);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines.front(), "BEGIN:VCALENDAR");
  EXPECT_EQ(lines.back(), "END:VCALENDAR");
  // Compares whole lines, so SEQUENCE:0 is not satisfied by a longer line that merely contains it.
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  for (const char* l : {"VERSION:2.0", "CALSCALE:GREGORIAN", "METHOD:PUBLISH", "BEGIN:VTIMEZONE",
                        "UID:a1@tarvelin", "SEQUENCE:0", "STATUS:CONFIRMED",
                        "DTSTART;TZID=Europe/Bucharest:20261024T100000", "DTEND;TZID=Europe/Bucharest:20261024T113000",
                        "LAST-MODIFIED:20261020T081500Z", "LAST-MODIFIED:20261021T090000Z",
                        "UID:b2@tarvelin", "SEQUENCE:3", "STATUS:CANCELLED"})
    EXPECT_TRUE(has(l)) << l;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("PRODID:"); }));
  EXPECT_TRUE(has("DESCRIPTION:Cursant: Popescu Ana\\nTelefon: 0722 111 222\\nAutovehicul: CJ-01-ABC (Dacia "
                  "Logan)\\; mașina școlii\\, cu dublă comandă și o descriere destul de lungă cât să fie "
                  "împărțită pe mai multe rânduri"));
  // DTSTAMP is when the file is made, the same on every event.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "DTSTAMP:20261101T120000Z"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "BEGIN:VEVENT"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "END:VEVENT"), 2);
  // The time zone comes before the events that name it.
  auto tz = std::find(lines.begin(), lines.end(), "END:VTIMEZONE");
  // A missing END:VTIMEZONE would give lines.end(), which is not before the first event, so the
  // comparison fails then too.
  auto first_event = std::find(lines.begin(), lines.end(), "BEGIN:VEVENT");
  EXPECT_LT(tz, first_event);
}

// An event in the hour the clocks go back is written in UTC, start and end alike; the others keep
// their wall-clock time and zone.
TEST(CalendarText, AnEventInTheRepeatedHourIsWrittenInUtc) {
  // On 31 October 2027 the clock goes from 04:00 back to 03:00, so 03:30 comes twice, at 00:30 and
  // 01:30 UTC. The last two fields settle which is meant: this event starts at the first and ends
  // at 02:30 UTC, two hours long although the wall clock suggests one.
  Event twice{"c3@tarvelin", 0, false, "20271031T033000", "20271031T043000", "20271020T081500Z", "Lecție", "",
              "20271031T003000Z", "20271031T023000Z"};
  Event once{"d4@tarvelin", 0, false, "20271101T100000", "20271101T113000", "20271020T081500Z", "Lecție", ""};
  auto lines = unfolded(write_calendar("Programări", {twice, once}, "20271020T090000Z"));
  // Gives a line's index, or lines.size() when it is absent; the last check uses that to show that
  // the local form was not written.
  auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  auto uid_twice = at("UID:c3@tarvelin"), uid_once = at("UID:d4@tarvelin");
  ASSERT_LT(uid_twice, uid_once);
  for (const char* l : {"DTSTART:20271031T003000Z", "DTEND:20271031T023000Z"}) {
    EXPECT_GT(at(l), uid_twice) << l;
    EXPECT_LT(at(l), uid_once) << l;
  }
  for (const char* l : {"DTSTART;TZID=Europe/Bucharest:20271101T100000", "DTEND;TZID=Europe/Bucharest:20271101T113000"})
    EXPECT_GT(at(l), uid_once) << l;
  EXPECT_EQ(at("DTSTART;TZID=Europe/Bucharest:20271031T033000"), static_cast<long>(lines.size()));
}

// The tag follows what the calendar says, not when the file was made.
TEST(CalendarText, TagFollowsTheContentOnly) {
  std::vector<Event> events = {{"a1@tarvelin", 0, false, "20261024T100000", "20261024T113000", "20261020T081500Z",
                                "Lecție practică: Popescu Ana", ""}};
  std::string tag = calendar_tag("Programări Ion", events);
  EXPECT_EQ(tag.size(), 43u);
  EXPECT_EQ(calendar_tag("Programări Ion", events), tag);
  EXPECT_NE(calendar_tag("Programări Ioan", events), tag);
  // A copy that differs in the sequence number alone, so a revised event changes the tag even when
  // its times and texts stay the same.
  auto changed = events;
  changed[0].sequence = 1;
  EXPECT_NE(calendar_tag("Programări Ion", changed), tag);
  EXPECT_NE(calendar_tag("Programări Ion", {}), tag);
}

TEST(CalendarFeed, IfNoneMatchNamesTheTag) {
  // The tag is passed bare, but the header must hold it in closed double quotes and in full. A W/
  // prefix makes no difference, a star matches whatever the tag is, and one match in a list is
  // enough.
  struct Case {
    const char* header;
    bool names;
  } cases[] = {
      {"W/\"abc\"", true},
      {"\"abc\"", true},
      {"*", true},
      {"\"x\", W/\"abc\"", true},
      {" \"x\" ,\"abc\"", true},
      {"\"abcd\"", false},
      {"\"ab\"", false},
      {"abc", false},
      {"W/abc", false},
      {"\"abc", false},
      {"", false},
      {"\"x\", abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(none_match_names(c.header, "abc"), c.names) << c.header;
}

TEST(CalendarText, ExportFileNames) {
  // Romanian letters lose their marks, a run of spaces becomes one underscore, and dots, slashes,
  // quotes and line breaks are dropped. An empty name adds no underscore of its own.
  struct Case {
    const char* last;
    const char* first;
    const char* name;
  } cases[] = {
      {"Popescu", "Ana", "Programari_Popescu_Ana.ics"},
      {"Ștefănescu", "Ioana-Maria", "Programari_Stefanescu_Ioana-Maria.ics"},
      {"Ţăranu", "Ştefan", "Programari_Taranu_Stefan.ics"},  // the older cedilla letters
      {"ÎNTÂI", "Țuțu", "Programari_INTAI_Tutu.ics"},
      {"Van der  Berg", "Ana Maria", "Programari_Van_der_Berg_Ana_Maria.ics"},
      {"../\"x\";\\", "Ana\r\n", "Programari_x_Ana.ics"},
      {"Szőke", "Éva", "Programari_Szoke_Eva.ics"},
      {"Nguyễn", "Ana", "Programari_Nguyn_Ana.ics"},  // a letter without a plain form is left out
      {"", "", "Programari.ics"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_file_name(c.last, c.first), c.name) << c.last << " " << c.first;
}

TEST(CalendarFeedToken, IsLongRandomAndKeptAsItsHash) {
  // 32 octets are 256 bits; at 6 bits a character that takes 43 characters without padding.
  std::string a = new_feed_token(), b = new_feed_token();
  EXPECT_EQ(a.size(), 43u);  // 32 octets
  EXPECT_NE(a, b);
  for (char c : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << a;
  // The known SHA-256 of "abc" in lower-case hex. It pins both the algorithm and the spelling,
  // because a hash made before a change to either would not match one made after it.
  EXPECT_EQ(token_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(token_hash(a), token_hash(b));
}
