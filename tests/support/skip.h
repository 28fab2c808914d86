#pragma once
// Skipping a test for something the machine lacks. The test command
// (scripts/test.sh) installs everything the tests need and says so with
// ZEM_TEST_NO_SKIP=1: there a missing prerequisite fails the test, so that
// no fault hides behind a skip in CI.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

namespace zem::test {

inline bool skipsAreFailures() {
  const char *value = getenv("ZEM_TEST_NO_SKIP");
  return value && *value && strcmp(value, "0") != 0;
}

}  // namespace zem::test

#define ZEM_TEST_SKIP(reason)                                                                  \
  do {                                                                                         \
    if (::zem::test::skipsAreFailures()) {                                                     \
      FAIL() << reason << " (scripts/install-deps.sh installs it; run it as root)";            \
    }                                                                                          \
    GTEST_SKIP() << reason;                                                                    \
  } while (0)
