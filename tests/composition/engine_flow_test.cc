// The engine's event flow where work runs on the thread that made it ready:
// a build loop that fires its own trigger over and over (past the number of
// items a worker runs in a row before it hands the next to the pool), a
// pause and a stop arriving while such a loop and a burst of events from
// several threads are under way, work waiting behind a node that waits, and
// the order of events fired back to back.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "composition/engine/engine.h"
#include "framework/app.h"
#include "platform/cpu/relax.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/dispatch_hooks.h"
#include "runtime/runtime_main.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_state.h"
#include "runtime/thread_manager.h"
#include "tests/composition/test_program.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/log_capture.h"
#include "tests/support/runtime_test.h"
#include "tests/support/main_loop.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace zem::test;
using List = std::vector<ZemInteger>;

std::vector<ZemInteger> values(const std::string &probe) {
  std::vector<ZemInteger> found;
  for (const Observation &observation : observations(probe)) found.push_back(observation.value);
  return found;
}

// Source's events, a countdown from `chain` fired from inside and
// `outside` of them from `base` up fired from outside: each of the trigger's
// chains and the join saw them in one order, which keeps both runs' own.
void expectOneOrderOfSourceEvents(ZemInteger chain, ZemInteger base, ZemInteger outside) {
  List p1 = values("P1");
  EXPECT_EQ(values("P2"), p1);
  EXPECT_EQ(values("P3"), p1);
  List joined;
  for (const Observation &observation : observations("PJoin"))
    joined.push_back(observation.list.empty() ? -1 : observation.list[0]);
  EXPECT_EQ(joined, p1);
  List inside, fromOutside;
  for (ZemInteger value : p1) (value < base ? inside : fromOutside).push_back(value);
  List expectedInside, expectedOutside;
  for (ZemInteger i = chain; i >= 1; --i) expectedInside.push_back(i);
  for (ZemInteger i = 0; i < outside; ++i) expectedOutside.push_back(base + i);
  EXPECT_EQ(inside, expectedInside);
  EXPECT_EQ(fromOutside, expectedOutside);
}

// Fires Source's countdown from `chain` while another thread fires
// `outside` events at it from `base` up; fails unless the join saw them all.
::testing::AssertionResult fireCountdownBesideOutsideEvents(ZemInteger chain, ZemInteger base, ZemInteger outside) {
  std::thread fromOutside([&] {
    for (ZemInteger i = 0; i < outside; ++i) fireSource("Source", base + i);
  });
  const bool fired = fireSource("Source", chain);
  fromOutside.join();
  if (!fired) return ::testing::AssertionFailure() << "Source didn't fire";
  if (!waitForObservations("PJoin", size_t(chain + outside), 60s))
    return ::testing::AssertionFailure() << "seen " << observations("PJoin").size() << " of " << chain + outside;
  return ::testing::AssertionSuccess();
}

// Work the pool handed from a worker's run queue to other workers so far.
uint64_t handedOn() { return zem::dispatch::poolStatistics().handedOn; }

// Sleeps in the kernel, held up in the piece of work under way, until the
// pool hands something on: long while none was seen since `handedBefore`,
// briefly after (not every stop has work waiting behind it).
void sleepUntilHandedOn(uint64_t handedBefore) {
  uint64_t before = handedOn();
  waitUntil([&] { return handedOn() != before; }, before == handedBefore ? std::chrono::milliseconds(5s) : 50ms);
}

// Events that fire their own triggers from inside (re-firing, drop-throttled,
// from inside the counters' build loops) and a top-level build loop, all
// running on and on. False when a source could not fire.
bool fireEventsThatFireFromInside() {
  setProbeHook("P2", [](ZemInteger value) {
    if (value < 1000000) fireSource("Source", value + 1);
  });
  setProbeHook("PDrop", [](ZemInteger value) {
    if (value < 1000000) fireSource("DropSource", value + 1);
  });
  setProbeHook("Item", [](ZemInteger value) { fireSource("DoubleSource", value); });
  return fireSource("Source", 1) && fireSource("DropSource", 1) && fireSource("BuildSource", 1000000000) &&
         fireSource("CountSource", 100000);
}

void stopFiringFromInside() {
  for (const char *probe : {"P2", "PDrop", "Item"}) setProbeHook(probe, nullptr);
}

// No port of those events is left held: each takes the next event fired at it.
void expectEveryPortTakesAnEvent() {
  size_t p1 = observations("P1").size(), drop = observations("PDrop").size();
  size_t doubled = observations("PDouble").size(), built = observations("PBuilt").size();
  ASSERT_TRUE(fireSource("Source", 2000000));
  ASSERT_TRUE(fireSource("DropSource", 2000000));
  ASSERT_TRUE(fireSource("DoubleSource", 5));
  ASSERT_TRUE(fireSource("BuildSource", 3));
  EXPECT_TRUE(waitForObservations("P1", p1 + 1, 20s)) << "the re-fired port takes no event";
  EXPECT_TRUE(waitForObservations("PDrop", drop + 1, 20s)) << "the drop port takes no event";
  EXPECT_TRUE(waitForObservations("PDouble", doubled + 1, 20s));
  EXPECT_TRUE(waitForObservations("PBuilt", built + 1, 20s)) << "the build loop's ports take no event";
}

class EngineFlow : public RuntimeTest {
 protected:
  void SetUp() override { clearTestClassLogs(); }
};

