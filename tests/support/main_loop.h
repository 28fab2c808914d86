#pragma once
// Work that needs the main thread's event loop served meanwhile (a runtime
// stop, which waits for a pass of the main loop), run from the main thread.

#include <atomic>
#include <functional>
#include <thread>

#include "framework/app.h"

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

}  // namespace zem::test
