#include "platform/window/null_window.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zem::window::null {
namespace {

struct Entry {
  Clock id;
  std::function<void(double)> tick;
  bool open = true;  // under `mutex`
  int firing = 0;    // ticks under way, under `mutex`
  std::thread::id firingThread;
};

std::mutex mutex;
std::condition_variable fired;
std::vector<std::shared_ptr<Entry>> clocks;
Clock lastClock = 0;
std::atomic<uint64_t> frames{0};

}  // namespace

Clock openClock(std::function<void(double)> tick) {
  auto entry = std::make_shared<Entry>();
  entry->tick = std::move(tick);
  std::lock_guard lock(mutex);
  entry->id = ++lastClock;
  clocks.push_back(entry);
  return entry->id;
}

void closeClock(Clock clock) {
  std::unique_lock lock(mutex);
  std::shared_ptr<Entry> closed;
  for (auto it = clocks.begin(); it != clocks.end(); ++it) {
    if ((*it)->id != clock) continue;
    closed = *it;
    clocks.erase(it);
    break;
  }
  if (!closed) return;
  closed->open = false;
  // A close from inside the clock's own tick can't wait for it.
  if (closed->firing && closed->firingThread == std::this_thread::get_id()) return;
  fired.wait(lock, [&] { return closed->firing == 0; });
}

size_t tick(double frameTime) {
  std::vector<std::shared_ptr<Entry>> current;
  {
    std::lock_guard lock(mutex);
    current = clocks;
  }
  size_t count = 0;
  for (const auto &entry : current) {
    {
      std::lock_guard lock(mutex);
      // One tick of a clock at a time, as a display refresh comes.
      if (!entry->open || entry->firing) continue;
      entry->firing = 1;
      entry->firingThread = std::this_thread::get_id();
    }
    entry->tick(frameTime);
    ++count;
    {
      std::lock_guard lock(mutex);
      entry->firing = 0;
    }
    fired.notify_all();
  }
  return count;
}

void countFrame() { frames.fetch_add(1, std::memory_order_relaxed); }
uint64_t framesDrawn() { return frames.load(std::memory_order_relaxed); }

}  // namespace zem::window::null
