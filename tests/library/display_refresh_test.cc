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
#include "framework/render_counters.h"
#include "library/display_refresh.h"
#include "tests/support/heap_check.h"
#include "tests/support/wait.h"

namespace {

using zem::test::waitUntil;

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
  EXPECT_TRUE(waitUntil([] { return timesSeen() >= 1; })) << "no tick came";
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

// A clock stopped from inside its trigger still calls that tick's callback
// (the view's frame), on a thread no one joins any more. A disable from
// elsewhere, as the view's owner makes before freeing what the callback
// uses, must still wait for that callback: it may not return while one runs.
std::atomic<ZemDisplayRefresh *> stoppingClock{nullptr};
std::atomic<bool> outsideDisableReturned{false}, callbackSawTheDisable{false}, callbackDone{false};
std::atomic<int> stoppingCallbacks{0};

void triggerThatStopsTheClock(double) {
  if (ZemDisplayRefresh *clock = stoppingClock.exchange(nullptr)) ZemDisplayRefresh_disableTriggers(clock);
}

void callbackOfTheStoppedTick(void *, double) {
  if (stoppingCallbacks.fetch_add(1) != 0) return;
  // Up to a second for a disable from outside to return while this runs.
  waitUntil([] { return outsideDisableReturned.load(); }, std::chrono::seconds(1));
  callbackSawTheDisable = outsideDisableReturned.load();
  callbackDone = true;
}

TEST(DisplayRefresh, ADisableWaitsForTheCallbackOfATickThatStoppedTheClock) {
  ZemDisplayRefresh *clock = ZemDisplayRefresh_makeWithRate(nullptr, 200);
  ZemRetain(clock);
  stoppingClock = clock;
  ZemDisplayRefresh_enableTriggers(clock, triggerThatStopsTheClock, callbackOfTheStoppedTick);
  waitUntil([] { return stoppingCallbacks.load() != 0; });
  ASSERT_EQ(stoppingCallbacks.load(), 1);
  ZemDisplayRefresh_disableTriggers(clock);
  const bool callbackWasDone = callbackDone.load();
  outsideDisableReturned = true;
  EXPECT_TRUE(waitUntil([] { return callbackDone.load(); })) << "the stopped tick's callback never ended";
  EXPECT_TRUE(callbackWasDone) << "the disable returned while the stopped tick's callback ran";
  EXPECT_FALSE(callbackSawTheDisable.load());
  EXPECT_EQ(stoppingCallbacks.load(), 1);
  ZemRelease(clock);
}

std::atomic<int> betweenCalls{0};
std::atomic<size_t> ticksAtBetweenCall{0};
void between(void *context) {
  EXPECT_EQ(context, &stopTag);
  ticksAtBetweenCall = timesSeen();
  betweenCalls.fetch_add(1);
}

TEST(DisplayRefresh, AFrameAskedForBetweenTicksComesAtOnceWithoutATrigger) {
  // One tick a second: the tick at 0, then the frames asked for come long
  // before the next one, and fire no trigger.
  ZemDisplayRefresh *clock = ZemDisplayRefresh_makeWithRate(&stopTag, 1);
  ZemRetain(clock);
  takeTimes();
  betweenCalls = 0;
  ZemDisplayRefresh_requestFrameBetweenTicks(clock, between);  // not ticking: dropped
  ZemDisplayRefresh_enableTriggers(clock, trigger, callback);
  ASSERT_TRUE(waitUntil([] { return timesSeen() >= 1; })) << "no tick came";
  ZemDisplayRefresh_requestFrameBetweenTicks(clock, between);
  ASSERT_TRUE(waitUntil([] { return betweenCalls.load() >= 1; })) << "no frame between ticks came";
  EXPECT_EQ(betweenCalls.load(), 1) << "the one asked for before the clock ticked came too";
  ZemDisplayRefresh_requestFrameBetweenTicks(clock, between);
  ASSERT_TRUE(waitUntil([] { return betweenCalls.load() >= 2; })) << betweenCalls.load() << " frames between ticks";
  ZemDisplayRefresh_disableTriggers(clock);
  // Each call found only the trigger times of the ticks that really passed.
  std::vector<double> times = takeTimes();
  EXPECT_LE(ticksAtBetweenCall.load(), times.size());
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], static_cast<double>(i)) << "a tick was made up";

  // Asked for while stopped: nothing comes, and nothing is owed at the next
  // start (a frame asked for after that start is the only one).
  ZemDisplayRefresh_requestFrameBetweenTicks(clock, between);
  ZemDisplayRefresh_enableTriggers(clock, trigger, callback);
  ZemDisplayRefresh_requestFrameBetweenTicks(clock, between);
  ASSERT_TRUE(waitUntil([] { return betweenCalls.load() >= 3; })) << betweenCalls.load() << " frames between ticks";
  ZemDisplayRefresh_disableTriggers(clock);
  EXPECT_EQ(betweenCalls.load(), 3);
  ZemDisplayRefresh_requestFrameBetweenTicks(nullptr, between);
  ZemDisplayRefresh_requestFrameBetweenTicks(clock, nullptr);
  ZemRelease(clock);
  takeTimes();
}

