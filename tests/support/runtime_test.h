#pragma once
// A fixture whose tests run the program linked into the test executable in
// their own process: a test starts it when it is ready, and a run the test
// leaves going is stopped at tear-down, so that the next test starts afresh.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <thread>

#include "runtime/runtime_state.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/wait.h"

namespace zem::test {

class RuntimeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    endIfAnOperationIsStillRunning();
    stop();
  }

  void start(const RuntimeOptions &options = {}) {
    run_.start(options);
    runtime_ = run_.state();
  }

  // Nothing when none runs.
  void stop() {
    run_.stop();
    runtime_ = nullptr;
  }

  // Runs `operation` (a stop, a pause) on a thread of its own; false when it
  // has not returned within the time-out. It is then left to finish, and
  // the tear-down won't wait behind it (a second stop waits for the first):
  // it fails the test at once instead, saying what it found.
  // The default is for a hang, not for slowness: a stop first runs out every
  // event already fired, and a burst of thousands of them under the thread
  // checker on starved cores took 5-10 s (20 s was too close).
  bool returnsInTime(std::function<void()> operation,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60),
                     std::source_location caller = std::source_location::current()) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto begun = std::chrono::steady_clock::now();
    std::thread([operation = std::move(operation), done] {
      operation();
      *done = true;
    }).detach();
    if (waitUntil([&] { return done->load(); }, timeout)) return true;
    if (!leftRunning_) leftRunning_ = LeftRunning{done, begun, caller};
    return false;
  }

 private:
  struct LeftRunning {
    std::shared_ptr<std::atomic<bool>> done;
    std::chrono::steady_clock::time_point begun;
    std::source_location caller;
  };

  // The run can't be stopped or finished while an operation given up on is
  // still inside it, and no later test of this process could start one:
  // the process ends here, with the failure reported.
  void endIfAnOperationIsStillRunning() {
    if (!leftRunning_ || leftRunning_->done->load()) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - leftRunning_->begun).count();
    std::string seen = "the operation given up on at " + std::string(leftRunning_->caller.file_name()) + ":" +
                       std::to_string(leftRunning_->caller.line()) + " is still running " +
                       std::to_string(static_cast<int>(seconds)) + " s after it began";
    ADD_FAILURE() << seen << ". The tear-down doesn't stop it again behind that operation.";
    std::fprintf(stderr, "Ending the test program: %s.\n", seen.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
  }

  std::optional<LeftRunning> leftRunning_;

 protected:
  InProcessRuntime run_;
  // The running one's state; null when none runs.
  ZemRuntimeState *runtime_ = nullptr;
};

}  // namespace zem::test