// Each item is an event the loop's node fires from inside its own event:
// far more of them than one worker runs in a row before handing the next to
// the pool. Every item comes, once, in order, and the list is whole; twice,
// so that the second loop starts from a thread the first handed on.
TEST_F(EngineFlow, ALoopThatFiresItsOwnTriggerRunsEveryItemInOrder) {
  start();
  const ZemInteger kItems = 1000;
  List expected;
  for (ZemInteger i = 1; i <= kItems; ++i) expected.push_back(i);
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(fireSource("BuildSource", kItems));
    ASSERT_TRUE(waitForObservations("PBuilt", round, 30s)) << "round " << round;
    std::vector<Observation> built = observations("PBuilt");
    EXPECT_EQ(built.back().list, expected) << "round " << round;
  }
  List items = values("PItem");
  ASSERT_EQ(items.size(), 2 * expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), items.begin()));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), items.begin() + kItems));
}

// A long loop run item after item in place, paused or stopped at varied
// depths (inside the first run in a row, at its end, past it, far into
// the loop): every item that ran came once and in order, and after a pause
// each port an item stores into holds the last item's value (the next
// item, discarded, stored nothing).
TEST_F(EngineFlow, ALoopPausedOrStoppedMidBuildRanEachItemWholeAndInOrder) {
  auto inOrderFromOne = [](const List &items) {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] != static_cast<ZemInteger>(i + 1)) return false;
    return true;
  };
  auto portValue = [](const char *port) {
    char *text = zemGetPortValue(port, 1);
    std::string value = text ? text : "(null)";
    free(text);
    return value;
  };
  for (bool pauses : {true, false})
    for (size_t depth : {1, 63, 64, 65, 130, 2000}) {
      SCOPED_TRACE(std::string(pauses ? "pause" : "stop") + " after " + std::to_string(depth));
      clearTestClassLogs();
      start();
      ASSERT_TRUE(fireSource("BuildSource", 1000000000));
      ASSERT_TRUE(waitForObservations("PItem", depth));
      if (pauses) {
        ASSERT_TRUE(returnsInTime([this] { runtime_->pauseComposition(); })) << "the pause did not return";
        List items = values("PItem");
        ASSERT_FALSE(items.empty());
        EXPECT_TRUE(inOrderFromOne(items)) << items.size() << " items";
        std::string last = std::to_string(items.back());
        for (const char *port : {"Build__buildItem", "PItem__value", "PItem__seen", "Build__builtItem"})
          EXPECT_EQ(portValue(port), last) << port;
        EXPECT_TRUE(observations("PBuilt").empty());
      }
      ASSERT_TRUE(returnsInTime([this] { stop(); })) << "the stop did not return";
      EXPECT_TRUE(inOrderFromOne(values("PItem"))) << values("PItem").size() << " items";
      EXPECT_EQ(probeRunsAfterFini(), 0u);
    }
}

// A pause that comes while a long loop runs returns, and stops the loop
// between two items: past the event that had passed its pause test, no item
// runs while paused.
TEST_F(EngineFlow, APauseStopsALongLoopBetweenTwoItems) {
  start();
  ASSERT_TRUE(fireSource("BuildSource", 1000000000));
  ASSERT_TRUE(waitForObservations("PItem", 200));
  ASSERT_TRUE(returnsInTime([this] { runtime_->pauseComposition(); })) << "the pause waited for the loop";
  size_t afterPause = observations("PItem").size();
  // Every worker fired so far has run (the loop's next item's discarded
  // one among them) once the group of scheduled workers is empty.
  ZemCompositionState top{zemRuntimeState, "Top"};
  ASSERT_EQ(zem::dispatch::groupWait(zemGetTriggerWorkersScheduled(&top), zem::dispatch::time(zem::dispatch::kTimeNow,
                                                                                              20 * zem::dispatch::kNsecPerSec)),
            0);
  ::fireTriggerPortEvent("Source__value");
  ASSERT_EQ(zem::dispatch::groupWait(zemGetTriggerWorkersScheduled(&top), zem::dispatch::time(zem::dispatch::kTimeNow,
                                                                                              20 * zem::dispatch::kNsecPerSec)),
            0);
  EXPECT_LE(observations("PItem").size(), afterPause + 1) << "items ran on while paused";
  EXPECT_TRUE(observations("P1").empty()) << "an event fired while paused ran";
  EXPECT_TRUE(observations("PBuilt").empty());
}

// A stop that comes while loops run inside and outside subcomposition
// instances and a burst of events fired from several threads is still under
// way returns, and no probe runs once its instance is finalised.
TEST_F(EngineFlow, AStopDuringABurstEndsEveryEventFirst) {
  for (int iteration = 0; iteration < 5; ++iteration) {
    clearTestClassLogs();
    start();
    ASSERT_TRUE(fireSource("BuildSource", 1000000000));
    ASSERT_TRUE(fireSource("LoopSource", 1000000000));
    ASSERT_TRUE(fireSource("CountSource", 100000));
    ASSERT_TRUE(waitForObservations("PItem", 100));
    ASSERT_TRUE(waitForObservations("LoopItem", 100));
    // A burst from several threads, each of a few thousand events: more
    // than the thread budget lets run at once, so that many still wait when
    // the stop comes. (Sources fire only between trigger start and stop: the
    // burst is fired before the stop.)
    std::vector<std::thread> burst;
    for (int t = 0; t < 4; ++t)
      burst.emplace_back([t] {
        for (ZemInteger i = 0; i < 3000; ++i) fireSource(t % 2 ? "Source" : "DoubleSource", i);
      });
    for (std::thread &thread : burst) thread.join();
    ASSERT_TRUE(returnsInTime([this] { stop(); })) << "iteration " << iteration << ": the stop did not return";
    ASSERT_EQ(probeRunsAfterFini(), 0u) << "iteration " << iteration;
  }
}

