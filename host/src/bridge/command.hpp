#pragma once
// The application's command table: the types a module uses to give the bridge its commands.
//
// How a module adds its commands
// ------------------------------
// Put them in ONE file whose name ends in `_commands.cpp`, anywhere under host/src, e.g.
// host/src/documents/documents_commands.cpp, and define in it the function named after the
// file's stem, in namespace tarvelin::bridge:
//
//     #include "bridge/command.hpp"
//     namespace tarvelin::bridge {
//     std::vector<Command> documents_commands() {
//       return {
//         {"open_document", Answered::Task, [](const Payload& p, app::App& app) -> CommandResult {
//            auto path = read_text(p, "open_document", "filePath");   // bridge/args.hpp
//            if (!path) return std::unexpected(path.error());
//            ...
//            return nullptr;                                         // JSON null
//          }},
//       };
//     }
//     }  // namespace tarvelin::bridge
//
// Nothing else needs to change: host/cmake/permissions.cmake finds every `*_commands.cpp` at
// configure time and generates the one call site that collects them (so the linker keeps the
// module even though host_core is a static library). Re-run cmake after adding the file (the
// glob is CONFIGURE_DEPENDS, so a plain `cmake --build` does that by itself).
//
// The table's names and their order are fixed in command_table.cpp (26 names). A body whose
// name is not one of them is ignored (and reported by `unknown_registered_commands()`); a name
// whose body has not been registered is left out of the table and answers "Command {} not found".
// Whether a command is answered at once or as a task is decided by the table, not by the module:
// only the four diagnostic commands are answered at once on the main thread, every other body
// runs on the bridge's worker threads and must therefore only use thread-safe parts of `App`.
//
// A body reads its arguments itself, in the table's order, with the readers of bridge/args.hpp,
// and returns at the first one that fails (its text already is the full "invalid args ..." text).
// Bodies never throw; a failure is the command's own English text.
#include "bridge/payload.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::app {
class App;
}

namespace tarvelin::bridge {

using CommandResult = std::expected<nlohmann::json, std::string>;
using CommandBody = std::function<CommandResult(const Payload&, app::App&)>;

enum class Answered { AtOnce, Task };

struct Command {
  std::string_view name;
  Answered answered;
  CommandBody body;
};

// The 26 names of the table, in the table's order, with how each is answered.
struct CommandName {
  std::string_view name;
  Answered answered;
};
std::span<const CommandName> command_names();

// The table as built from the registered bodies: every registered name in the table's order.
// Built once, on first use; thread-safe.
const std::vector<Command>& command_table();

// Exact, case-sensitive lookup of the whole name; nullptr when it is not in the table.
const Command* find_command(std::string_view name);

// Names that a module registered but that are not among the 26 (they are never dispatched).
std::vector<std::string> unknown_registered_commands();

// Builds a table from the given bodies (used by command_table() and by tests).
std::vector<Command> build_command_table(std::vector<Command> registered);

// The diagnostic commands (host/src/commands/diagnostics.cpp).
std::vector<Command> diagnostics_commands();

}  // namespace tarvelin::bridge
