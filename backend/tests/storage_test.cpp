/*
 * Checks the text rules for stored objects: which MIME types a list admits, which object names are
 * valid, and which Cache-Control values are recorded and served. The tests pass plain strings
 * straight to the functions, share no state and can run in any order. The two cache tests belong
 * together: an upload yields max-age with a number, no-cache or a refusal, and serving lets those
 * two forms through and turns the other texts tried into no-cache.
 */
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
  // The wildcard stands for what follows the slash, so the part before it must be exactly image.
  EXPECT_FALSE(mime_allowed("imagex/jpeg", images));
  // An empty list sets no limit.
  EXPECT_TRUE(mime_allowed("anything/else", {}));
}

TEST(StorageRules, ObjectNamesWithEmptyDotOrControlSegmentsAreRefused) {
  // Dots are refused only as a whole segment, so ..a is fine, and %20 is taken literally, not
  // decoded.
  for (const char* ok : {"s1/logo.png", "școala 1/fișier nou.png", "a", "a/b/c/d.png", "..a/b", "a+b%20c"})
    EXPECT_TRUE(valid_object_name(ok)) << ok;
  // std::string and not const char*, so that the name with a NUL in it keeps all three characters.
  for (std::string bad : {std::string(""), std::string("/abs"), std::string("a//b"), std::string("a/../b"),
                          std::string(".."), std::string("a/."), std::string("a/"), std::string("a\nb"),
                          std::string("a\0b", 3), std::string(1025, 'x')})
    EXPECT_FALSE(valid_object_name(bad)) << bad;
}

TEST(StorageRules, CacheControlIsOnlyANumberOfSeconds) {
  using tarvelin::storage::upload_cache_control;
  struct Case {
    std::string value;
    // True when the value comes from the header, false for the form field.
    bool header_form;
    // Empty means the upload's value is refused, which is not the same as no value, recorded as
    // no-cache.
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"3600", false, "max-age=3600"},
      {"0", false, "max-age=0"},
      {"", false, "no-cache"},
      {"max-age=3600", true, "max-age=3600"},
      {"", true, "no-cache"},
      {"3600\r\nX-Injected: yes", false, std::nullopt},
      {"3600\nX-Injected: yes", false, std::nullopt},
      {std::string("3600\0", 5), false, std::nullopt},
      {"max-age=3600\r\nX-Injected: yes", true, std::nullopt},
      {"3600, public", false, std::nullopt},
      {"-1", false, std::nullopt},
      {"3600s", false, std::nullopt},
      {"12345678901", false, std::nullopt},
      {"max-age=3600", false, std::nullopt},  // the form field holds the bare number
      {"3600", true, std::nullopt},           // the header holds the directive
      {"no-store", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_cache_control(c.value, c.header_form), c.stored) << c.value;
}

TEST(StorageRules, ARecordedCacheControlOfAnotherFormIsServedAsNoCache) {
  using tarvelin::storage::served_cache_control;
  EXPECT_EQ(served_cache_control("max-age=3600"), "max-age=3600");
  EXPECT_EQ(served_cache_control("no-cache"), "no-cache");
  EXPECT_EQ(served_cache_control("max-age=3600\r\nX-Injected: yes"), "no-cache");
  // The directive without its number does not count as the recorded form.
  EXPECT_EQ(served_cache_control("max-age="), "no-cache");
  EXPECT_EQ(served_cache_control("public"), "no-cache");
}