// Bursts from several threads at a drop-throttled port (most of whose
// events give up while an earlier one waits for its node) and at ports that
// queue theirs, met by a pause and an unpause, then by a stop, while many are
// still queued: each returns, every event ends, and no probe runs once its
// instance is finalised.
TEST_F(EngineFlow, BurstsOfDroppedAndQueuedEventsEndWholeAtAPauseAndAStop) {
  // Threads that fire; joined however the test ends.
  struct Burst {
    std::vector<std::thread> threads;
    explicit Burst(ZemInteger events) {
      for (const char *source : {"DropSource", "Source", "DoubleSource", "DropSource"})
        threads.emplace_back([source, events] {
          for (ZemInteger i = 0; i < events; ++i) fireSource(source, i);
        });
    }
    ~Burst() { join(); }
    void join() {
      for (std::thread &thread : threads)
        if (thread.joinable()) thread.join();
    }
  };
  for (int iteration = 0; iteration < 5; ++iteration) {
    SCOPED_TRACE(iteration);
    clearTestClassLogs();
    start();
    // The drop port's chain holds its node a little, which the next event's
    // worker waits for while its port stays taken.
    setProbeHook("PDrop", [](ZemInteger) { std::this_thread::sleep_for(50us); });
    {
      Burst first(2000);
      ASSERT_TRUE(waitForObservations("P1", 10));
      ASSERT_TRUE(returnsInTime([this] { runtime_->pauseComposition(); })) << "the pause did not return";
      ASSERT_TRUE(returnsInTime([this] { runBesideMainLoop([this] { runtime_->unpauseComposition(); }); }))
          << "the unpause did not return";
    }
    Burst(2000).join();
    ASSERT_TRUE(returnsInTime([this] { stop(); })) << "the stop did not return";
    setProbeHook("PDrop", nullptr);
    EXPECT_EQ(probeRunsAfterFini(), 0u);
    EXPECT_EQ(zem::engine::liveEventCount(), 0u) << "events the stop did not wait for";
  }
}

// Events fired from outside one after another keep their order through
// their port, whether each starts at once or waits behind the one before it.
TEST_F(EngineFlow, EventsFiredBackToBackKeepTheirOrder) {
  start();
  const ZemInteger kEvents = 2000;
  for (ZemInteger i = 1; i <= kEvents; ++i) ASSERT_TRUE(fireSource("Source", i));
  ASSERT_TRUE(waitForObservations("PJoin", kEvents, 30s));
  List expected;
  for (ZemInteger i = 1; i <= kEvents; ++i) expected.push_back(i);
  EXPECT_EQ(values("P1"), expected);
  EXPECT_EQ(values("P3"), expected);
}

// A chain of the event that fires its own trigger again from a probe (each
// event fires the next, past the run of events a thread takes in a row),
// while another thread fires the same trigger back to back. Every event
// runs; each of the trigger's chains, run in place or on the pool, sees the
// events in one order; the events fired in a row from inside keep their
// order, and so do those fired from outside. A table of the probes that
// fire: a first chain run by the worker, one run after it, and the join.
TEST_F(EngineFlow, AnEventFiringItsOwnTriggerFromAChainKeepsEveryEventInOrder) {
  const ZemInteger kChain = 300;     // fired from inside, counting down
  const ZemInteger kOutside = 1000;  // fired from outside, from kBase up
  const ZemInteger kBase = 1000000;
  for (const char *firing : {"P1", "P2", "P3"}) {
    SCOPED_TRACE(firing);
    clearTestClassLogs();
    start();
    setProbeHook(firing, [](ZemInteger value) {
      if (value > 1 && value < kBase) fireSource("Source", value - 1);
    });
    ASSERT_TRUE(fireCountdownBesideOutsideEvents(kChain, kBase, kOutside));
    expectOneOrderOfSourceEvents(kChain, kBase, kOutside);
    stop();
  }
}

// A drop-throttled trigger fired again from inside its own event's chain
// is not dropped (its last event let its port go before its chains ran):
// the whole countdown comes, in order, while other events keep the pool busy.
TEST_F(EngineFlow, ADropTriggerFiredFromItsOwnChainIsNotDropped) {
  start();
  const ZemInteger kChain = 500;
  setProbeHook("PDrop", [](ZemInteger value) {
    if (value > 1) fireSource("DropSource", value - 1);
  });
  std::atomic<bool> busy{true};
  std::thread other([&] {
    for (ZemInteger i = 0; busy && i < 5000; ++i) fireSource("DoubleSource", i);
  });
  ASSERT_TRUE(fireSource("DropSource", kChain));
  bool all = waitForObservations("PDrop", kChain, 60s);
  busy = false;
  other.join();
  ASSERT_TRUE(all) << "seen " << observations("PDrop").size() << " of " << kChain;
  List expected;
  for (ZemInteger i = kChain; i >= 1; --i) expected.push_back(i);
  EXPECT_EQ(values("PDrop"), expected);
}

