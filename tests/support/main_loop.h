#pragma once
// Work that needs the main thread's event loop served meanwhile (a runtime
// stop, which waits for a pass of the main loop), run from the main thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "framework/app.h"
#include "tests/support/wait.h"

namespace zem::test {

// Runs `work` on another thread, as the runtime's control or stop queue
// would, while this (the main) thread serves its event loop.
inline void runBesideMainLoop(const std::function<void()> &work) {
  std::atomic<bool> done{false};
  std::thread thread([&] {
    work();
    done = true;
    ZemEventLoop_break();
  });
  while (!done) ZemEventLoop_processEvent(0);
  thread.join();
}

// waitUntil, serving the main loop between looks: for what the main thread
// takes part in (window events, work queued for it).
template <typename Done>
bool waitServingMainLoop(Done &&done, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                         std::chrono::microseconds poll = std::chrono::milliseconds(1)) {
  return waitUntil(
      [&] {
        if (done()) return true;
        ZemEventLoop_processEvent(1);
        return false;
      },
      timeout, poll);
}

}  // namespace zem::test
