#include "framework/flow_idle.h"

#include <mutex>
#include <vector>

namespace zem::flow {

namespace {

struct Listeners {
  std::mutex lock;
  std::vector<std::weak_ptr<IdleListener>> waiting;
};

Listeners &listeners() {
  // Never destroyed: pool threads may report during exit.
  static Listeners *all = new Listeners;
  return *all;
}

}  // namespace

void whenIdle(const std::shared_ptr<IdleListener> &listener) {
  if (!listener || listener->listening_.exchange(true, std::memory_order_acq_rel)) return;
  Listeners &all = listeners();
  std::lock_guard<std::mutex> guard(all.lock);
  all.waiting.push_back(listener);
  listenerCount.store(all.waiting.size(), std::memory_order_seq_cst);
}

void reportIdle() {
  Listeners &all = listeners();
  // Pairs with the store in whenIdle: a listener added inside an event is
  // counted before that event is let go, so its report sees it.
  if (listenerCount.load(std::memory_order_seq_cst) == 0) return;
  std::vector<std::weak_ptr<IdleListener>> told;
  {
    std::lock_guard<std::mutex> guard(all.lock);
    told.swap(all.waiting);
    listenerCount.store(0, std::memory_order_seq_cst);
    // Under the lock: a change made from here on asks anew and hears the
    // report of its own flow.
    for (const std::weak_ptr<IdleListener> &weak : told)
      if (std::shared_ptr<IdleListener> listener = weak.lock()) listener->listening_.store(false, std::memory_order_release);
  }
  // Called outside the lock: a listener may ask again at once.
  for (const std::weak_ptr<IdleListener> &weak : told)
    if (std::shared_ptr<IdleListener> listener = weak.lock()) listener->idle_();
}

}  // namespace zem::flow
