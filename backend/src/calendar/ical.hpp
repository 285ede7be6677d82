#pragma once
// The iCalendar (RFC 5545) text of an instructor's lessons: one VCALENDAR with the
// Europe/Bucharest time zone and one VEVENT per lesson or group session. The same bytes are
// served to a subscribed phone and saved by the window's export.
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::calendar {

// One lesson (or one group theory session) as a calendar shows it. Times are already written in
// their iCalendar form: `starts_local`/`ends_local` as Bucharest wall-clock time
// ("20261024T100000"), `modified_utc` in UTC ("20261020T081500Z"). A wall-clock time of the hour
// that happens twice when the clocks go back names two instants, so an event starting or ending
// in it also has `starts_utc`/`ends_utc` ("20271031T003000Z"), and both its times are written so.
struct Event {
  std::string uid;          // stays the same for the lesson: "<id>@tarvelin"
  int sequence = 0;         // raised by every change of the lesson
  bool cancelled = false;   // cancelled or deleted: the phone drops it
  std::string starts_local;
  std::string ends_local;
  std::string modified_utc;
  std::string summary;
  std::string description;  // plain text; lines separated by '\n'
  std::string starts_utc;   // both set, or neither
  std::string ends_utc;
};

// A TEXT value with \ ; , escaped and every line break written as \n; other control characters
// (which TEXT may not hold) are left out.
std::string escape_text(std::string_view text);

// One content line (without its ending) folded so that no line passes 75 octets, never inside a
// UTF-8 character; each line ends with CRLF, each continuation begins with one space.
std::string fold_line(std::string_view line);

// The VTIMEZONE of Europe/Bucharest (EET/EEST, the European Union's changes), lines ending CRLF.
std::string bucharest_timezone();

// The whole calendar. `name` is the calendar's display name (the instructor's); `stamp_utc` the
// instant the file is made ("20261024T100000Z"), every event's DTSTAMP.
std::string write_calendar(std::string_view name, const std::vector<Event>& events, std::string_view stamp_utc);

// A tag of what the calendar says, whenever it is made: the same for two files that differ only
// in their DTSTAMP (an entity tag's opaque part: 43 characters of base64url).
std::string calendar_tag(std::string_view name, const std::vector<Event>& events);

// An ASCII file name for the export: "Programari_Popescu_Ana.ics" from "Popescu", "Ana", with the
// Romanian letters written without their marks and anything else unsafe in a name left out.
std::string export_file_name(std::string_view last_name, std::string_view first_name);

}  // namespace tarvelin::calendar