// Many windows' clocks stopped and started over and over while other
// threads keep asking half of them for frames between ticks: every stop
// wakes its sleeping clock at once (at one tick a second, a stop that missed
// its wake-up would wait for the tick), and nothing is called once it has.
struct BusyClock {
  ZemDisplayRefresh *clock = nullptr;
  std::atomic<bool> running{false};
  std::atomic<int> callsWhileStopped{0};
  std::atomic<int> calls{0};
};

void countCall(BusyClock *busy) {
  if (!busy->running.load()) busy->callsWhileStopped.fetch_add(1);
  busy->calls.fetch_add(1);
}
void busyTrigger(double) {}
void busyCallback(void *context, double) { countCall(static_cast<BusyClock *>(context)); }
void busyBetween(void *context) { countCall(static_cast<BusyClock *>(context)); }

TEST(DisplayRefresh, ClocksStoppedAndStartedWhileFramesAreAskedForBetweenTicks) {
  constexpr int kClocks = 12, kRounds = 300;
  std::vector<BusyClock> clocks(kClocks);
  for (BusyClock &busy : clocks) {
    busy.clock = ZemDisplayRefresh_makeWithRate(&busy, 1);
    ZemRetain(busy.clock);
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> askers;
  for (int t = 0; t < 4; ++t)
    askers.emplace_back([&clocks, &done, t] {
      for (unsigned i = 2 * t; !done.load(); i += 2)
        ZemDisplayRefresh_requestFrameBetweenTicks(clocks[i % kClocks].clock, busyBetween);
    });
  std::vector<std::thread> owners;
  for (BusyClock &busy : clocks)
    owners.emplace_back([&busy] {
      for (int round = 0; round < kRounds; ++round) {
        busy.running = true;
        ZemDisplayRefresh_enableTriggers(busy.clock, busyTrigger, busyCallback);
        // Some stops come at once, before the thread has slept at all.
        if (round % 3) std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 300));
        ZemDisplayRefresh_disableTriggers(busy.clock);
        busy.running = false;
      }
    });
  for (std::thread &owner : owners) owner.join();
  // Still asked for: a running clock does call (the checks above saw work).
  BusyClock &last = clocks[0];
  const int before = last.calls.load();
  last.running = true;
  ZemDisplayRefresh_enableTriggers(last.clock, busyTrigger, busyCallback);
  EXPECT_TRUE(waitUntil([&last, before] { return last.calls.load() > before; })) << "the last clock never called";
  ZemDisplayRefresh_disableTriggers(last.clock);
  last.running = false;
  done = true;
  for (std::thread &asker : askers) asker.join();
  for (BusyClock &busy : clocks) {
    EXPECT_EQ(busy.callsWhileStopped.load(), 0);
    ZemRelease(busy.clock);
  }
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

// ---- Frame pacing: counted over synthetic ticks, so no clock is involved ----

constexpr int64_t kPeriod = 16666667;

// Runs ticks at k * kPeriod for k in [from, to) and counts the frames drawn,
// taking the changes at each drawn tick as a view does.
int framesOver(ZemFramePacer &pacer, int from, int to, std::vector<int> *drawnAt = nullptr) {
  int frames = 0;
  for (int k = from; k < to; ++k) {
    if (pacer.tick(k * kPeriod) == ZemFramePacer::Decision::Draw) {
      pacer.taking();
      ++frames;
      if (drawnAt) drawnAt->push_back(k);
    }
  }
  return frames;
}

// A change at `at` whose flow ends right after it: drawn between ticks at once.
void changeDrawnBetweenTicks(ZemFramePacer &pacer, int64_t at) {
  pacer.changed(at);
  EXPECT_TRUE(pacer.complete(at + 10));
  EXPECT_EQ(pacer.betweenTicks(at + 20), ZemFramePacer::Decision::Draw);
  pacer.taking();
}

