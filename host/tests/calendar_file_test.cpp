/*
 * Checks that commands::save_calendar_file puts a calendar into Downloads under the asked name, or
 * beside it under a numbered one, and refuses names and contents that are not a calendar's. Each
 * test gets its own fresh folder and an App set in it from SetUp, and TearDown removes the folder.
 * Files are read back as raw bytes, so a change to line ends or encoding would show.
 */
#include "commands/calendar_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/app.hpp"
#include "file_bytes.hpp"
#include "temp_dir.hpp"
#include "window_folders.hpp"

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

using test_support::read_bytes;

const std::string kCalendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Programări Popescu Ana\r\nEND:VCALENDAR\r\n";

class CalendarFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_support::fresh_test_folder("calendar_file_test_");
    app = test_support::app_in(root);
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
  std::unique_ptr<app::App> app;
};

TEST_F(CalendarFile, WritesTheCalendarIntoDownloadsAndKeepsWhatIsThere) {
  auto first = commands::save_calendar_file(*app, "Programari_Popescu_Ana.ics", kCalendar);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(fs::path(*first), root / "Downloads" / "Programari_Popescu_Ana.ics");
  EXPECT_EQ(read_bytes(*first), kCalendar);

  // A second export beside the first, and a link standing in Downloads is never written through.
  const fs::path outside = root / "outside.txt";
  std::ofstream(outside) << "mine";
  // The plain name is held by the first export and "(1)" by this link, so the second export has to
  // land on "(2)": a link counts as a taken name.
  fs::create_symlink(outside, root / "Downloads" / "Programari_Popescu_Ana (1).ics");
  auto second = commands::save_calendar_file(*app, "Programari_Popescu_Ana.ics", kCalendar + "X");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(fs::path(*second), root / "Downloads" / "Programari_Popescu_Ana (2).ics");
  EXPECT_EQ(read_bytes(*first), kCalendar);
  EXPECT_EQ(read_bytes(outside), "mine");
  EXPECT_EQ(read_bytes(*second), kCalendar + "X");
}

TEST_F(CalendarFile, RefusesNamesOutsideDownloadsAndOtherContent) {
  for (const char* bad : {"", ".ics", "../Programari.ics", "a/b.ics", "/tmp/x.ics", "x.desktop", "x.ics.sh",
                          "Programari", ".hidden.ics", "a\\b.ics"}) {
    auto r = commands::save_calendar_file(*app, bad, kCalendar);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Invalid filename") << bad;
  }
  EXPECT_TRUE(commands::is_calendar_file_name("Programari_Pop_Ana.ICS"));

  // One text without the calendar's opening line, one with bytes that UTF-8 never uses, one with a
  // NUL. The length 17 is 15 for BEGIN:VCALENDAR plus the NUL and the x; without it the string
  // would end at the NUL.
  for (const std::string bad : {std::string("#!/bin/sh\nrm -rf ~\n"), std::string("BEGIN:VCALENDAR\r\n\xff\xfe"),
                                std::string("BEGIN:VCALENDAR\0x", 17)}) {
    auto r = commands::save_calendar_file(*app, "x.ics", bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to write the calendar to Downloads: not an iCalendar file");
  }
  EXPECT_TRUE(fs::is_empty(root / "Downloads"));
}

}  // namespace
