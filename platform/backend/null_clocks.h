#pragma once
// Clocks of the null back end (platform/backend/backend.h) that tick only
// when a test says so: the windows' display refresh and the audio players'
// buffer pace. Each service keeps one set.
//
// An owner opens a clock for itself and closes it before it goes; tick()
// fires every open clock once. Any thread.

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zem::backend {

class NullClocks {
 public:
  using Clock = uint64_t;  // 0 is no clock

  // A clock that calls `tick` with each time tick() is given.
  Clock open(std::function<void(double time)> tick);
  // Once it returns, the clock's function is not running and never called
  // again (unless called from inside that function, which may finish).
  void close(Clock clock);
  // Fires every open clock once with `time`, each on the calling thread, a
  // clock at most once at a time; the number of clocks fired.
  size_t tick(double time);

 private:
  struct Entry;
  std::mutex mutex_;
  std::condition_variable fired_;
  std::vector<std::shared_ptr<Entry>> clocks_;
  Clock last_ = 0;
};

}  // namespace zem::backend