// A pause that comes while events fire their own triggers from inside
// (re-firing, drop-throttled, and a build loop) returns; after the unpause
// no port is left held for an event that was discarded: each of those
// triggers runs the next event fired at it.
TEST_F(EngineFlow, AfterAPauseDuringEventsFiredFromInsideEveryPortRunsAgain) {
  start();
  setProbeHook("P2", [](ZemInteger value) {
    if (value > 1 && value < 1000000) fireSource("Source", value - 1);
  });
  setProbeHook("PDrop", [](ZemInteger value) {
    if (value > 1 && value < 1000000) fireSource("DropSource", value - 1);
  });
  ASSERT_TRUE(fireSource("Source", 999999));
  ASSERT_TRUE(fireSource("DropSource", 999999));
  ASSERT_TRUE(fireSource("BuildSource", 1000000000));
  ASSERT_TRUE(waitForObservations("P1", 200));
  ASSERT_TRUE(waitForObservations("PDrop", 200));
  ASSERT_TRUE(waitForObservations("PItem", 200));
  ASSERT_TRUE(returnsInTime([this] { runtime_->pauseComposition(); })) << "the pause waited for the events";
  ASSERT_TRUE(returnsInTime([this] { runBesideMainLoop([this] { runtime_->unpauseComposition(); }); }))
      << "the unpause did not return";
  setProbeHook("P2", nullptr);
  setProbeHook("PDrop", nullptr);
  size_t p1 = observations("P1").size(), drop = observations("PDrop").size(), items = observations("PItem").size();
  ASSERT_TRUE(fireSource("Source", 2000000));
  ASSERT_TRUE(fireSource("DropSource", 2000000));
  ASSERT_TRUE(fireSource("BuildSource", 3));
  EXPECT_TRUE(waitUntil([&] {
    for (const Observation &observation : observations("P1"))
      if (observation.value == 2000000) return true;
    return false;
  })) << "the re-fired port stayed held";
  EXPECT_TRUE(waitUntil([&] {
    for (const Observation &observation : observations("PDrop"))
      if (observation.value == 2000000) return true;
    return false;
  })) << "the drop port stayed held";
  EXPECT_TRUE(waitForObservations("PBuilt", 1, 20s)) << "the build loop's ports stayed held";
  EXPECT_GE(observations("P1").size(), p1 + 1);
  EXPECT_GE(observations("PDrop").size(), drop + 1);
  EXPECT_GE(observations("PItem").size(), items + 3);
}

// A stop while events fire their own triggers from inside, inside and
// outside subcomposition instances, returns, and no probe runs after its
// instance is finalised.
TEST_F(EngineFlow, AStopWhileEventsFireFromInsideEndsThemFirst) {
  for (int iteration = 0; iteration < 5; ++iteration) {
    clearTestClassLogs();
    start();
    setProbeHook("P3", [](ZemInteger value) { fireSource("Source", value + 1); });
    setProbeHook("PDrop", [](ZemInteger value) { fireSource("DropSource", value + 1); });
    // Inside the counters' loops: each item fires an event at the top.
    setProbeHook("Item", [](ZemInteger value) { fireSource("DoubleSource", value); });
    ASSERT_TRUE(fireSource("Source", 1));
    ASSERT_TRUE(fireSource("DropSource", 1));
    ASSERT_TRUE(fireSource("CountSource", 100000));
    ASSERT_TRUE(fireSource("LoopSource", 1000000000));
    ASSERT_TRUE(waitForObservations("P1", 100));
    ASSERT_TRUE(waitForObservations("PDrop", 100));
    ASSERT_TRUE(waitForObservations("PDouble", 100));
    ASSERT_TRUE(returnsInTime([this] { stop(); })) << "iteration " << iteration << ": the stop did not return";
    ASSERT_EQ(probeRunsAfterFini(), 0u) << "iteration " << iteration;
  }
}

// Every grant of threads made for work run in place is returned: once a mix
// of events run in place, fired from inside (re-firing, drop-throttled,
// from inside subcomposition loops), from outside and in loops has run to
// its end, the process has its whole thread budget back.
TEST_F(EngineFlow, EveryGrantForWorkRunInPlaceIsReturned) {
  start();
  ZemThreadManager *manager = runtime_->getPersistentState()->threadManager;
  ASSERT_TRUE(manager);
  const ZemInteger kChain = 200, kOutside = 500, kCount = 50;
  setProbeHook("P2", [](ZemInteger value) {
    if (value > 1 && value < 1000000) fireSource("Source", value - 1);
  });
  setProbeHook("PDrop", [](ZemInteger value) {
    if (value > 1) fireSource("DropSource", value - 1);
  });
  setProbeHook("Item", [](ZemInteger value) { fireSource("DoubleSource", value); });
  ASSERT_TRUE(fireSource("Source", kChain));
  ASSERT_TRUE(fireSource("DropSource", kChain));
  ASSERT_TRUE(fireSource("CountSource", kCount));
  ASSERT_TRUE(fireSource("BuildSource", 500));
  ASSERT_TRUE(fireSource("LoopSource", 300));
  std::thread outside([&] {
    for (ZemInteger i = 0; i < kOutside; ++i) {
      fireSource("Source", 1000000 + i);
      fireSource("DoubleSource", i);
    }
  });
  outside.join();
  ASSERT_TRUE(waitForObservations("PJoin", kChain + kOutside, 60s));
  ASSERT_TRUE(waitForObservations("PDrop", kChain, 60s));
  ASSERT_TRUE(waitForObservations("PBuilt", 1, 60s));
  ASSERT_TRUE(waitForObservations("PLoop", 1, 60s));
  ASSERT_TRUE(waitForObservations("PListA", 1, 60s));
  ASSERT_TRUE(waitForObservations("PListB", 1, 60s));
  ASSERT_TRUE(waitForObservations("PListOuter", 1, 60s));
  // Each counter's items (SubA's, SubB's, Outer's inner one) and the burst.
  ASSERT_TRUE(waitForObservations("PDouble", 3 * kCount + kOutside, 60s))
      << "seen " << observations("PDouble").size();
  EXPECT_TRUE(waitUntil([&] { return manager->getProcessThreadsAvailable() == ZemThreadManager::kTotalThreads; }))
      << "threads still granted once every event ended: "
      << ZemThreadManager::kTotalThreads - manager->getProcessThreadsAvailable();
}

