// The calendar command as the bridge sees it: the file name, then the calendar's text.
#include "bridge/args.hpp"
#include "bridge/command.hpp"
#include "commands/calendar_file.hpp"

namespace tarvelin::bridge {

std::vector<Command> calendar_commands() {
  return {
      {"save_calendar_file", Answered::Task, [](const Payload& p, app::App& app) -> CommandResult {
         auto name = read_text(p, "save_calendar_file", "fileName");
         if (!name) return std::unexpected(name.error());
         auto content = read_text(p, "save_calendar_file", "content");
         if (!content) return std::unexpected(content.error());
         auto saved = commands::save_calendar_file(app, *name, *content);
         if (!saved) return std::unexpected(std::move(saved.error()));
         return Json(std::move(*saved));
       }},
  };
}

}  // namespace tarvelin::bridge
