// Holds a serial queue shut: the work queued behind the latch waits until
// it is released (or the latch goes), so a test can keep a trigger port's
// workers back while it fires more events.
#pragma once

#include <future>

#include "platform/dispatch/dispatch.h"

namespace zem::test {

class QueueLatch {
 public:
  explicit QueueLatch(zem::dispatch::Queue *queue) {
    std::shared_future<void> opened = open_.get_future().share();
    zem::dispatch::async(queue, [opened] { opened.wait(); });
  }
  ~QueueLatch() { release(); }
  QueueLatch(const QueueLatch &) = delete;
  QueueLatch &operator=(const QueueLatch &) = delete;
  void release() {
    if (released_) return;
    released_ = true;
    open_.set_value();
  }

 private:
  std::promise<void> open_;
  bool released_ = false;
};

}  // namespace zem::test
