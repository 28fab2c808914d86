// The display clock: tick times, stopping, restarting, and stopping from
// inside its own callback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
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

TEST(DisplayRefresh, TicksFromZeroAtTheRateAndStops) {
  zem::test::HeapCheck heap;
  ZemDisplayRefresh *clock = ZemDisplayRefresh_makeWithRate(nullptr, 60);
  ZemRetain(clock);
  EXPECT_EQ(ZemDisplayRefresh_getPeriod(clock), 16666667);
  takeTimes();
  ZemDisplayRefresh_enableTriggers(clock, trigger, callback);
  sleepMs(120);
  ZemDisplayRefresh_disableTriggers(clock);
  std::vector<double> times = takeTimes();
  ASSERT_GE(times.size(), 3u);
  EXPECT_EQ(times[0], 0.0);
  EXPECT_NEAR(times[1], 1.0 / 60, 1e-6);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);

  // Nothing after a disable; a second disable returns at once.
  sleepMs(60);
  EXPECT_TRUE(takeTimes().empty());
  auto start = std::chrono::steady_clock::now();
  ZemDisplayRefresh_disableTriggers(clock);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));

  // Enabled again, times go on from the first enabling's time base.
  ZemDisplayRefresh_enableTriggers(clock, trigger, callback);
  sleepMs(50);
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
  sleepMs(60);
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
  while (callbacks.load() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) sleepMs(1);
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
