// What the dispatch tests share: objects owned for a test's length, and a
// point that work on other threads reaches and the test waits for.
#pragma once

#include <cstdint>

#include "platform/dispatch/dispatch.h"

namespace zem::dispatch::kit {

inline Time in(int64_t nanoseconds) { return time(kTimeNow, nanoseconds); }

// Owns a dispatch object for the length of a test.
template <typename T>
struct Ref {
  T *object;
  explicit Ref(T *o) : object(o) {}
  ~Ref() { release(object); }
  Ref(const Ref &) = delete;
  operator T *() const { return object; }
};

// A point that work on other threads reaches; by default the test waits as
// long as it surely takes, on however busy a machine.
struct Signal {
  Ref<Semaphore> semaphore{semaphoreCreate(0)};
  void operator()() { semaphoreSignal(semaphore); }
  bool wait(int64_t nanoseconds = 60 * kNsecPerSec) { return semaphoreWait(semaphore, in(nanoseconds)) == 0; }
};

}  // namespace zem::dispatch::kit
