/*
 * Pins down the fixed list of command names and how build_command_table fits handed-in commands
 * into it, with the list deciding both their order and how they are answered.
 */
#include "bridge/command.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tarvelin::bridge {
namespace {

TEST(BridgeCommandTable, TwentySevenNamesOnlyDiagnosticsAnsweredAtOnce) {
  const auto names = command_names();
  ASSERT_EQ(names.size(), 27u);
  std::set<std::string_view> unique;
  for (std::size_t i = 0; i < names.size(); ++i) {
    unique.insert(names[i].name);
    // Entries 0 to 3 are the ones answered at once, so a task put among them fails here.
    EXPECT_EQ(names[i].answered, i < 4 ? Answered::AtOnce : Answered::Task) << names[i].name;
  }
  EXPECT_EQ(unique.size(), 27u);
  EXPECT_EQ(names[0].name, "health_check");
  EXPECT_EQ(names[12].name, "generate_document_pdf");
  EXPECT_EQ(names[25].name, "record_update_check");
  EXPECT_EQ(names[26].name, "save_calendar_file");
}

TEST(BridgeCommandTable, BuiltTableKeepsTableOrderAndOverridesHowCommandsAreAnswered) {
  auto body = [](const Payload&, app::App&) -> CommandResult { return Json(nullptr); };
  // Four go in and two come out, swapped into list order; the unknown name is dropped too.
  auto table = build_command_table({
      {"install_update", Answered::AtOnce, body},  // the table, not the module, decides
      {"health_check", Answered::Task, body},
      {"not_a_command", Answered::Task, body},
      {"open_document", Answered::Task, {}},  // no body: left out
  });
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].name, "health_check");
  EXPECT_EQ(table[0].answered, Answered::AtOnce);
  EXPECT_EQ(table[1].name, "install_update");
  EXPECT_EQ(table[1].answered, Answered::Task);
}

TEST(BridgeCommandTable, EveryRegisteredModuleCommandIsKnownAndRegisteredOnce) {
  EXPECT_TRUE(unknown_registered_commands().empty());
  // Lookup is case-sensitive and gives a null pointer when nothing matches.
  EXPECT_NE(find_command("health_check"), nullptr);
  EXPECT_EQ(find_command("Health_check"), nullptr);
}

}  // namespace
}  // namespace tarvelin::bridge
