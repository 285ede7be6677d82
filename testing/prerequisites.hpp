// What a test needs of this machine beyond its own code: the test PostgreSQL server, a tool or
// data that scripts/install-deps installs (tzdata, poppler-utils, a locale). Without it a developer
// running the tests sees the test skipped with the reason; under CI (CI=true), where scripts/test
// and scripts/install-deps provide all of it, the test fails instead, naming what is missing.
//
//   if (!test_server()) TARVELIN_SKIP_WITHOUT("TARVELIN_TEST_PG (the test PostgreSQL server)");
#pragma once

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace tarvelin::prerequisites {

inline bool under_ci() {
  const char* v = std::getenv("CI");
  return v && std::strcmp(v, "true") == 0;
}

}  // namespace tarvelin::prerequisites

// Ends the test (or the fixture's SetUp) as skipped, or under CI as failed; `what` is streamed,
// so it may be a text or several parts joined with <<.
#define TARVELIN_SKIP_WITHOUT(what)                                                         \
  do {                                                                                      \
    if (::tarvelin::prerequisites::under_ci()) {                                            \
      GTEST_FAIL() << "under CI (CI=true) nothing a test needs may be missing; missing here: " << what; \
    } else {                                                                                \
      GTEST_SKIP() << "missing: " << what;                                                  \
    }                                                                                       \
  } while (0)