// Endless chains of events run in place (build loops at the top and inside
// subcomposition instances, a trigger re-firing itself, a drop trigger
// re-firing itself), more of them than the machine has cores, leave room
// for an event fired from outside: each of a run of them gets through.
TEST_F(EngineFlow, EndlessEventsRunInPlaceStarveNoOtherTrigger) {
  start();
  setProbeHook("P2", [](ZemInteger value) { fireSource("Source", value + 1); });
  setProbeHook("PDrop", [](ZemInteger value) { fireSource("DropSource", value + 1); });
  ASSERT_TRUE(fireSource("Source", 1));
  ASSERT_TRUE(fireSource("DropSource", 1));
  ASSERT_TRUE(fireSource("BuildSource", 1000000000));
  ASSERT_TRUE(fireSource("LoopSource", 1000000000));
  ASSERT_TRUE(fireSource("CountSource", 1000000));
  ASSERT_TRUE(waitForObservations("PItem", 100));
  ASSERT_TRUE(waitForObservations("LoopItem", 100));
  ASSERT_TRUE(waitForObservations("P1", 100));
  ASSERT_TRUE(waitForObservations("PDrop", 100));
  for (ZemInteger i = 1; i <= 20; ++i) {
    ASSERT_TRUE(fireSource("DoubleSource", i));
    ASSERT_TRUE(waitForObservations("PDouble", static_cast<size_t>(i), 20s)) << "event " << i << " starved";
  }
}

// An endless build loop runs in place on the one pool thread the others
// leave free (they spin in work of their own, and the pool may not add
// threads for work that only waits long). Events fired from outside wait for
// a pool thread meanwhile: the loop, seeing work wait, hands its next item on
// after its run in a row and lets each one in.
TEST_F(EngineFlow, ALoopRunningInPlaceLetsInWorkThatWaitsForAPoolThread) {
  start();
  // Counted outside the probes' log: a test thread reading that log holds
  // its lock long enough to put the loop's thread to sleep, and the pool
  // then lets another thread in for the waiting work by itself.
  auto doubled = std::make_shared<std::atomic<int>>(0);
  setProbeHook("PDouble", [doubled](ZemInteger) { ++*doubled; });
  ASSERT_TRUE(fireSource("BuildSource", 1000000000));
  ASSERT_TRUE(waitForObservations("PItem", 100));
  struct HeldGrowth {
    HeldGrowth() { zem::dispatch::hooks::holdLongWaitGrowth(true); }
    ~HeldGrowth() { zem::dispatch::hooks::holdLongWaitGrowth(false); }
  } held;
  zem::dispatch::PoolStatistics pool = zem::dispatch::poolStatistics();
  // Spinners at the trigger queues' priority, as many as the pool has free
  // threads: fewer (other work running now) leave a thread free, and the
  // test proves less; never more, which would starve the loop itself.
  size_t spinners = pool.processors > pool.running ? pool.processors - pool.running : 0;
  auto spin = std::make_shared<std::atomic<bool>>(true);
  auto spinning = std::make_shared<std::atomic<size_t>>(0);
  for (size_t i = 0; i < spinners; ++i)
    zem::dispatch::async(zem::dispatch::globalQueue(zem::dispatch::Priority::High), [spin, spinning] {
      ++*spinning;
      while (spin->load()) zem::cpu::relax();
      --*spinning;
    });
  bool allSpin = waitUntil([&] { return spinning->load() == spinners; });
  bool letIn = allSpin;
  for (int i = 1; letIn && i <= 5; ++i) {
    letIn = fireSource("DoubleSource", i) && waitUntil([&] { return doubled->load() >= i; }, 10s);
    if (!letIn) ADD_FAILURE() << "event " << i << " waited for the loop's thread";
  }
  *spin = false;
  EXPECT_TRUE(allSpin) << spinning->load() << " of " << spinners << " spinners started";
  EXPECT_TRUE(waitUntil([&] { return spinning->load() == 0; }));
  setProbeHook("PDouble", nullptr);
}

// A live-edit replacement while events fire their own triggers from inside
// and loops run: the stop returns, no probe runs after its instance is
// finalised, and the replacing run's ports all take events again.
TEST_F(EngineFlow, ALiveEditDuringEventsFiredFromInsideLeavesEveryPortWorking) {
  start();
  for (int iteration = 0; iteration < 5; ++iteration) {
    SCOPED_TRACE(iteration);
    clearTestClassLogs();
    ASSERT_TRUE(fireEventsThatFireFromInside());
    ASSERT_TRUE(waitForObservations("P1", 100));
    ASSERT_TRUE(waitForObservations("PDrop", 100));
    ASSERT_TRUE(waitForObservations("PDouble", 100));
    ASSERT_TRUE(returnsInTime([this] {
      run_.stopAsRunner(/*isBeingReplaced=*/true);
      zemFini();
    })) << "the replaced run's stop did not return";
    ASSERT_EQ(probeRunsAfterFini(), 0u);
    stopFiringFromInside();
    start({.previousRuntimeState = zemRuntimeState});
    expectEveryPortTakesAnEvent();
  }
}

