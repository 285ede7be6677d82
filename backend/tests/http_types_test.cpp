/*
 * Checks that a request's headers are found whatever the letter case, and that an absent one reads
 * as empty.
 */
#include "http/types.hpp"

#include <gtest/gtest.h>

using tarvelin::http::Request;

TEST(HttpTypes, HeaderLookupIgnoresCase) {
  Request r;
  r.headers.emplace("Content-Type", "application/json");
  r.headers.emplace("apikey", "k");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("APIKEY"), "k");
  EXPECT_EQ(r.header("Authorization"), "");
}