TEST(FramePacer, ChangesWithinOneTickMakeOneFrameWhereverTheTickFalls) {
  // Bursts of N changes spread over less than one period, starting at each
  // offset from the tick before them: the ticks that follow draw exactly once.
  for (int count : {1, 5, 15}) {
    for (int64_t offset : {int64_t{0}, kPeriod / 10, kPeriod / 2, kPeriod - 1000}) {
      for (int64_t span : {int64_t{0}, kPeriod / 4, kPeriod - 2000}) {
        ZemFramePacer pacer(kPeriod, kPeriod);
        EXPECT_EQ(framesOver(pacer, 1, 4), 0);  // nothing changed: idle ticks
        const int64_t start = 3 * kPeriod + offset;
        int frames = 0;
        // The ticks and the changes in time order: ticks that fall inside
        // the burst run between its changes.
        int k = 4, i = 0;
        while (i < count || k < 12) {
          const int64_t change = i < count ? start + (count > 1 ? span * i / (count - 1) : 0) : INT64_MAX;
          if (change < k * kPeriod) {
            pacer.changed(change);
            ++i;
          } else {
            frames += framesOver(pacer, k, k + 1);
            ++k;
          }
        }
        EXPECT_EQ(frames, 1) << count << " changes at +" << offset << " over " << span;
        EXPECT_FALSE(pacer.pending());
      }
    }
  }
}

TEST(FramePacer, TheLastChangeIsAlwaysDrawn) {
  // A change that comes after a frame took its changes, even in the same
  // tick, is drawn by a later tick; and one that comes after a wait too.
  ZemFramePacer pacer(kPeriod, kPeriod);
  pacer.changed(kPeriod / 2);
  EXPECT_EQ(pacer.tick(kPeriod), ZemFramePacer::Decision::Wait);
  EXPECT_EQ(pacer.tick(2 * kPeriod), ZemFramePacer::Decision::Draw);
  pacer.taking();
  pacer.changed(2 * kPeriod + 10);  // during the frame, after it took its changes
  EXPECT_TRUE(pacer.pending());
  EXPECT_EQ(framesOver(pacer, 3, 10), 1);
  EXPECT_FALSE(pacer.pending());
  // A change taken by a redraw between ticks needs no tick of its own.
  pacer.changed(10 * kPeriod + 5);
  pacer.taking();
  EXPECT_EQ(framesOver(pacer, 11, 14), 0);
}

TEST(FramePacer, AStreamOfChangesIsDrawnAtEveryTickAndNoChangeWaitsTwice) {
  // A drag: a change every 8 ms for a second. After the first wait every
  // tick draws, and every change is drawn within two ticks of its arrival.
  ZemFramePacer pacer(kPeriod, kPeriod);
  std::vector<int> drawnAt;
  int64_t next = kPeriod + 3;
  int64_t lastUndrawn = -1;
  for (int k = 1; k <= 60; ++k) {
    for (; next < k * kPeriod; next += 8000000) {
      pacer.changed(next);
      if (lastUndrawn < 0) lastUndrawn = next;
    }
    if (framesOver(pacer, k, k + 1, &drawnAt)) {
      EXPECT_LE(k * kPeriod - lastUndrawn, 2 * kPeriod) << "tick " << k;
      lastUndrawn = -1;
    }
  }
  EXPECT_GE(drawnAt.size(), 58u);
  // The first change of the stream waited one tick.
  ASSERT_FALSE(drawnAt.empty());
  EXPECT_EQ(drawnAt.front(), 3);
}

TEST(FramePacer, AChangeLongBeforeTheTickIsDrawnAtOnce) {
  // With a quiet time shorter than the period, a change that has been
  // quiet that long is drawn by the next tick without waiting.
  ZemFramePacer pacer(kPeriod / 2, kPeriod);
  pacer.changed(kPeriod / 4);
  EXPECT_EQ(pacer.tick(kPeriod), ZemFramePacer::Decision::Draw);
  pacer.taking();
  pacer.changed(2 * kPeriod - 1000);
  EXPECT_EQ(pacer.tick(2 * kPeriod), ZemFramePacer::Decision::Draw);  // streaming: right after a frame
  pacer.taking();
  EXPECT_EQ(pacer.tick(3 * kPeriod), ZemFramePacer::Decision::Idle);
  // Still streaming one idle tick later: a drag that missed a tick.
  pacer.changed(4 * kPeriod - 1000);
  EXPECT_EQ(pacer.tick(4 * kPeriod), ZemFramePacer::Decision::Draw);
  pacer.taking();
  EXPECT_EQ(pacer.tick(5 * kPeriod), ZemFramePacer::Decision::Idle);
  EXPECT_EQ(pacer.tick(6 * kPeriod), ZemFramePacer::Decision::Idle);
  // After a pause, a change still coming waits.
  pacer.changed(7 * kPeriod - 1000);
  EXPECT_EQ(pacer.tick(7 * kPeriod), ZemFramePacer::Decision::Wait);
  EXPECT_EQ(pacer.tick(8 * kPeriod), ZemFramePacer::Decision::Draw);
}

