#include "library/display_refresh.h"

#include <math.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "framework/app.h"
#include "platform/window/x_connection.h"
#include "framework/heap.h"
#include "platform/display/monitors.h"
#include "platform/dispatch/dispatch.h"

struct ZemDisplayRefresh {
  std::atomic<void (*)(double)> requestedFrameTrigger{nullptr};
  std::atomic<void (*)(void *, double)> requestedFrameCallback{nullptr};
  void *callbackContext = nullptr;
  int64_t period = 0;  // nanoseconds

  // Enabling and disabling take turns under this lock; the clock thread
  // never takes it.
  std::mutex lock;
  std::thread thread;
  // Each thread ticks while this is the number it was started with; a stop
  // changes it, so a thread that stopped itself and was let go never ticks
  // again, even when a new thread has started meanwhile.
  std::atomic<uint64_t> generation{0};
  // Threads that stopped themselves (from a trigger or callback) and were
  // let go, still finishing their tick: a disable from elsewhere waits for
  // them, since it promises that no trigger or callback runs any more.
  std::mutex detachedLock;
  std::condition_variable detachedDone;
  int detachedRunning = 0;
  // The time base: the monotonic time of the first tick ever, set by the
  // first enabling.
  bool hasFirstTick = false;
  int64_t firstTick = 0;
  // A frame asked for before the next tick, and how the clock thread is
  // woken for it (or for a stop) while it sleeps towards a tick.
  std::mutex wakeLock;
  std::condition_variable woken;
  void (*betweenTicks)(void *) = nullptr;  // under wakeLock
};

namespace {

constexpr double kFallbackHertz = 60;

int64_t monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Sleeps until the monotonic deadline, or until a frame is asked for or the
// clock stops; returns the frame callback asked for, if any.
void (*sleepUntil(ZemDisplayRefresh *clock, int64_t deadline, uint64_t generation))(void *) {
  const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
  std::unique_lock<std::mutex> guard(clock->wakeLock);
  clock->woken.wait_until(guard, until, [&] {
    return clock->betweenTicks || clock->generation.load(std::memory_order_acquire) != generation;
  });
  return std::exchange(clock->betweenTicks, nullptr);
}

// The refresh rate of the primary monitor, read where the toolkit lives.
double primaryRefreshRate() {
  if (!zem::dispatch::isMainThread() || !ZemApp_hasDisplay()) return 0;
  zem::display::MonitorList list = zem::display::monitors();
  return list.monitors.empty() ? 0 : list.monitors.front().refreshRate;
}

// The clock whose thread this is, if any; set while that thread ticks.
thread_local ZemDisplayRefresh *tickingClock = nullptr;
// Set on a clock thread that stopped itself and was let go.
thread_local bool letGo = false;

void tick(ZemDisplayRefresh *clock, int64_t firstIndex, uint64_t generation) {
  // The thread holds a reference (taken when it was started), so the record
  // outlives it even when it stops itself and is let go.
  struct Reference {
    ZemDisplayRefresh *clock;
    ~Reference() {
      tickingClock = nullptr;
      if (letGo) {
        std::lock_guard<std::mutex> guard(clock->detachedLock);
        --clock->detachedRunning;
        clock->detachedDone.notify_all();
      }
      ZemRelease(clock);
    }
  } reference{clock};
  tickingClock = clock;
  // Its own name rather than that of the thread that started it (often a
  // pool worker), so that per-thread counts tell the two apart.
  pthread_setname_np(pthread_self(), "zem-display");
  int64_t index = firstIndex;
  for (;;) {
    auto between = sleepUntil(clock, clock->firstTick + index * clock->period, generation);
    if (clock->generation.load(std::memory_order_acquire) != generation) return;
    // Without its display no frame can be shown: the composition stops.
    if (zem::window::connectionLost()) return;
    if (between) {
      between(clock->callbackContext);
      continue;
    }
    double frameTime = static_cast<double>(index * clock->period) / 1e9;
    if (auto trigger = clock->requestedFrameTrigger.load(std::memory_order_acquire)) trigger(frameTime);
    if (auto callback = clock->requestedFrameCallback.load(std::memory_order_acquire)) {
      callback(clock->callbackContext, frameTime);
    }
    ++index;
    // Late: go on with the next deadline still ahead.
    int64_t behind = monotonicNow() - (clock->firstTick + index * clock->period);
    if (behind > 0) index += behind / clock->period + 1;
  }
}

// Ends the clock thread: joins it, or lets it go when this is that thread.
// Called with the lock held.
void stopThread(ZemDisplayRefresh *clock) {
  if (!clock->thread.joinable()) return;
  {
    // Under the sleeper's lock, so that it can't miss the wake-up.
    std::lock_guard<std::mutex> wake(clock->wakeLock);
    clock->generation.fetch_add(1, std::memory_order_acq_rel);
    clock->betweenTicks = nullptr;
  }
  clock->woken.notify_all();
  if (clock->thread.get_id() == std::this_thread::get_id()) {
    clock->thread.detach();
    letGo = true;
    std::lock_guard<std::mutex> guard(clock->detachedLock);
    ++clock->detachedRunning;
    return;
  }
  zem::dispatch::BlockingScope waiting;
  clock->thread.join();
}

void destroy(void *pointer) {
  auto *clock = static_cast<ZemDisplayRefresh *>(pointer);
  {
    std::lock_guard<std::mutex> guard(clock->lock);
    stopThread(clock);
  }
  delete clock;
}

}  // namespace

