/*
 * Exercises the folder handle that files are written through, on a real temporary tree. Opening
 * walks or creates a chain of subfolders, and writing then goes by plain file name inside the
 * opened folder. The tests place links, folders and existing files in the way and check both the
 * returned error and what is on disk afterwards, above all that nothing outside the base was
 * touched. Reading of regular files and the numbering of taken names are covered as well.
 */
#include "platform/dir.hpp"
#include "file_bytes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <tuple>

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

// Holds "base", where the code under test works, next to "outside", where links point. Whatever
// appears or changes in "outside" got there through a link.
struct Tree {
  fs::path root;
  fs::path outside;
  Tree() {
    // mkdtemp() writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tv-dir-XXXXXX";
    root = mkdtemp(tmpl);
    outside = root / "outside";
    fs::create_directories(root / "base");
    fs::create_directories(outside);
  }
  // remove_all() deletes links themselves without following them, so the links made by the tests
  // do no harm here.
  ~Tree() { fs::remove_all(root); }
  fs::path base() const { return root / "base"; }
};

using test_support::read_bytes;

}  // namespace

TEST(PlatformDir, CreatesTheFoldersBelowItsBaseAndWritesWholeFiles) {
  Tree t;
  // "new" does not exist yet, so the base itself is created along with the three folders below it.
  auto dir = platform::Dir::open(t.base() / "new", {"documents", "generated", "s1"});
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(dir->path(), t.base() / "new" / "documents" / "generated" / "s1");
  ASSERT_TRUE(dir->replace_file("a.pdf", "first"));
  // The second write to the same name must replace the content in full, not fail or append.
  ASSERT_TRUE(dir->replace_file("a.pdf", "second"));
  EXPECT_EQ(read_bytes(dir->path() / "a.pdf"), "second");
  EXPECT_TRUE(dir->has_regular_file("a.pdf"));
  // Only the final file is left: the private names are gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir->path()), fs::directory_iterator()), 1);

  auto again = platform::Dir::open(t.base() / "new", {"documents", "generated", "s1"}, platform::Dir::Create::No);
  EXPECT_TRUE(again);
  // With Create::No a missing folder is reported as an error instead of being made.
  auto missing = platform::Dir::open(t.base(), {"absent"}, platform::Dir::Create::No);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(PlatformDir, NeverFollowsALinkInsideTheTree) {
  Tree t;
  fs::create_symlink(t.outside, t.base() / "linked_folder");
  fs::create_symlink(t.outside / "target.txt", t.base() / "dangling");
  std::ofstream(t.outside / "kept.txt") << "outside";
  fs::create_symlink(t.outside / "kept.txt", t.base() / "to_file");

  // The link leads to a real folder, so an ordinary open would succeed; it has to be refused for
  // being a link.
  auto through = platform::Dir::open(t.base(), {"linked_folder"});
  ASSERT_FALSE(through);
  EXPECT_TRUE(platform::is_link_refusal(through.error())) << through.error().message();
  auto to_file = platform::Dir::open(t.base(), {"to_file"});
  ASSERT_FALSE(to_file);
  EXPECT_TRUE(platform::is_link_refusal(to_file.error())) << to_file.error().message();

  auto base = platform::Dir::open(t.base());
  ASSERT_TRUE(base);
  // A new name that is a dangling link: refused, and nothing appears where it points.
  auto created = base->create_file("dangling", "x");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(t.outside / "target.txt"));
  // Replacing takes the place of the link itself; its target is untouched.
  ASSERT_TRUE(base->replace_file("dangling", "new"));
  ASSERT_TRUE(base->replace_file("to_file", "new"));
  EXPECT_FALSE(fs::exists(t.outside / "target.txt"));
  EXPECT_EQ(read_bytes(t.outside / "kept.txt"), "outside");
  EXPECT_FALSE(fs::is_symlink(t.base() / "to_file"));
  EXPECT_EQ(read_bytes(t.base() / "to_file"), "new");
  EXPECT_FALSE(base->has_regular_file("linked_folder"));

  // A name must be a single path component. An empty name, the dot names and a name with a slash
  // are turned down as invalid arguments.
  for (const char* bad : {"", ".", "..", "a/b"}) {
    auto r = base->replace_file(bad, "x");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::errc::invalid_argument) << bad;
  }
}