// The Source trigger asks for three threads so that its three first chains
// (P1; P2; Hold, P4, P3) may run beside one another; they run one after the
// other on the worker's thread unless it blocks, then the join. Here P1, or
// P2, waits (up to 10 s) for a port value set on P3 from another thread, and
// the set waits for P3, which the event holds until its chain runs: the
// chains waiting behind the waiting one must be handed on while it waits,
// the join readied by whichever ends last, and every thread granted given
// back.
// (The same holds for a node that waits for the main thread while the main
// thread sets a value on, or reads with a claim, a node of a later chain.)
TEST_F(EngineFlow, AFirstChainWaitingOnASiblingFirstChainsNodeIsNotHeldBehindIt) {
  start();
  ZemThreadManager *manager = runtime_->getPersistentState()->threadManager;
  ASSERT_TRUE(manager);
  for (const char *waiting : {"P1", "P2"}) {
    SCOPED_TRACE(waiting);
    clearTestClassLogs();
    std::atomic<bool> setDone{false}, gaveUp{false};
    std::thread setter;
    setProbeHook(waiting, [&](ZemInteger value) {
      if (value != 42) return;
      // Sets P3's input (its own value), which waits for P3's node.
      setter = std::thread([&] {
        zemSetInputPortValue("P3__name", R"("P3")");
        setDone = true;
      });
      if (!waitUntil([&] { return setDone.load(); }, 10s)) gaveUp = true;
    });
    ASSERT_TRUE(fireSource("Source", 42));
    ASSERT_TRUE(waitForObservations("PJoin", 1, 30s));
    setter.join();
    setProbeHook(waiting, {});
    EXPECT_FALSE(gaveUp) << waiting << " waited 10 s for a set that waited for P3, whose chain ran only after it";
    EXPECT_TRUE(setDone);
    EXPECT_TRUE(waitUntil([&] { return manager->getProcessThreadsAvailable() == ZemThreadManager::kTotalThreads; }))
        << "threads still granted: " << ZemThreadManager::kTotalThreads - manager->getProcessThreadsAvailable();
  }
}

// A pause and a stop that come while P2, in the middle of its event's run
// of chains, waits (the chain after it handed on meanwhile) return once the
// event is through; after the pause every thread granted is back.
TEST_F(EngineFlow, APauseOrStopWhileAChainWaitsMidEventReturnsOnceTheEventEnds) {
  start();
  ZemThreadManager *manager = runtime_->getPersistentState()->threadManager;
  ASSERT_TRUE(manager);
  auto wholeBudget = [&] {
    return waitUntil([&] { return manager->getProcessThreadsAvailable() == ZemThreadManager::kTotalThreads; });
  };
  for (bool stops : {false, true}) {
    SCOPED_TRACE(stops ? "stop" : "pause");
    clearTestClassLogs();
    armLatch("P2");
    ASSERT_TRUE(fireSource("Source", 1));
    ASSERT_TRUE(waitUntilBlocked("P2"));
    // P3's chain is handed on meanwhile: P3 runs while P2 waits.
    ASSERT_TRUE(waitForObservations("P3", 1, 30s));
    std::atomic<bool> returned{false};
    std::thread ending([&] {
      if (stops)
        stop();
      else
        runtime_->pauseComposition();
      returned = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned) << "it returned while the event still ran";
    releaseLatch("P2");
    ASSERT_TRUE(waitUntil([&] { return returned.load(); }, 30s));
    ending.join();
    EXPECT_EQ(observations("PJoin").size(), 1u);
    if (stops) break;  // the thread manager is gone with the runtime
    EXPECT_TRUE(wholeBudget()) << "threads still granted: "
                               << ZemThreadManager::kTotalThreads - manager->getProcessThreadsAvailable();
    ASSERT_TRUE(returnsInTime([this] { runBesideMainLoop([this] { runtime_->unpauseComposition(); }); }));
    ASSERT_TRUE(fireSource("Source", 2));
    ASSERT_TRUE(waitForObservations("PJoin", 2, 30s));
  }
}

// P1's node fires DoubleSource (whose nodes no event holds) and waits (up
// to 10 s) for it to reach PDouble. The fired event waits on the thread's
// run queue until the work run there is done, and P1's chain is part of
// that work: it must be handed on while P1 waits. A node may fire and then wait
// for what it fired (on a queue, a device, the main thread).
TEST_F(EngineFlow, AnEventFiredFromANodeRunsWhileTheNodeWaitsForIt) {
  start();
  std::atomic<bool> gaveUp{false};
  setProbeHook("P1", [&](ZemInteger value) {
    if (value != 42) return;
    fireSource("DoubleSource", 21);
    if (!waitForObservations("PDouble", 1, 10s)) gaveUp = true;
  });
  ASSERT_TRUE(fireSource("Source", 42));
  ASSERT_TRUE(waitForObservations("PJoin", 1, 30s));
  ASSERT_TRUE(waitForObservations("PDouble", 1, 30s));
  EXPECT_FALSE(gaveUp) << "P1 waited 10 s for the event it fired, which waited for P1's chain";
}

// The same when P1's node does its work on the main thread, which here
// comes round only once the fired event has run: the wait for the main
// thread hands what waits behind it on at once.
TEST_F(EngineFlow, AnEventFiredFromANodeRunsWhileTheNodeWaitsForTheMainThread) {
  start();
  std::atomic<bool> waiting{false}, ranOnMain{false};
  setProbeHook("P1", [&](ZemInteger value) {
    if (value != 42) return;
    fireSource("DoubleSource", 21);
    waiting = true;
    ZemApp_executeOnMainThread([&] { ranOnMain = true; });
  });
  ASSERT_TRUE(fireSource("Source", 42));
  // The main thread turns only once the fired event is through.
  ASSERT_TRUE(waitUntil([&] { return waiting.load(); }, 30s));
  EXPECT_TRUE(waitForObservations("PDouble", 1, 30s)) << "the fired event waited for the main thread";
  EXPECT_TRUE(waitServingMainLoop([&] { return ranOnMain.load(); }, 30s));
  ASSERT_TRUE(waitForObservations("PJoin", 1, 30s));
  setProbeHook("P1", {});
}

}  // namespace

