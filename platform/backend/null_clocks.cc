/*
 * Keeps the open clocks in a list that tick() copies and then fires one by one without the lock,
 * while close() unlists a clock and waits on `fired_` for its running call.
 */
#include "platform/backend/null_clocks.h"

#include <thread>

namespace zem::backend {

struct NullClocks::Entry {
  Clock id;
  std::function<void(double)> tick;
  bool open = true;  // under `mutex_`
  int firing = 0;    // ticks under way, under `mutex_`
  std::thread::id firingThread;
};

NullClocks::Clock NullClocks::open(std::function<void(double)> tick) {
  auto entry = std::make_shared<Entry>();
  entry->tick = std::move(tick);
  std::lock_guard lock(mutex_);
  entry->id = ++last_;
  clocks_.push_back(entry);
  return entry->id;
}

void NullClocks::close(Clock clock) {
  std::unique_lock lock(mutex_);
  std::shared_ptr<Entry> closed;
  for (auto it = clocks_.begin(); it != clocks_.end(); ++it) {
    if ((*it)->id != clock) continue;
    closed = *it;
    clocks_.erase(it);
    break;
  }
  if (!closed) return;
  // A tick() that copied the list earlier still has this entry and checks the flag before firing
  // it.
  closed->open = false;
  // A close from inside the clock's own tick can't wait for it.
  if (closed->firing && closed->firingThread == std::this_thread::get_id()) return;
  fired_.wait(lock, [&] { return closed->firing == 0; });
}

size_t NullClocks::tick(double time) {
  std::vector<std::shared_ptr<Entry>> current;
  {
    std::lock_guard lock(mutex_);
    // The copy shares ownership, so entries closed meanwhile stay alive, and callbacks may open or
    // close clocks without deadlock.
    current = clocks_;
  }
  size_t count = 0;
  for (const auto &entry : current) {
    {
      std::lock_guard lock(mutex_);
      // Skips, uncounted, a clock closed since the copy or still firing in another or an outer
      // tick().
      if (!entry->open || entry->firing) continue;
      entry->firing = 1;
      entry->firingThread = std::this_thread::get_id();
    }
    entry->tick(time);
    ++count;
    {
      std::lock_guard lock(mutex_);
      entry->firing = 0;
    }
    fired_.notify_all();
  }
  return count;
}

}  // namespace zem::backend
