/*
 * A line logged before a sink is set, or after an empty one replaces it, is dropped for good: it
 * is neither queued nor replayed later.
 */
#include "app/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvelin;

TEST(LogFacade, LinesGoNowhereUntilASinkIsInstalled) {
  std::vector<std::string> seen;
  log::info("app_lib::cache", "dropped");
  log::set_sink([&](log::Level, std::string_view target, std::string_view message) {
    seen.push_back(std::string(target) + ": " + std::string(message));
  });
  log::info("app_lib::cache", "kept");
  log::set_sink({});
  log::info("app_lib::cache", "dropped again");
  ASSERT_EQ(seen, (std::vector<std::string>{"app_lib::cache: kept"}));
}
