/*
 * Checks the Romanian message shown when the data folder cannot be created, and the check whether
 * a folder can be written to. The first test meets real obstacles on disk and hands the resulting
 * error_code to folder_not_made_message; the second hands it made-up codes, to show that the code
 * decides the cause named. Each test has its own TempDir, and the parts that rest on missing write
 * rights are left out for root.
 */
#include "platform/data_folder.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

// The test's folder; a folder it made unwritable is given its rights back before removal.
struct TempDir : tarvelin::test_support::TempDir {
  TempDir() : tarvelin::test_support::TempDir("tarvelin-datafolder") {}
  // A derived destructor runs before its base's, so "locked" is writable again by the time the
  // base cleans up. Not every test makes that folder; the error_code overload keeps a missing one
  // from throwing out of a destructor.
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path / "locked", fs::perms::owner_all, ec);
  }
};

// Gives back the error instead of throwing it, because the message is built from both the folder
// and the error_code.
std::error_code make(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return ec;
}

}  // namespace

// The message says, in the user's words, what stands in the way and where.
TEST(DataFolder, AFolderThatCannotBeMadeIsExplained) {
  TempDir t;
  std::ofstream(t.path / "ro.ostek.tarvelin") << "";
  std::ofstream(t.path / "share") << "";
  fs::create_directories(t.path / "locked");
  fs::permissions(t.path / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    const char* name;
    fs::path dir;
    std::string says;
    bool needs_user = false;  // root writes where a user may not
  };
  const std::vector<Case> cases{
      {"a file in its place", t.path / "ro.ostek.tarvelin", "în locul lui se află un fișier cu același nume"},
      {"a file where a parent folder should be", t.path / "share" / "ro.ostek.tarvelin",
       "„" + (t.path / "share").string() + "” este un fișier, nu un dosar"},
      {"a parent the user cannot write to", t.path / "locked" / "ro.ostek.tarvelin",
       "nu are drept de scriere în dosarul „" + (t.path / "locked").string() + "”", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For root the folder would simply be made, and the ASSERT_TRUE(ec) below would fail for no
    // fault of the message.
    if (c.needs_user && geteuid() == 0) continue;
    auto ec = make(c.dir);
    ASSERT_TRUE(ec);
    const std::string text = platform::folder_not_made_message(c.dir, ec);
    EXPECT_TRUE(text.starts_with("Tarvelin nu poate porni: dosarul de date al aplicației „" + c.dir.string() + "”"))
        << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

// The cause named is the one the creation met, whatever the folders look like when the message is
// made: the parent here is an ordinary writable folder, where the folder could be made right now.
TEST(DataFolder, TheMessageNamesTheCauseTheCreationMet) {
  TempDir t;
  const fs::path dir = t.path / "ro.ostek.tarvelin";
  struct Case {
    std::errc error;
    std::string says;
  };
  // Causes with a wording of their own come first. The last one has none, so the message falls
  // back to the system's text and number: EMLINK is 31 on Linux, which gives "(eroare de sistem
  // 31)."
  const std::vector<Case> cases{
      {std::errc::no_space_on_device, "discul pe care se află „" + t.path.string() + "” este plin"},
      {std::errc::read_only_file_system, "discul pe care se află „" + t.path.string() + "” poate fi doar citit"},
      {std::errc::permission_denied, "nu are drept de scriere în dosarul „" + t.path.string() + "”"},
      {std::errc::filename_too_long, "calea lui este prea lungă"},
      {std::errc::io_error, "discul a raportat o eroare"},
      {std::errc::too_many_links, ": " + std::make_error_code(std::errc::too_many_links).message() + " (eroare de sistem " +
                                      std::to_string(EMLINK) + ")."},
  };
  for (const auto& c : cases) {
    const auto ec = std::make_error_code(c.error);
    SCOPED_TRACE(ec.message());
    const std::string text = platform::folder_not_made_message(dir, ec);
    EXPECT_TRUE(text.starts_with("Tarvelin nu poate porni: dosarul de date al aplicației „" + dir.string() + "” nu poate fi creat"))
        << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    // The word for "file" belongs to the obstacles of the test above; here no file is in the way,
    // so naming one would mislead the user.
    EXPECT_EQ(text.find("fișier"), std::string::npos) << "no file stands in the way: " << text;
  }
  EXPECT_FALSE(fs::exists(dir)) << "the message does not make the folder";
}

TEST(DataFolder, WritableCheck) {
  TempDir t;
  EXPECT_TRUE(platform::folder_writable(t.path));
  EXPECT_FALSE(platform::folder_writable(t.path / "missing"));
  fs::create_directories(t.path / "locked");
  fs::permissions(t.path / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  if (geteuid() != 0) EXPECT_FALSE(platform::folder_writable(t.path / "locked"));
  // The check must leave nothing behind in the folder it looked at. Reading is still allowed
  // there, so is_empty works while the folder is locked.
  EXPECT_TRUE(fs::is_empty(t.path / "locked"));
}
