#pragma once
// The references a window object counts of its own (its platform
// reference): its maker holds the first, work queued for the main thread
// holds one until it has run, and the last one destroys the object on the
// main thread, where its toolkit widgets live.

#include <atomic>

#include "platform/dispatch/dispatch.h"

namespace zem::window {

class PlatformReferences {
 public:
  void retain() { count_.fetch_add(1, std::memory_order_relaxed); }
  // `destroy` runs once the last reference is gone: at once on the main
  // thread, else queued there.
  template <class Destroy>
  void release(Destroy destroy) {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (zem::dispatch::isMainThread()) {
      destroy();
      return;
    }
    zem::dispatch::async(zem::dispatch::mainQueue(), destroy);
  }

 private:
  std::atomic<int> count_{1};
};

}  // namespace zem::window
