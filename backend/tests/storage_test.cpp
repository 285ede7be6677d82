#include "storage/storage.hpp"

#include <gtest/gtest.h>

using tarvelin::storage::mime_allowed;
using tarvelin::storage::valid_object_name;

TEST(StorageRules, MimeListMatchesExactWildcardAndIgnoresParameters) {
  std::vector<std::string> png{"image/png"};
  EXPECT_TRUE(mime_allowed("image/png", png));
  EXPECT_TRUE(mime_allowed("IMAGE/PNG; charset=binary", png));
  EXPECT_FALSE(mime_allowed("image/pngx", png));
  EXPECT_FALSE(mime_allowed("text/plain", png));
  EXPECT_FALSE(mime_allowed("", png));
  std::vector<std::string> images{"image/*"};
  EXPECT_TRUE(mime_allowed("image/jpeg", images));
  EXPECT_FALSE(mime_allowed("imagex/jpeg", images));
  EXPECT_TRUE(mime_allowed("anything/else", {}));
}

TEST(StorageRules, ObjectNamesWithEmptyDotOrControlSegmentsAreRefused) {
  for (const char* ok : {"s1/logo.png", "școala 1/fișier nou.png", "a", "a/b/c/d.png", "..a/b", "a+b%20c"})
    EXPECT_TRUE(valid_object_name(ok)) << ok;
  for (std::string bad : {std::string(""), std::string("/abs"), std::string("a//b"), std::string("a/../b"),
                          std::string(".."), std::string("a/."), std::string("a/"), std::string("a\nb"),
                          std::string("a\0b", 3), std::string(1025, 'x')})
    EXPECT_FALSE(valid_object_name(bad)) << bad;
}