namespace {

// Events fired from inside (the next of a countdown, and one of another
// port) wait on the firing thread's run queue, and at every fourth the
// firing probe sleeps in the kernel until the pool has handed waiting work
// on, so that the hand-off and the thread taking its run queue up again race
// at each such stop; another thread fires the same trigger from outside meanwhile. A
// table of the probes that sleep so: a first chain run by the worker, one
// run after it, and the one in the inline chain. Every event runs once, in
// its port's order, and the chains of each event see the one order.
TEST_F(EngineFlow, WorkHandedOnWhileItsThreadSleepsRunsOnceAndInOrder) {
  const ZemInteger kChain = 200;     // fired from inside, counting down
  const ZemInteger kOutside = 400;   // fired from outside, from kBase up
  const ZemInteger kBase = 1000000;
  for (const char *firing : {"P1", "P2", "P3"}) {
    SCOPED_TRACE(firing);
    clearTestClassLogs();
    start();
    const uint64_t handedBefore = handedOn();
    setProbeHook(firing, [&](ZemInteger value) {
      if (value >= kBase) return;
      fireSource("DoubleSource", value);
      if (value > 1) fireSource("Source", value - 1);
      if (value % 4 == 0) sleepUntilHandedOn(handedBefore);
    });
    ASSERT_TRUE(fireCountdownBesideOutsideEvents(kChain, kBase, kOutside));
    ASSERT_TRUE(waitForObservations("PDouble", kChain, 60s)) << "seen " << observations("PDouble").size();
    EXPECT_NE(handedOn(), handedBefore) << "the pool handed nothing on";
    expectOneOrderOfSourceEvents(kChain, kBase, kOutside);
    List doubled = values("PDouble");
    EXPECT_TRUE(std::is_sorted(doubled.rbegin(), doubled.rend()) &&
                std::adjacent_find(doubled.begin(), doubled.end()) == doubled.end())
        << "DoubleSource's events, fired in a countdown, came out of order or twice";
    EXPECT_EQ(doubled.size(), size_t(kChain));
    stop();
    setProbeHook(firing, {});
  }
}

// Inside subcomposition instances (entering events run nested in their
// caller's chain, the counters' build loops): probes fire an event of
// another port and then sleep until the pool has handed waiting work on.
// Each count (fired once the last one's lists are in, as a fire during a
// build is ignored) builds its whole list in each instance, and once all is
// done the process has its whole thread budget back.
TEST_F(EngineFlow, WorkHandedOnInsideSubcompositionsBuildsWholeListsAndReturnsEveryGrant) {
  start();
  ZemThreadManager *manager = runtime_->getPersistentState()->threadManager;
  ASSERT_TRUE(manager);
  const ZemInteger kCounts = 12;
  const char *const kLists[] = {"PListA", "PListB", "PListOuter"};
  const uint64_t handedBefore = handedOn();
  auto fireAndSleep = [&](ZemInteger value) {
    fireSource("DoubleSource", value);
    if (value % 3 == 0) sleepUntilHandedOn(handedBefore);
  };
  setProbeHook("Entry", fireAndSleep);
  setProbeHook("Item", fireAndSleep);
  std::vector<List> expected;
  for (ZemInteger count = 1; count <= kCounts; ++count) {
    ASSERT_TRUE(fireSource("CountSource", count));
    for (const char *probe : kLists)
      ASSERT_TRUE(waitForObservations(probe, size_t(count), 30s)) << probe << " after count " << count;
    expected.emplace_back();
    for (ZemInteger i = 1; i <= count; ++i) expected.back().push_back(i);
  }
  for (const char *probe : kLists) {
    std::vector<List> seen;
    for (const Observation &observation : observations(probe)) seen.push_back(observation.list);
    EXPECT_EQ(seen, expected) << probe;
  }
  EXPECT_NE(handedOn(), handedBefore) << "the pool handed nothing on";
  EXPECT_TRUE(waitUntil([&] { return manager->getProcessThreadsAvailable() == ZemThreadManager::kTotalThreads; }))
      << "threads still granted once every event ended: "
      << ZemThreadManager::kTotalThreads - manager->getProcessThreadsAvailable();
  setProbeHook("Entry", {});
  setProbeHook("Item", {});
}

}  // namespace

namespace {

// Returns once the pool's monitor rests until woken (or false after a minute).
bool waitUntilTheMonitorRests() {
  return waitUntil([] { return zem::dispatch::poolStatistics().monitorResting; }, 60s);
}

// As AnEventFiredFromANodeRunsWhileTheNodeWaitsForIt, with the pool's
// monitor resting when the node fires and waits: the work waiting behind
// the node must wake it.
TEST_F(EngineFlow, AnEventFiredFromANodeRunsWhileTheNodeWaitsForItAndThePoolsMonitorRests) {
  start();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    clearTestClassLogs();
    std::atomic<bool> gaveUp{false};
    setProbeHook("P1", [&](ZemInteger value) {
      fireSource("DoubleSource", value);
      if (!waitForObservations("PDouble", 1, 10s)) gaveUp = true;
    });
    ASSERT_TRUE(waitUntilTheMonitorRests());
    const uint64_t handedBefore = handedOn();
    ASSERT_TRUE(fireSource("Source", 42));
    ASSERT_TRUE(waitForObservations("PJoin", 1, 30s));
    EXPECT_FALSE(gaveUp) << "P1 waited 10 s for the event it fired while the monitor rested";
    EXPECT_NE(handedOn(), handedBefore) << "the pool handed nothing on";
  }
}