TEST(FramePacer, ATickThatWaitsDrawsOnceTheChangesHaveSettled) {
  // A quiet time of an eighth of a period: a burst still coming at the tick
  // is drawn within that tick once it has been quiet that long, in one frame.
  const int64_t quiet = kPeriod / 8;
  ZemFramePacer pacer(quiet, kPeriod);
  const int64_t tick = 2 * kPeriod;
  pacer.changed(tick - 1000);
  EXPECT_EQ(pacer.tick(tick), ZemFramePacer::Decision::Wait);
  EXPECT_FALSE(pacer.settle(tick + 1000));
  pacer.changed(tick + 2000);  // the burst goes on after the tick
  EXPECT_EQ(pacer.quietAt(), tick + 2000 + quiet);
  EXPECT_FALSE(pacer.settle(tick + 2000 + quiet - 1));
  EXPECT_TRUE(pacer.settle(tick + 2000 + quiet));
  pacer.taking();
  EXPECT_FALSE(pacer.settle(tick + 3000 + quiet)) << "one frame per tick";
  EXPECT_EQ(framesOver(pacer, 3, 8), 0);

  // Settling is only for the tick that waited; a tick that drew or idled has
  // nothing to settle.
  pacer.changed(8 * kPeriod + 10);
  EXPECT_FALSE(pacer.settle(9 * kPeriod));
  EXPECT_EQ(pacer.tick(9 * kPeriod), ZemFramePacer::Decision::Draw);  // quiet long enough already
  EXPECT_FALSE(pacer.settle(9 * kPeriod + quiet));
}

TEST(FramePacer, CompleteChangesAfterAPauseAreDrawnBetweenTicksAtMostOncePerPeriod) {
  ZemFramePacer pacer(kPeriod / 4, kPeriod);
  EXPECT_EQ(framesOver(pacer, 1, 4), 0);
  // Changes still being made are never drawn between ticks.
  pacer.changed(3 * kPeriod + 100);
  EXPECT_EQ(pacer.betweenTicks(3 * kPeriod + 200), ZemFramePacer::Decision::Idle);
  // Their flow ended: drawn now, once.
  pacer.changed(3 * kPeriod + 300);
  EXPECT_TRUE(pacer.complete(3 * kPeriod + 400));
  EXPECT_EQ(pacer.betweenTicks(3 * kPeriod + 500), ZemFramePacer::Decision::Draw);
  pacer.taking();
  EXPECT_EQ(pacer.betweenTicks(3 * kPeriod + 600), ZemFramePacer::Decision::Idle) << "nothing changed";
  EXPECT_EQ(framesOver(pacer, 4, 5), 0);
  // Less than a period after that frame, though past a tick: left to the
  // next tick, which draws without waiting.
  pacer.changed(4 * kPeriod + 100);
  EXPECT_FALSE(pacer.complete(4 * kPeriod + 200));
  EXPECT_EQ(pacer.betweenTicks(4 * kPeriod + 300), ZemFramePacer::Decision::Idle);
  EXPECT_EQ(pacer.tick(5 * kPeriod), ZemFramePacer::Decision::Draw);
  pacer.taking();
  // One frame per tick: a stream of complete changes is drawn at the ticks.
  pacer.changed(5 * kPeriod + 100);
  EXPECT_FALSE(pacer.complete(5 * kPeriod + 200));
  EXPECT_EQ(pacer.tick(6 * kPeriod), ZemFramePacer::Decision::Draw);
  pacer.taking();
  EXPECT_EQ(framesOver(pacer, 7, 10), 0);
  // After a pause, between ticks again.
  changeDrawnBetweenTicks(pacer, 10 * kPeriod + 10);
  EXPECT_EQ(framesOver(pacer, 11, 14), 0);
  EXPECT_FALSE(pacer.pending());
}

