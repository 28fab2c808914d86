#pragma once
// A fixture whose tests run the program linked into the test executable in
// their own process: a test starts it when it is ready, and a run the test
// leaves going is stopped at tear-down, so that the next test starts afresh.

#include <gtest/gtest.h>

#include "runtime/runtime_state.h"
#include "tests/support/in_process_runtime.h"

namespace zem::test {

class RuntimeTest : public ::testing::Test {
 protected:
  void TearDown() override { stop(); }

  void start(const RuntimeOptions &options = {}) {
    run_.start(options);
    runtime_ = run_.state();
  }

  // Nothing when none runs.
  void stop() {
    run_.stop();
    runtime_ = nullptr;
  }

  InProcessRuntime run_;
  // The running one's state; null when none runs.
  ZemRuntimeState *runtime_ = nullptr;
};

}  // namespace zem::test
