// The display clock: tick times, stopping, restarting, and stopping from
// inside its own callback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/heap.h"
#include "library/display_refresh.h"
#include "tests/support/heap_check.h"

namespace {

std::mutex timesLock;
std::vector<double> triggerTimes;
std::atomic<int> callbacks{0};
std::atomic<int> order{0};  // 1: the trigger ran last, 2: the callback did
std::atomic<ZemDisplayRefresh *> stopFromInside{nullptr};
int stopTag;

void trigger(double time) {
  std::lock_guard<std::mutex> lock(timesLock);
  triggerTimes.push_back(time);
  order = 1;
}

void callback(void *context, double) {
  EXPECT_EQ(order.load(), 1);  // the trigger always comes first
  order = 2;
  callbacks.fetch_add(1);
  if (context == &stopTag) {
    if (ZemDisplayRefresh *clock = stopFromInside.load()) ZemDisplayRefresh_disableTriggers(clock);
  }
}

std::vector<double> takeTimes() {
  std::lock_guard<std::mutex> lock(timesLock);
  return std::exchange(triggerTimes, {});
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits until `done` holds; the clock thread may start late on a busy machine.
template <typename Done>
bool waitUntil(Done done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    sleepMs(1);
  }
  return true;
}

size_t timesSeen() {
  std::lock_guard<std::mutex> lock(timesLock);
  return triggerTimes.size();
}

// The references held on the clock: the caller's, and the clock thread's
// while it runs.
int referencesOf(ZemDisplayRefresh *clock) {
  int count = ZemRetain(clock) - 1;
  ZemRelease(clock);
  return count;
}

TEST(DisplayRefresh, TicksFromZeroAtTheRateAndStops) {
  zem::test::HeapCheck heap;
  ZemDisplayRefresh *clock = ZemDisplayRefresh_makeWithRate(nullptr, 60);
  ZemRetain(clock);
  EXPECT_EQ(ZemDisplayRefresh_getPeriod(clock), 16666667);
  takeTimes();
  ZemDisplayRefresh_enableTriggers(clock, trigger, callback);
  auto enabled = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitUntil([] { return timesSeen() >= 3; })) << timesSeen() << " ticks";
  ZemDisplayRefresh_disableTriggers(clock);
  std::vector<double> times = takeTimes();
  ASSERT_GE(times.size(), 3u);
  EXPECT_EQ(times[0], 0.0);
  // Every time is a whole number of periods; a tick that came late (a busy
  // machine) skips to the next deadline still ahead.
  for (double time : times) EXPECT_NEAR(time * 60, std::round(time * 60), 1e-6) << time;
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);

  // Nothing after a disable, which ended the clock thread (it let go of
  // its reference); a second disable has no thread to wait for.
  EXPECT_EQ(referencesOf(clock), 1);
  sleepMs(60);
  EXPECT_TRUE(takeTimes().empty());
  ZemDisplayRefresh_disableTriggers(clock);
  EXPECT_EQ(referencesOf(clock), 1);

  // Enabled again, times go on from the first enabling's time base: 0.2 s
  // or more after it.
  while (std::chrono::steady_clock::now() - enabled < std::chrono::milliseconds(200)) sleepMs(10);
  ZemDisplayRefresh_enableTriggers(clock, trigger, callback);
  EXPECT_TRUE(waitUntil([] { return timesSeen() >= 1; }));
  ZemDisplayRefresh_disableTriggers(clock);
  times = takeTimes();
  ASSERT_FALSE(times.empty());
  EXPECT_GT(times[0], 0.15);
  ZemRelease(clock);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(DisplayRefresh, EnablingTwiceRunsOneClock) {
  ZemDisplayRefresh *clock = ZemDisplayRefresh_makeWithRate(nullptr, 100);
  ZemRetain(clock);
  takeTimes();
  auto start = std::chrono::steady_clock::now();
  ZemDisplayRefresh_enableTriggers(clock, trigger, callback);
  ZemDisplayRefresh_enableTriggers(clock, trigger, callback);
  sleepMs(205);
  ZemDisplayRefresh_disableTriggers(clock);
  double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> times = takeTimes();
  // One tick per 10 ms of the time that really passed (a loaded machine
  // oversleeps); two clocks would give twice that, with every time twice.
  EXPECT_LE(times.size(), elapsedMs / 10 + 2) << "ticks in " << elapsedMs << " ms";
  for (size_t i = 1; i < times.size(); ++i) EXPECT_NE(times[i], times[i - 1]);
  ZemRelease(clock);
}

TEST(DisplayRefresh, StopsFromItsOwnCallback) {
  ZemDisplayRefresh *clock = ZemDisplayRefresh_makeWithRate(&stopTag, 200);
  ZemRetain(clock);
  stopFromInside = clock;
  callbacks = 0;
  ZemDisplayRefresh_enableTriggers(clock, trigger, callback);
  // The first tick stops the clock; once its thread has ended (and let go
  // of its reference) no other tick can come.
  EXPECT_TRUE(waitUntil([&] { return callbacks.load() >= 1 && referencesOf(clock) == 1; }))
      << callbacks.load() << " callbacks, " << referencesOf(clock) << " references";
  EXPECT_EQ(callbacks.load(), 1);
  // Started again after stopping itself: one clock again.
  // Ticks are counted against the time that really passed, so a loaded
  // machine (late ticks skip ahead) cannot fail it, while a second clock
  // would double them.
  stopFromInside = nullptr;
  callbacks = 0;
  auto start = std::chrono::steady_clock::now();
  ZemDisplayRefresh_enableTriggers(clock, trigger, callback);
  sleepMs(30);
  waitUntil([] { return callbacks.load() >= 2; });
  ZemDisplayRefresh_disableTriggers(clock);
  double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  int after = callbacks.load();
  EXPECT_GE(after, 2);
  EXPECT_LE(after, elapsedMs / 5 + 2) << "ticks in " << elapsedMs << " ms";
  ZemRelease(clock);
  takeTimes();
}

TEST(DisplayRefresh, AClockThatIsNotTickingAndANullClock) {
  ZemDisplayRefresh *clock = ZemDisplayRefresh_make(nullptr);
  ZemRetain(clock);
  // Without a display the rate is 60 Hz.
  EXPECT_EQ(ZemDisplayRefresh_getPeriod(clock), 16666667);
  ZemDisplayRefresh_disableTriggers(clock);
  ZemRelease(clock);
  ZemDisplayRefresh_enableTriggers(nullptr, trigger, callback);
  ZemDisplayRefresh_disableTriggers(nullptr);
}

}  // namespace
