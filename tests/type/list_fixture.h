#pragma once
// The list tests' fixture: every test ends with no list or element left alive
// and no error logged.

#include <gtest/gtest.h>

#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"

namespace zem::test {

class ListFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(heap_.leaked(), 0) << "lists or elements left alive";
    EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
  }

  HeapCheck heap_;
  LogCapture log_;
};

}  // namespace zem::test
