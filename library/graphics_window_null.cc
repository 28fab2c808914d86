// The null back end's graphics window (ZemGraphicsWindow::createNull).

#include "library/graphics_window_null.h"

#include <memory>
#include <mutex>
#include <utility>

#include "library/graphics_window_private.h"
#include "platform/input/input.h"

namespace {

constexpr double kWidth = 1024, kHeight = 768;

// Shared, so that a call under way keeps the watcher it started with while
// another replaces it, and the lock is never held across a call.
std::mutex watcherLock;
std::shared_ptr<const zem::window::null::LayersWatcher> watcher;  // under watcherLock

}  // namespace

void zem::window::null::watchShownLayers(LayersWatcher next) {
  auto replacement = next ? std::make_shared<const LayersWatcher>(std::move(next)) : nullptr;
  std::lock_guard lock(watcherLock);
  std::swap(watcher, replacement);
}

void zem::window::null::showLayers(ZemGraphicsWindow *window, ZemList_ZemLayer layers) {
  if (!window || !window->isNull()) return;
  std::shared_ptr<const LayersWatcher> current;
  {
    std::lock_guard lock(watcherLock);
    current = watcher;
  }
  if (current) (*current)(window, layers);
}

ZemGraphicsWindow *ZemGraphicsWindow::createNull(InitCallback initCallback, ResizeCallback resizeCallback,
                                                 void *userData) {
  auto *window = new ZemGraphicsWindow;
  Private &p = *window->p_;
  p.isNull = true;
  p.publish([](ZemGraphicsWindowState &state) {
    state.contentRect = {0, 0, kWidth, kHeight};
    state.contentRectWhenWindowed = state.contentRect;
    state.viewport = {0, 0, kWidth, kHeight};
    state.screenFrame = {0, 0, zem::input::kNullScreenWidth, zem::input::kNullScreenHeight};
    state.focused = true;
  });
  // As a view does once it can draw, and at its first size.
  if (initCallback) initCallback(userData, 1);
  if (resizeCallback) resizeCallback(userData, static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight));
  return window;
}

bool ZemGraphicsWindow::isNull() const { return p_->isNull; }

void ZemGraphicsWindow::Private::startNullClock() {
  std::lock_guard lock(nullClockLock);
  if (nullClock) return;
  nullClock = zem::window::null::openClock([this](double frameTime) {
    if (RequestedFrameTrigger trigger = requestedFrame.load(std::memory_order_acquire)) trigger(frameTime);
  });
}

void ZemGraphicsWindow::Private::stopNullClock() {
  zem::window::null::Clock stopped;
  {
    std::lock_guard lock(nullClockLock);
    stopped = std::exchange(nullClock, 0);
  }
  // Waits for a tick under way: outside the lock, which a tick doesn't take.
  zem::window::null::closeClock(stopped);
}
