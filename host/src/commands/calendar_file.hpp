#pragma once
// An instructor's calendar, as the back end wrote it, saved by the page into the user's Downloads.
#include <expected>
#include <string>
#include <string_view>

namespace tarvelin::app {
class App;
}

namespace tarvelin::commands {

// Whether `name` may be given to a saved calendar: one file name (no folder, no "..") ending in
// ".ics" in any case.
bool is_calendar_file_name(std::string_view name);

// Writes `content` into Downloads under `file_name`, or, when something stands there already
// (a file of the user's, a folder, a link), under the next free name ("Programari_Pop_Ana (1).ics");
// what was there stays as it was. Only an iCalendar text in UTF-8 is written. Answers the path
// written.
[[nodiscard]] std::expected<std::string, std::string> save_calendar_file(const app::App& app,
                                                                         std::string_view file_name,
                                                                         std::string_view content);

}  // namespace tarvelin::commands
