/*
 * Saves a calendar's text as a new file in the Downloads folder and returns its path. The file
 * name is checked first, then the content, and only then is the folder looked up, so refused input
 * never reaches the disk. Failures come back as texts.
 */
#include "commands/calendar_file.hpp"

#include <algorithm>
#include <cctype>

#include "app/app.hpp"
#include "documents/folders.hpp"
#include "documents/utf8.hpp"

namespace tarvelin::commands {

namespace {

// Only `text` is lower-cased, so `suffix` must be given in lower case. The length test comes first
// because the iterator arithmetic would otherwise start before the text.
bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char s, char t) { return std::tolower(static_cast<unsigned char>(t)) == s; });
}

}  // namespace

// The length test demands a character before the extension: "a.ICS" passes, ".ics" does not.
bool is_calendar_file_name(std::string_view name) {
  return documents::is_single_name(name) && name.size() > 4 && name.front() != '.' && ends_with_nocase(name, ".ics");
}

std::expected<std::string, std::string> save_calendar_file(const app::App& app, std::string_view file_name,
                                                           std::string_view content) {
  if (!is_calendar_file_name(file_name)) return std::unexpected(std::string("Invalid filename"));
  // Only what the back end's writer makes: a calendar, as text. Anything else under a name of
  // the user's Downloads is refused.
  if (!content.starts_with("BEGIN:VCALENDAR") || documents::utf8_lossy(content) != content ||
      content.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("Failed to write the calendar to Downloads: not an iCalendar file"));
  }
  auto downloads = documents::downloads_folder(app);
  if (!downloads) return std::unexpected(downloads.error());
  auto written = downloads->create_file_under_free_name(file_name, content);
  if (!written) return std::unexpected("Failed to write the calendar to Downloads: " + written.error().message());
  // The path uses the name actually written, which may differ from the one asked for.
  return documents::path_text(downloads->path() / *written);
}

}  // namespace tarvelin::commands
