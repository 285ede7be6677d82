/*
 * Checks the diagnostics answers at two levels. The small functions behind them (uptime, the
 * system's name from os-release text, the system info record) are called directly with fixed
 * input, and the commands are then run through their bridge bodies with an App for tests. Field
 * order is compared as well as values, since the answers are serialised in that order.
 */
#include "app/app.hpp"
#include "bridge/command.hpp"
#include "commands/diagnostics.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarvelin::commands {
namespace {

using namespace std::chrono;

TEST(Diagnostics, UptimeCountsWholeSecondsFromTheStartInstant) {
  const auto start = steady_clock::time_point(seconds(1000));
  EXPECT_EQ(uptime_seconds(std::nullopt, start), 0u);
  EXPECT_EQ(uptime_seconds(start, start + milliseconds(59900)), 59u);
  EXPECT_EQ(uptime_seconds(start, start + seconds(60)), 60u);
  // A moment before the start counts as 0; an unsigned result would otherwise wrap to a huge
  // number.
  EXPECT_EQ(uptime_seconds(start, start - seconds(5)), 0u);
}

TEST(Diagnostics, PrettyNameFromOsRelease) {
  struct Row {
    const char* text;
    std::optional<std::string> expected;
  };
  // The rows cover double, single and no quotes, a CR before the line end, escaped quotes, and a
  // blank, absent or empty source, which give no name at all.
  const Row rows[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Fedora Linux 39'\r\n", "Fedora Linux 39"},
      {"PRETTY_NAME=Alpine\n", "Alpine"},
      {"PRETTY_NAME=\"say \\\"hi\\\"\"\n", "say \"hi\""},
      {"PRETTY_NAME=\"  \"\n", std::nullopt},
      {"NAME=Arch\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(pretty_name_from_os_release(r.text), r.expected) << r.text;
}

TEST(Diagnostics, AnswersKeepTheirFieldOrderAndNeverFail) {
  auto app = app::App::for_tests(std::filesystem::temp_directory_path());
  std::map<std::string, bridge::CommandResult> answers;
  for (auto& c : bridge::diagnostics_commands()) {
    EXPECT_EQ(c.answered, bridge::Answered::AtOnce) << c.name;
    // Each command gets raw bytes instead of JSON arguments and must still answer, so none of them
    // may depend on its payload.
    answers[std::string(c.name)] = c.body(bridge::Payload{std::string("bytes")}, *app);
    ASSERT_TRUE(answers[std::string(c.name)].has_value()) << c.name;
  }
  EXPECT_EQ(answers["health_check"]->dump(), "\"OK\"");
  EXPECT_EQ(answers["get_network_status"]->dump(), R"({"is_online":true,"connection_type":"unknown"})");

  const auto& info = *answers["get_system_info"];
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  // This order is not alphabetical, so it holds only while the answer is kept in a JSON type that
  // preserves insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"os_type", "os_version", "architecture", "app_version"}));
  EXPECT_EQ(info["os_type"], "linux");
  EXPECT_EQ(info["app_version"], "2.4.3");
  EXPECT_EQ(info["architecture"], std::string(build_architecture()));
  EXPECT_FALSE(info["os_version"].get<std::string>().empty());

  const auto& metrics = *answers["get_performance_metrics"];
  EXPECT_TRUE(metrics["app_uptime_seconds"].is_number_unsigned());
  ASSERT_TRUE(metrics.contains("memory_usage_mb"));
  // The key has to be present with a null value, which is not the same to a reader as a missing
  // key.
  EXPECT_TRUE(metrics["memory_usage_mb"].is_null());
  EXPECT_EQ(metrics.begin().key(), "app_uptime_seconds");
}

TEST(Diagnostics, SystemInfoShapeWithAnUnreadableVersion) {
  EXPECT_EQ(system_info("unknown", "2.4.3").dump(),
            std::string(R"({"os_type":"linux","os_version":"unknown","architecture":")") +
                std::string(build_architecture()) + R"(","app_version":"2.4.3"})");
}

}  // namespace
}  // namespace tarvelin::commands
