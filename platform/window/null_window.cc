#include "platform/window/null_window.h"

#include <atomic>

#include "platform/backend/null_clocks.h"

namespace zem::window::null {
namespace {

// One tick of a window's clock at a time, as a display refresh comes.
backend::NullClocks &clocks() {
  static backend::NullClocks set;
  return set;
}
std::atomic<uint64_t> frames{0};

}  // namespace

Clock openClock(std::function<void(double)> tick) { return clocks().open(std::move(tick)); }
void closeClock(Clock clock) { clocks().close(clock); }
size_t tick(double frameTime) { return clocks().tick(frameTime); }

void countFrame() { frames.fetch_add(1, std::memory_order_relaxed); }
uint64_t framesDrawn() { return frames.load(std::memory_order_relaxed); }

}  // namespace zem::window::null
