/*
 * Checks the two steps a download goes through before its bytes are written: a suggested name is
 * cut down to a plain file name, and a file of that name is then reserved in a folder. A reserved
 * name counts as taken at once, so the next call for the same name gets a number before the
 * extension. The tests work on real files in a temporary folder.
 */
#include "platform/download_target.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

using tarvelin::test_support::TempDir;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(DownloadTarget, NamesArePlainFileNames) {
  struct Case {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"raport_cursanti.csv", "raport_cursanti.csv"},
      {"../../.bashrc", ".bashrc"},
      {"C:\\Users\\x\\plati.csv", "plati.csv"},
      {"a\nb\tc.csv", "abc.csv"},
      {"..", "descarcare"},
      {"", "descarcare"},
      {"Școală   ", "Școală"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::download_file_name(c.suggested), c.name) << c.suggested;

  // Sizes are in bytes: 300 letters, two bytes for "ă" and four for ".csv" make 306. The cut must
  // come out of the stem, since the extension has to survive it.
  std::string longest(300, 'a');
  std::string cut = platform::download_file_name(longest + "ă.csv");
  EXPECT_LE(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with(".csv"));
}

TEST(DownloadTarget, NeverTakesAnExistingFile) {
  TempDir dir;
  fs::path downloads = dir.path / "Descărcări";  // made when missing
  auto first = platform::reserve_download_file(downloads, "raport.csv");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->filename(), "raport.csv");
  { std::ofstream(*first) << "păstrat"; }

  auto second = platform::reserve_download_file(downloads, "raport.csv");
  // Nothing was written to the second file, yet its name is already taken, so this one gets (2).
  auto third = platform::reserve_download_file(downloads, "raport.csv");
  // A name that is only ".csv" has no stem, so its number goes at the end.
  auto bare = platform::reserve_download_file(downloads, ".csv");
  auto bare_again = platform::reserve_download_file(downloads, ".csv");
  ASSERT_TRUE(second && third && bare && bare_again);
  EXPECT_EQ(second->filename(), "raport (1).csv");
  EXPECT_EQ(third->filename(), "raport (2).csv");
  EXPECT_EQ(bare_again->filename(), ".csv (1)");
  EXPECT_EQ(read(*first), "păstrat");

  // A link planted under the next free name is not followed.
  fs::create_symlink(dir.path / "elsewhere", downloads / "raport (3).csv");
  // The link's target does not exist, so a check that follows links would take (3) for free and
  // create "elsewhere" through it.
  auto past_link = platform::reserve_download_file(downloads, "raport.csv");
  ASSERT_TRUE(past_link);
  EXPECT_EQ(past_link->filename(), "raport (4).csv");
  EXPECT_FALSE(fs::exists(dir.path / "elsewhere"));
}

TEST(DownloadTarget, RacingDownloadsGetDistinctFiles) {
  TempDir dir;
  std::vector<fs::path> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed. A
    // failed reservation leaves the slot empty, which the last loop catches.
    threads.emplace_back([&, i] {
      auto r = platform::reserve_download_file(dir.path, "chitanta.pdf");
      if (r) got[i] = *r;
    });
  }
  for (auto& t : threads) t.join();
  // Sorting puts equal paths side by side, which is what adjacent_find looks for.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
  for (const auto& p : got) EXPECT_FALSE(p.empty());
}

TEST(DownloadTarget, AFolderThatCannotBeMadeIsAnError) {
  TempDir dir;
  { std::ofstream(dir.path / "fisier") << "x"; }
  // "fisier" is a regular file, so no folder can be made below it.
  auto r = platform::reserve_download_file(dir.path / "fisier" / "sub", "a.csv");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cannot create"), std::string::npos);
}