// Pauses at varied moments of build loops, triggers firing themselves from
// inside and subcomposition loops: each pause returns with the whole thread
// budget back once the discarded events are gone (events granted their
// threads at once among them), and after each unpause every port runs.
TEST_F(EngineFlow, APauseAtAnyMomentReturnsEveryGrantAndLeavesEveryPortWorking) {
  start();
  ZemThreadManager *manager = runtime_->getPersistentState()->threadManager;
  ASSERT_TRUE(manager);
  auto wholeBudget = [&] {
    return waitUntil([&] { return manager->getProcessThreadsAvailable() == ZemThreadManager::kTotalThreads; });
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    clearTestClassLogs();
    ASSERT_TRUE(fireEventsThatFireFromInside());
    ASSERT_TRUE(fireSource("LoopSource", 1000000000));
    // From at once to well into the loops.
    ASSERT_TRUE(waitForObservations("PItem", size_t(round) * round * 10));
    ASSERT_TRUE(returnsInTime([this] { runtime_->pauseComposition(); })) << "the pause did not return";
    EXPECT_TRUE(wholeBudget()) << "threads still granted after the pause: "
                               << ZemThreadManager::kTotalThreads - manager->getProcessThreadsAvailable();
    stopFiringFromInside();
    ASSERT_TRUE(returnsInTime([this] { runBesideMainLoop([this] { runtime_->unpauseComposition(); }); }))
        << "the unpause did not return";
    expectEveryPortTakesAnEvent();
    if (HasFailure()) return;
  }
  EXPECT_TRUE(wholeBudget()) << "threads still granted: "
                             << ZemThreadManager::kTotalThreads - manager->getProcessThreadsAvailable();
}

// A stop held up for good (an event that never ends) is given up on by the
// test; the tear-down then can't stop again, which would wait behind the
// first stop for ever: the test fails at once with what was found.
TEST_F(EngineFlow, ATearDownAfterAStopGivenUpOnFailsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start();
        armLatch("P1");
        if (!fireSource("Source", 1) || !waitUntilBlocked("P1")) std::_Exit(2);
        if (returnsInTime([this] { stop(); }, 1s)) std::_Exit(3);
        TearDown();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1),
      "Ending the test program: the operation given up on at .*engine_flow_test\\.cc:[0-9]+ is still running "
      "[0-9]+ s after it began");
}

// A node whose event function throws ends its own run there, and its
// outputs carry no event; its event still claims, runs and lets go of the
// rest of its nodes and ends. So each port takes its next event, and a stop
// finds no event left to wait for. Where it throws: the one chain of a whole
// event, a first chain beside two others before their join, a chain behind
// a subcomposition, and a loop's item (whose list, lacking that item, is
// never built: the loop's ports take the next event, which its node ignores).
TEST_F(EngineFlow, AnEventWhoseNodeThrowsLetsGoOfItsNodesAndEnds) {
  start();
  struct Case {
    const char *thrower;
    const char *source;
    const char *seen;  // the probe that sees both events, if one does
  } cases[] = {
      {"PDrop", "DropSource", "PDrop"},
      {"P1", "Source", "PJoin"},
      {"PDouble", "DoubleSource", "PDouble"},
      {"PItem", "BuildSource", nullptr},
  };
  auto allEnded = [] {
    return waitUntil([] { return zem::engine::liveEventCount() == 0; });
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.thrower);
    const size_t seen = c.seen ? observations(c.seen).size() : 0;
    setProbeHook(c.thrower, [](ZemInteger) { throw std::runtime_error("the node gave up"); });
    ASSERT_TRUE(fireSource(c.source, 2));
    EXPECT_TRUE(allEnded()) << zem::engine::liveEventCount() << " events never ended";
    setProbeHook(c.thrower, nullptr);
    ASSERT_TRUE(fireSource(c.source, 1));
    EXPECT_TRUE(allEnded()) << zem::engine::liveEventCount() << " events never ended";
    if (c.seen) {
      EXPECT_TRUE(waitForObservations(c.seen, seen + 2, 20s)) << observations(c.seen).size() - seen << " seen";
    }
  }
}

// A stop that comes while a node is about to throw (held at its probe, let
// go once the stop is on its way) returns once that node's event has ended,
// and the error is logged once: the event lets go of its nodes and is let go
// of itself though its node threw. Where it throws: a first chain beside
// others, the one chain of an event, and a loop's item.
TEST_F(EngineFlow, AStopWhileANodeThrowsReturnsOnceItsEventEnds) {
  struct Case {
    const char *thrower, *source;
  } cases[] = {{"P1", "Source"}, {"PDouble", "DoubleSource"}, {"PItem", "BuildSource"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.thrower);
    clearTestClassLogs();
    start();
    LogCapture log;
    setProbeHook(c.thrower, [](ZemInteger) { throw std::runtime_error("the node gave up"); });
    armLatch(c.thrower);
    ASSERT_TRUE(fireSource(c.source, 2));
    ASSERT_TRUE(waitUntilBlocked(c.thrower));
    std::thread throwing([&] {
      std::this_thread::sleep_for(100ms);
      releaseLatch(c.thrower);
    });
    EXPECT_TRUE(returnsInTime([this] { stop(); })) << "the stop waited for the event whose node threw";
    throwing.join();
    EXPECT_EQ(log.count("ended its run with an exception: the node gave up"), 1u);
    setProbeHook(c.thrower, nullptr);
    if (HasFailure()) return;
  }
}

// The same inside a subcomposition, whose stock classes' steps run on their
// chain's short path: the looper's beat throws at every tick, and each tick's
// event still lets go of the beat's node, so the next tick runs it again.
TEST_F(EngineFlow, ANodeThatThrowsInsideASubcompositionLetsGoOfItsNode) {
  start();
  // Shared with the hook: a tick under way may still run it as the test ends.
  auto throws = std::make_shared<std::atomic<int>>(0);
  setProbeHook("Beat", [throws](ZemInteger) {
    ++*throws;
    throw std::runtime_error("the beat gave up");
  });
  setTicking(true);
  EXPECT_TRUE(waitUntil([&] { return throws->load() >= 3; })) << throws->load() << " beats ran";
  setTicking(false);
  EXPECT_TRUE(waitUntil([] { return zem::engine::liveEventCount() == 0; }))
      << zem::engine::liveEventCount() << " events never ended";
  setProbeHook("Beat", nullptr);
}

}  // namespace
