// The null back end's graphics windows.

#include "library/graphics_window_null.h"

#include <memory>
#include <mutex>
#include <utility>

#include "library/graphics_window_backend.h"
#include "platform/input/input.h"
#include "platform/window/null_window.h"
#include "type/live_values.h"

namespace zem::window {
namespace {

constexpr double kWidth = 1024, kHeight = 768;

// Shared, so that a call under way keeps the watcher it started with while
// another replaces it, and the lock is never held across a call.
std::mutex watcherLock;
std::shared_ptr<const null::LayersWatcher> watcher;  // under watcherLock

class NullWindow final : public ZemGraphicsWindow {
 public:
  NullWindow(InitCallback initCallback, ResizeCallback resizeCallback, void *userData) {
    publish([](ZemGraphicsWindowState &state) {
      state.contentRect = {0, 0, kWidth, kHeight};
      state.contentRectWhenWindowed = state.contentRect;
      state.viewport = {0, 0, kWidth, kHeight};
      state.screenFrame = {0, 0, zem::input::kNullScreenWidth, zem::input::kNullScreenHeight};
      state.focused = true;
    });
    // As a view does once it can draw, and at its first size.
    if (initCallback) initCallback(userData, 1);
    if (resizeCallback) resizeCallback(userData, static_cast<uint32_t>(kWidth), static_cast<uint32_t>(kHeight));
  }

  void scheduleRedraw() override { null::countFrame(); }
  void setDirectDrawCallback(DirectDrawCallback) override {}
  void addDragCallbacks(ZemDragCallback, ZemDragCallback, ZemDragCallback, ZemDragCallback) override {}
  void removeDragCallbacks(ZemDragCallback, ZemDragCallback, ZemDragCallback, ZemDragCallback) override {}
  void showLayers(ZemList_ZemLayer layers) override {
    std::shared_ptr<const null::LayersWatcher> current;
    {
      std::lock_guard lock(watcherLock);
      current = watcher;
    }
    if (current) (*current)(this, layers);
  }
  void show() override {}
  void setProperties(ZemList_ZemWindowProperty) override {}
  void setAspectRatio(uint32_t, uint32_t) override {}
  void unlockAspectRatio() override {}
  void toggleRecording() override {}
  void close() override { markClosed(); }
  GtkWidget *toplevel() const override { return nullptr; }
  ZemGraphicsView *view() const override { return nullptr; }
  void inputWindows(void **toplevel, void **view) const override {
    *toplevel = *view = const_cast<ZemGraphicsWindow *>(static_cast<const ZemGraphicsWindow *>(this));
  }
  bool userResizedWindow() const override { return false; }
  bool changingFrame() const override { return false; }
  std::shared_ptr<Recorder> recorder() const override { return nullptr; }

 private:
  ~NullWindow() override { stopFrameClock(); }

  void startFrameClock() override {
    std::lock_guard lock(clockLock_);
    if (clock_) return;
    clock_ = null::openClock([this](double frameTime) {
      if (RequestedFrameTrigger trigger = requestedFrameTrigger()) trigger(frameTime);
    });
  }

  void stopFrameClock() override {
    null::Clock stopped;
    {
      std::lock_guard lock(clockLock_);
      stopped = std::exchange(clock_, 0);
    }
    // Waits for a tick under way: outside the lock, which a tick doesn't take.
    null::closeClock(stopped);
  }

  std::mutex clockLock_;
  null::Clock clock_ = 0;  // under clockLock_
};

ZemGraphicsWindow *create(ZemGraphicsWindow::InitCallback initCallback, ZemGraphicsWindow::UpdateBackingCallback,
                          ZemGraphicsWindow::ResizeCallback resizeCallback, ZemGraphicsWindow::DrawCallback,
                          void *userData) {
  return new NullWindow(initCallback, resizeCallback, userData);
}

// Events name graphics windows, not toolkit windows, and a script may name
// one that has gone since: that is over no window. A window is freed on
// this (the main) thread after it leaves the list.
const void *windowOfToplevel(void *toplevel) {
  return zem::type::liveWindows().contains(toplevel) ? toplevel : nullptr;
}

// Scripted events come whenever a test sends them.
bool haveInput() { return true; }

}  // namespace

const Backend kNullBackend = {.create = create, .windowOfToplevel = windowOfToplevel, .haveInput = haveInput};

void null::watchShownLayers(LayersWatcher next) {
  auto replacement = next ? std::make_shared<const LayersWatcher>(std::move(next)) : nullptr;
  std::lock_guard lock(watcherLock);
  std::swap(watcher, replacement);
}

}  // namespace zem::window