TEST(PlatformDir, ReadsOnlyRegularFiles) {
  Tree t;
  std::ofstream(t.outside / "f.txt") << "content";
  fs::create_symlink(t.outside / "f.txt", t.base() / "link.txt");
  EXPECT_EQ(platform::read_regular_file(t.outside / "f.txt").value(), "content");
  // The target is readable, as the line before shows, so this failure comes from the link alone.
  EXPECT_FALSE(platform::read_regular_file(t.base() / "link.txt"));
  EXPECT_EQ(platform::read_regular_file(t.outside).error(), std::errc::is_a_directory);
}

TEST(PlatformDir, ANewFileTakesTheNextFreeNameAndLeavesWhatStandsThere) {
  Tree t;
  auto base = platform::Dir::open(t.base());
  ASSERT_TRUE(base);
  // Occupies the first three candidates with a file, a folder and a dangling link. The link
  // matters most: a check that follows links would take its name for free.
  std::ofstream(t.base() / "Contract.pdf") << "the user's";
  fs::create_directory(t.base() / "Contract (1).pdf");
  fs::create_symlink(t.outside / "target.pdf", t.base() / "Contract (2).pdf");
  auto placed = base->create_file_under_free_name("Contract.pdf", "new");
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(*placed, "Contract (3).pdf");
  EXPECT_EQ(read_bytes(t.base() / "Contract (3).pdf"), "new");
  EXPECT_EQ(read_bytes(t.base() / "Contract.pdf"), "the user's");
  EXPECT_TRUE(fs::is_symlink(t.base() / "Contract (2).pdf"));
  EXPECT_FALSE(fs::exists(t.outside / "target.pdf"));
  // Four entries are the three obstacles and the new file.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.base()), fs::directory_iterator()), 4) << "no private name left";
  // A free name at once is the name itself.
  EXPECT_EQ(base->create_file_under_free_name("Alt.pdf", "x").value(), "Alt.pdf");
}

TEST(PlatformDir, FreeNameCandidates) {
  // The number goes before the last extension, so "Chitanță.v2.pdf" keeps ".v2" in its stem. A
  // leading dot does not start an extension, which is why ".csv" becomes ".csv (1)". Number 0
  // returns the name unchanged.
  const std::tuple<const char*, int, const char*> cases[] = {
      {"Contract.pdf", 0, "Contract.pdf"},
      {"Contract.pdf", 1, "Contract (1).pdf"},
      {"Chitanță.v2.pdf", 12, "Chitanță.v2 (12).pdf"},
      {"raport", 2, "raport (2)"},
      {".csv", 1, ".csv (1)"},
  };
  for (const auto& [name, n, expected] : cases) EXPECT_EQ(platform::free_name_candidate(name, n), expected) << name;
  // A name at the system's limit still fits with its number, cut on a character boundary.
  std::string letters;
  while (letters.size() + 2 <= 251) letters += "ș";
  // "ș" takes two bytes in UTF-8, so the loop stops at 250 bytes and the name has 254. Adding "
  // (10)" would make 259, so at least two letters must go to get back to 255.
  const std::string at_limit = letters + ".pdf";
  ASSERT_LE(at_limit.size(), 255u);
  const std::string cut = platform::free_name_candidate(at_limit, 10);
  EXPECT_LE(cut.size(), 255u);
  // A cut in the middle of a letter would leave half of "ș" before the number and fail here.
  EXPECT_TRUE(cut.ends_with("ș (10).pdf")) << cut;
}