TEST(FramePacer, ATickWaitingForChangesDrawsAsSoonAsTheyAreComplete) {
  ZemFramePacer pacer(kPeriod / 4, kPeriod);
  pacer.changed(2 * kPeriod - 1000);
  EXPECT_EQ(pacer.tick(2 * kPeriod), ZemFramePacer::Decision::Wait);
  pacer.changed(2 * kPeriod + 100);
  EXPECT_FALSE(pacer.settle(2 * kPeriod + 200));
  pacer.complete(2 * kPeriod + 300);
  EXPECT_TRUE(pacer.settle(2 * kPeriod + 300)) << "complete, though not quiet yet";
  // Whichever draws first draws them, once.
  EXPECT_EQ(pacer.betweenTicks(2 * kPeriod + 400), ZemFramePacer::Decision::Idle);
  pacer.taking();
  EXPECT_EQ(framesOver(pacer, 3, 6), 0);
  // The next flow's first change makes the changes incomplete again.
  pacer.changed(6 * kPeriod - 10);
  pacer.complete(6 * kPeriod - 5);
  pacer.changed(6 * kPeriod - 2);
  EXPECT_EQ(pacer.tick(6 * kPeriod), ZemFramePacer::Decision::Wait);
  pacer.complete(6 * kPeriod + 1);
  EXPECT_TRUE(pacer.settle(6 * kPeriod + 2));
  pacer.taking();
  EXPECT_EQ(framesOver(pacer, 7, 10), 0);
  // A tick that finds complete changes doesn't wait for them to be quiet.
  pacer.changed(10 * kPeriod - 10);
  pacer.complete(10 * kPeriod - 5);
  EXPECT_EQ(pacer.tick(10 * kPeriod), ZemFramePacer::Decision::Draw);
}

TEST(FramePacer, TheFirstFrameWaitsForItsChangesToBeCompleteAtMostTheHold) {
  // A start-up: a background, then an icon, then the rows, each from the
  // same flow. The first frame shows them all, drawn between ticks as soon
  // as the flow has run out of work.
  {
    ZemFramePacer pacer(kPeriod / 4, kPeriod, 20 * kPeriod);
    pacer.changed(kPeriod / 2);
    EXPECT_EQ(framesOver(pacer, 1, 4), 0);
    pacer.changed(4 * kPeriod + 10);
    EXPECT_EQ(pacer.betweenTicks(4 * kPeriod + 20), ZemFramePacer::Decision::Idle) << "still coming";
    EXPECT_EQ(framesOver(pacer, 5, 9), 0);
    changeDrawnBetweenTicks(pacer, 9 * kPeriod + 10);
    EXPECT_EQ(framesOver(pacer, 10, 40), 0);
    // Later changes are not held: a burst still coming waits one tick at most.
    pacer.changed(40 * kPeriod + 10);
    EXPECT_EQ(framesOver(pacer, 41, 43), 1);
  }
  // Changes whose flow never ends (or that come from no flow) are drawn once
  // the hold has passed since the first of them, though more keep coming.
  for (const bool more : {false, true}) {
    ZemFramePacer pacer(kPeriod / 4, kPeriod, 10 * kPeriod);
    pacer.changed(kPeriod / 2);
    std::vector<int> drawnAt;
    for (int k = 1; k < 14; ++k) {
      if (more) pacer.changed(k * kPeriod - kPeriod / 8);
      framesOver(pacer, k, k + 1, &drawnAt);
    }
    ASSERT_FALSE(drawnAt.empty()) << more;
    EXPECT_GE(drawnAt.front(), 11) << more;
    EXPECT_LE(drawnAt.front(), 12) << more;
  }
  // The hold counts from the first change waiting, not from the clock's start.
  ZemFramePacer pacer(kPeriod / 4, kPeriod, 10 * kPeriod);
  EXPECT_EQ(framesOver(pacer, 1, 30), 0);
  pacer.changed(30 * kPeriod + 10);
  EXPECT_EQ(framesOver(pacer, 31, 40), 0);
  EXPECT_EQ(framesOver(pacer, 40, 42), 1);
}

TEST(RenderCounters, AnotherProcessReadsThemLiveFromTheirFile) {
  char path[] = "/tmp/zem-render-counters-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  close(file);
  EXPECT_EQ(zem::mapRenderCounters(path), nullptr) << "an empty file holds no counters";
  zem::RenderCounters *written = zem::createRenderCountersFile(path);
  ASSERT_NE(written, nullptr);
  const zem::RenderCounters *read = zem::mapRenderCounters(path);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->swaps.load(), 0u);
  written->swaps.fetch_add(3);
  written->textureUploads.fetch_add(1);
  EXPECT_EQ(read->swaps.load(), 3u);
  EXPECT_EQ(read->textureUploads.load(), 1u);
  EXPECT_EQ(zem::mapRenderCounters("/nonexistent/counters"), nullptr);
  unlink(path);
}

}  // namespace