ZemDisplayRefresh *ZemDisplayRefresh_makeWithRate(void *context, double hertz) {
  auto *clock = new ZemDisplayRefresh;
  clock->callbackContext = context;
  if (!(hertz >= 1 && hertz <= 1000)) hertz = kFallbackHertz;
  clock->period = llround(1e9 / hertz);
  ZemRegister(clock, destroy);
  return clock;
}

ZemDisplayRefresh *ZemDisplayRefresh_make(void *context) {
  return ZemDisplayRefresh_makeWithRate(context, primaryRefreshRate());
}

int64_t ZemDisplayRefresh_getPeriod(ZemDisplayRefresh *displayRefresh) {
  return displayRefresh ? displayRefresh->period : 0;
}

void ZemDisplayRefresh_enableTriggers(ZemDisplayRefresh *displayRefresh, void (*requestedFrameTrigger)(double),
                                      void (*requestedFrameCallback)(void *, double)) {
  if (!displayRefresh) return;
  ZemDisplayRefresh *clock = displayRefresh;
  std::lock_guard<std::mutex> guard(clock->lock);
  clock->requestedFrameTrigger.store(requestedFrameTrigger, std::memory_order_release);
  clock->requestedFrameCallback.store(requestedFrameCallback, std::memory_order_release);
  if (clock->thread.joinable()) return;
  int64_t now = monotonicNow();
  int64_t firstIndex = 0;
  if (!clock->hasFirstTick) {
    clock->hasFirstTick = true;
    clock->firstTick = now;
  } else {
    firstIndex = (now - clock->firstTick + clock->period - 1) / clock->period;
  }
  if (ZemIsDebugEnabled()) {
    ZEM_LOG("Refresh: %g Hz (%d/%lld)", 1e9 / static_cast<double>(clock->period), 1000000000,
            static_cast<long long>(clock->period));
    ZEM_LOG("Latency: unknown");
  }
  {
    // A frame asked for while the clock was stopped is not owed any more.
    std::lock_guard<std::mutex> wake(clock->wakeLock);
    clock->betweenTicks = nullptr;
  }
  ZemRetain(clock);
  clock->thread = std::thread(tick, clock, firstIndex, clock->generation.load());
}

void ZemDisplayRefresh_requestFrameBetweenTicks(ZemDisplayRefresh *displayRefresh, void (*callback)(void *context)) {
  if (!displayRefresh || !callback) return;
  {
    std::lock_guard<std::mutex> wake(displayRefresh->wakeLock);
    displayRefresh->betweenTicks = callback;
  }
  displayRefresh->woken.notify_all();
}

void ZemFramePacer::changed(int64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!drewOnce_ && changes_ == taken_) firstChange_ = now;
  ++changes_;
  lastChange_ = now;
}

ZemFramePacer::Decision ZemFramePacer::tick(int64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  const uint64_t tick = ++ticks_;
  if (changes_ == taken_) return Decision::Idle;
  if (!drewOnce_ && complete_ != changes_ && now - firstChange_ < firstHold_) return Decision::Idle;
  // A frame one or two ticks ago: changes keep coming (a drag whose moves
  // now and then miss a tick), and each is drawn at once.
  const bool streaming = drawnAt_ != UINT64_MAX && tick - drawnAt_ <= 2;
  const bool waited = waitedAt_ == tick - 1;
  if (!streaming && !waited && complete_ != changes_ && now - lastChange_ < quiet_) {
    waitedAt_ = tick;
    return Decision::Wait;
  }
  drawnAt_ = tick;
  drewOnce_ = true;
  drawnTime_ = now;
  return Decision::Draw;
}

bool ZemFramePacer::settle(int64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (waitedAt_ != ticks_ || drawnAt_ == ticks_) return false;
  if (complete_ != changes_ && now - lastChange_ < quiet_) return false;
  drawnAt_ = ticks_;
  drewOnce_ = true;
  drawnTime_ = now;
  return true;
}

bool ZemFramePacer::mayDrawBetweenTicks(int64_t now) const {
  return changes_ != taken_ && complete_ == changes_ && drawnAt_ != ticks_ &&
         (!drewOnce_ || now - drawnTime_ >= period_);
}

bool ZemFramePacer::complete(int64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  complete_ = changes_;
  return mayDrawBetweenTicks(now);
}

ZemFramePacer::Decision ZemFramePacer::betweenTicks(int64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!mayDrawBetweenTicks(now)) return Decision::Idle;
  drawnAt_ = ticks_;
  drewOnce_ = true;
  drawnTime_ = now;
  return Decision::Draw;
}

int64_t ZemFramePacer::quietAt() {
  std::lock_guard<std::mutex> guard(lock_);
  return lastChange_ + quiet_;
}

void ZemFramePacer::taking() {
  std::lock_guard<std::mutex> guard(lock_);
  taken_ = changes_;
}

bool ZemFramePacer::pending() {
  std::lock_guard<std::mutex> guard(lock_);
  return changes_ != taken_;
}

void ZemDisplayRefresh_disableTriggers(ZemDisplayRefresh *displayRefresh) {
  if (!displayRefresh) return;
  {
    std::lock_guard<std::mutex> guard(displayRefresh->lock);
    stopThread(displayRefresh);
  }
  // A thread that stopped itself may still be in its tick's trigger or
  // callback, which may enable or disable the clock again: waited for
  // outside the lock, and never by a clock thread of this clock.
  if (tickingClock == displayRefresh) return;
  std::unique_lock<std::mutex> guard(displayRefresh->detachedLock);
  if (displayRefresh->detachedRunning == 0) return;
  zem::dispatch::BlockingScope waiting;
  displayRefresh->detachedDone.wait(guard, [displayRefresh] { return displayRefresh->detachedRunning == 0; });
}
