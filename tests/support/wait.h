#pragma once
// Waiting for what another thread or process brings about. The deadline is
// there only so that a broken run fails instead of hanging: a busy machine
// may take far longer than a quiet one, so keep it generous, and let the
// assertion around the wait say what was seen.
//
//   ASSERT_TRUE(waitUntil([&] { return count() >= 3; })) << count() << " seen";

#include <chrono>
#include <thread>

namespace zem::test {

// Looks at `done` every `poll` until it holds; false once `timeout` has
// passed without it. A zero `poll` yields between looks instead of
// sleeping: for a wait that must look again at once, beside threads that
// spin.
template <typename Done>
bool waitUntil(Done &&done, std::chrono::milliseconds timeout = std::chrono::seconds(60),
               std::chrono::microseconds poll = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (poll.count() == 0) std::this_thread::yield();
    else std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace zem::test
