// The engine running the test program inside a real runtime, in process:
// set-up, the event flow (chains, joins, claims, builds, drops, pauses),
// subcompositions, port values and the lifecycle.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "composition/engine/engine.h"
#include "framework/app.h"
#include "framework/flow_idle.h"
#include "framework/heap.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/node_registry.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/composition/consistency_test.h"
#include "tests/composition/test_program.h"
#include "tests/support/heap_check.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/runtime_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/main_loop.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace zem::test;
using zem::engine::findRecord;
using zem::engine::InstanceRecord;
using zem::engine::recordComposition;
using zem::engine::recordNodeContext;
using List = std::vector<ZemInteger>;

// Node indices of the top-level composition.
enum TopNode : uint32_t {
  kSourceNode = 0, kP1 = 1, kP2 = 2, kP3 = 3, kP4 = 5, kSubA = 13, kPDrop = 27, kListSource = 28, kPList = 29, kEmpty = 30
};
// Of test.counter.
enum CounterNode : uint32_t { kCounterBuild = 0, kCounterOutputs = 3, kCounterEntry = 4 };

std::vector<ZemInteger> values(const std::string &probe) {
  std::vector<ZemInteger> found;
  for (const Observation &observation : observations(probe)) found.push_back(observation.value);
  return found;
}

std::vector<List> lists(const std::string &probe) {
  std::vector<List> found;
  for (const Observation &observation : observations(probe)) found.push_back(observation.list);
  return found;
}

std::string portValue(const char *port, int kind = 1) {
  char *text = zemGetPortValue(port, kind);
  std::string value = text ? text : "(null)";
  free(text);
  return value;
}

// Without waiting for the port's node unless asked to.
std::string innerPortValue(const char *instance, const char *port, bool isThreadSafe = true) {
  ZemCompositionState state{zemRuntimeState, instance};
  char *text = test_counter__compositionGetPortValue(&state, port, 1, isThreadSafe);
  std::string value = text ? text : "(null)";
  free(text);
  return value;
}

NodeContext *node(const char *instance, uint32_t index) { return recordNodeContext(findRecord(instance), index); }

class Engine : public RuntimeTest {
 protected:
  void SetUp() override {
    clearTestClassLogs();
  }

  void start(bool paused = false) { RuntimeTest::start({.paused = paused}); }

  // Waits until the events fired so far, and every one those made, have run
  // to their end and been let go of (discarded ones too), but for `held`
  // events that the test holds at a latch.
  static void settle(size_t held = 0) {
    EXPECT_TRUE(waitUntil([&] { return zem::engine::liveEventCount() <= held; }))
        << zem::engine::liveEventCount() << " events still running";
  }
};

TEST_F(Engine, SetUpBuildsContextsValuesAndTriggerFunctions) {
  start();
  expectTriggerFunctionsInstalled<zem::test::tables::TestProgram>();

  // Initial values, and type defaults for ports without one.
  EXPECT_EQ(portValue("Hold__initialValue"), "7");
  EXPECT_EQ(portValue("Hold__newValue"), "0");
  EXPECT_EQ(portValue("SubB__Count"), "3");
  EXPECT_EQ(portValue("P1__name"), "\"P1\"");
  // Init-time makers hand their lists on without an event and without
  // running the receiving node.
  EXPECT_EQ(portValue("PJoin__value"), "[0,0,0]");
  EXPECT_EQ(portValue("PList__value"), "[]");
  EXPECT_FALSE(*node("Top", 7)->portContexts[1]->eventFlag);
  EXPECT_TRUE(observations().empty());
  // Two instances of one subcomposition keep their own values; instance
  // init stored the parent's inputs into the inner graph.
  EXPECT_EQ(innerPortValue("Top__SubA", "Entry__value"), "0");
  EXPECT_EQ(innerPortValue("Top__SubB", "Entry__value"), "3");
  EXPECT_EQ(innerPortValue("Top__Outer__Inner", "Entry__value"), "0");
  // Event-only ports hold no data.
  EXPECT_EQ(portValue("Source__refresh"), "(null)");
  EXPECT_EQ(node("Top", kSourceNode)->portContexts[0]->data, nullptr);
}

TEST_F(Engine, JoinChainRunsOnceAfterItsLastUpstreamChain) {
  start();
  armLatch("P3");
  ASSERT_TRUE(fireSource("Source", 5));
  ASSERT_TRUE(waitUntilBlocked("P3"));
  ASSERT_TRUE(waitForObservations("P1", 1));
  ASSERT_TRUE(waitForObservations("P2", 1));
  // The event lives on in P3's chain: P1's and P2's chains have ended once
  // they let go of their nodes, and a join scheduled too soon would be
  // scheduled right then.
  ASSERT_TRUE(waitUntil([] { return node("Top", kP1)->claimingEventId.load() == 0 && node("Top", kP2)->claimingEventId.load() == 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(observations("PJoin").empty()) << "the join ran before its last upstream chain";
  releaseLatch("P3");
  ASSERT_TRUE(waitForObservations("PJoin", 1));
  settle();
  EXPECT_EQ(lists("PJoin"), std::vector<List>({{5, 5, 5}}));
  // The hold blocked the event on its way to P4: P4 was claimed, never run,
  // and released; the hold took the value all the same.
  EXPECT_TRUE(observations("P4").empty());
  EXPECT_EQ(node("Top", kP4)->claimingEventId.load(), 0u);
  ZemCompositionState top{zemRuntimeState, "Top"};
  EXPECT_TRUE(testTop__compositionWaitForNode(&top, kP4, 999999, false));
  node("Top", kP4)->claimingEventId = 0;
  zem::dispatch::semaphoreSignal(node("Top", kP4)->semaphore);
  EXPECT_EQ(portValue("Hold__heldValue"), "5");
  for (const Observation &observation : observations("P1")) {
    EXPECT_TRUE(observation.valueEvent);
    EXPECT_EQ(observation.composition, "Top");
  }
}

TEST_F(Engine, ClaimsPassForTheSameEventAndWaitForAnother) {
  start();
  ZemCompositionState top{zemRuntimeState, "Top"};
  ASSERT_TRUE(testTop__compositionWaitForNode(&top, kP1, 1000001, true));
  EXPECT_TRUE(testTop__compositionWaitForNode(&top, kP1, 1000001, false)) << "the holder passes at once";
  EXPECT_FALSE(testTop__compositionWaitForNode(&top, kP1, 1000002, false)) << "another event fails at once";
  std::atomic<bool> claimed{false};
  std::thread other([&] {
    testTop__compositionWaitForNode(&top, kP1, 1000002, true);
    claimed = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(claimed);
  NodeContext *p1 = node("Top", kP1);
  p1->claimingEventId = 0;
  zem::dispatch::semaphoreSignal(p1->semaphore);
  other.join();
  EXPECT_EQ(p1->claimingEventId.load(), 1000002u);
  p1->claimingEventId = 0;
  zem::dispatch::semaphoreSignal(p1->semaphore);
}

TEST_F(Engine, BuildLoopAsksForEachItemAfterTheRelease) {
  start();
  ASSERT_TRUE(fireSource("BuildSource", 4));
  ASSERT_TRUE(waitForObservations("PBuilt", 1));
  // Each item is asked for from inside the node's own event and arrives as
  // an event of its own once the asking event has let go of the node.
  EXPECT_EQ(values("PItem"), std::vector<ZemInteger>({1, 2, 3, 4}));
  EXPECT_EQ(lists("PBuilt"), std::vector<List>({{1, 2, 3, 4}}));

  // A count below 1 gives the empty list at once.
  ASSERT_TRUE(fireSource("BuildSource", 0));
  ASSERT_TRUE(waitForObservations("PBuilt", 2));
  EXPECT_EQ(lists("PBuilt").back(), List{});
  EXPECT_EQ(values("PItem").size(), 4u);
}

TEST_F(Engine, SubcompositionsRunTheirGraphsAndHandTheirListsOn) {
  start();
  ASSERT_TRUE(fireSource("CountSource", 3));
  ASSERT_TRUE(waitForObservations("PListA", 1));
  ASSERT_TRUE(waitForObservations("PListB", 1));
  ASSERT_TRUE(waitForObservations("PListOuter", 1));
  EXPECT_EQ(lists("PListA"), std::vector<List>({{1, 2, 3}}));
  EXPECT_EQ(lists("PListB"), std::vector<List>({{1, 2, 3}}));
  EXPECT_EQ(lists("PListOuter"), std::vector<List>({{1, 2, 3}}));
  // Inner nodes run under their instance's state, three instances apart.
  std::vector<std::string> entered;
  for (const Observation &observation : observations("Entry")) entered.push_back(observation.composition);
  std::sort(entered.begin(), entered.end());
  EXPECT_EQ(entered, std::vector<std::string>({"Top__Outer__Inner", "Top__SubA", "Top__SubB"}));
  EXPECT_EQ(observations("Item").size(), 9u);
}

// A parent port left without its trigger function drops what the instance
// publishes through it, with one error however often it publishes.
TEST_F(Engine, PublishedOutputWithoutATriggerFunctionIsLoggedOnce) {
  start();
  LogCapture log;
  PortContext *listA = node("Top", kSubA)->portContexts[2];  // SubA__List
  void *function = listA->triggerFunction;
  ASSERT_NE(function, nullptr);
  listA->triggerFunction = nullptr;
  // One count at a time: a count that comes while the last list is still
  // being built may take its place.
  for (size_t fired = 1; fired <= 2; ++fired) {
    ASSERT_TRUE(fireSource("CountSource", 2));
    ASSERT_TRUE(waitForObservations("PListB", fired));
    settle();
  }
  listA->triggerFunction = function;
  EXPECT_TRUE(observations("PListA").empty());
  // Once in the process's life: a repeated run of this test sees none.
  static bool loggedBefore = false;
  EXPECT_EQ(log.count("Top__SubA has no trigger function for its published output List."), loggedBefore ? 0u : 1u);
  loggedBefore = true;
}

TEST_F(Engine, EnteringEventReusesTheParentsEventAndEndsWithoutAnOutput) {
  start();
  armLatch("Entry");
  ASSERT_TRUE(fireSource("CountSource", 2));
  ASSERT_TRUE(waitUntilBlocked("Entry"));
  // The entering event holds the instance's inner nodes under the parent's
  // event.
  std::string instance = blockedComposition("Entry");
  ASSERT_TRUE(instance == "Top__SubA" || instance == "Top__SubB" || instance == "Top__Outer__Inner") << instance;
  NodeContext *parent = instance == "Top__Outer__Inner" ? node("Top__Outer", 1)
                                                        : node("Top", instance == "Top__SubA" ? 13 : 14);
  uint64_t parentEvent = parent->claimingEventId.load();
  EXPECT_NE(parentEvent, 0u);
  for (uint32_t inner : {kCounterBuild, kCounterOutputs, kCounterEntry})
    EXPECT_EQ(node(instance.c_str(), inner)->claimingEventId.load(), parentEvent) << instance << " node " << inner;
  armLatch("Item");
  releaseLatch("Entry");

  // The list comes later: the entering event ends when PublishedOutputs has
  // run without an event, and the parent lets go of its node meanwhile.
  ASSERT_TRUE(waitUntilBlocked("Item"));
  std::string looping = blockedComposition("Item");
  NodeContext *looper = looping == "Top__Outer__Inner" ? node("Top__Outer", 1)
                                                       : node("Top", looping == "Top__SubA" ? 13 : 14);
  EXPECT_TRUE(waitUntil([&] { return looper->claimingEventId.load() == 0; }))
      << looping << " still held by event " << looper->claimingEventId.load();
  releaseLatch("Item");
  ASSERT_TRUE(waitForObservations("PListA", 1));
  ASSERT_TRUE(waitForObservations("PListOuter", 1));
}

TEST_F(Engine, StatelessSubcompositionWritesItsOutputInTheParentsEvent) {
  start();
  ASSERT_TRUE(fireSource("DoubleSource", 21));
  ASSERT_TRUE(waitForObservations("PDouble", 1));
  EXPECT_EQ(values("PDouble"), std::vector<ZemInteger>({42}));
  EXPECT_EQ(portValue("Doubler__Y"), "42");
}

TEST_F(Engine, TriggerWithoutCablesStoresItsValueAndReleasesItsNode) {
  start();
  ASSERT_TRUE(fireSource("Lonely", 3));
  EXPECT_TRUE(waitUntil([] { return portValue("Lonely__value") == "3"; })) << portValue("Lonely__value");
  // Its threads went back: a second event runs as well.
  ASSERT_TRUE(fireSource("Lonely", 4));
  EXPECT_TRUE(waitUntil([] { return portValue("Lonely__value") == "4"; })) << portValue("Lonely__value");
}

// Fired by a thread that runs no event, an event with no chains whose node,
// queue and threads are free is over before the call returns: nothing wakes
// a pool thread for it. Fired from several threads at once, beside events
// that fill the thread budget, some must go the long way: every one still
// ends, each thread's last value is the one seen after it, and the port
// takes events as before.
TEST_F(Engine, AnEventWithoutChainsFiredFromOutsideRunsOnTheFiringThread) {
  start();
  settle();
  for (ZemInteger value : {5, 6, 7}) {
    ASSERT_TRUE(fireSource("Lonely", value));
    EXPECT_EQ(portValue("Lonely__value"), std::to_string(value)) << "the event did not run on the firing thread";
  }
  // The same from inside a queue's work that a thread of another library
  // runs itself, as a sound device's thread runs its mixer's queue.
  std::thread([] {
    zem::dispatch::Queue *mixer = zem::dispatch::queueCreate("test.mixer");
    zem::dispatch::sync(mixer, [] {
      ASSERT_TRUE(fireSource("Lonely", 8));
      EXPECT_EQ(portValue("Lonely__value"), "8") << "the event did not run on the firing thread";
    });
    zem::dispatch::release(mixer);
  }).join();

  constexpr int kThreads = 4, kEvents = 2000;
  std::vector<std::thread> firing;
  for (int t = 0; t < kThreads; ++t)
    firing.emplace_back([t] {
      for (ZemInteger i = 0; i < kEvents; ++i) {
        fireSource("Lonely", 1000000 * (t + 1) + i);
        if (i % 100 == 0) fireSource("Source", i);
      }
    });
  for (std::thread &thread : firing) thread.join();
  settle();
  const std::string last = portValue("Lonely__value");
  bool isALastValue = false;
  for (int t = 0; t < kThreads; ++t) isALastValue |= last == std::to_string(1000000 * (t + 1) + kEvents - 1);
  EXPECT_TRUE(isALastValue) << "the port ended with " << last << ", no thread's last event";
  ASSERT_TRUE(fireSource("Lonely", 8));
  EXPECT_EQ(portValue("Lonely__value"), "8");
}

TEST_F(Engine, TheLastEventLetGoReportsTheFlowIdle) {
  start();
  settle();
  std::atomic<int> reports{0};
  std::atomic<size_t> liveAtReport{999};
  auto listener = std::make_shared<zem::flow::IdleListener>([&] {
    liveAtReport = zem::engine::liveEventCount();
    reports.fetch_add(1);
  });
  zem::flow::whenIdle(listener);
  ASSERT_TRUE(fireSource("Lonely", 3));
  ASSERT_TRUE(waitUntil([&] { return reports.load() != 0; })) << "no idle report";
  EXPECT_EQ(reports.load(), 1);
  EXPECT_EQ(liveAtReport.load(), 0u) << "reported while events still ran";
  EXPECT_EQ(portValue("Lonely__value"), "3");
}

// A listener added inside an event hears the report once that event's whole
// flow is done, whichever thread lets go of the last event: events of
// another port, fired from another thread while the flow runs (its last
// chain, PJoin, is slow), end on other threads before it. Never before
// PJoin ran, and never not at all.
TEST_F(Engine, TheIdleReportFollowsTheLastEventWhicheverThreadEndsIt) {
  start();
  settle();
  std::atomic<int> reports{0}, armed{0};
  std::atomic<size_t> joinsAtReport{0};
  auto listener = std::make_shared<zem::flow::IdleListener>([&] {
    joinsAtReport = observations("PJoin").size();
    reports.fetch_add(1);
  });
  setProbeHook("P1", [&](ZemInteger) {
    zem::flow::whenIdle(listener);
    armed.fetch_add(1);
  });
  setProbeDelay("PJoin", 2ms);
  constexpr int kFlows = 100;
  int lost = 0, early = 0;
  for (int flow = 1; flow <= kFlows; ++flow) {
    std::thread beside([&] {
      waitUntil([&] { return armed.load() >= flow; }, 60s, {});
      for (ZemInteger i = 0; i < 8; ++i) fireSource("Lonely", i);
    });
    ASSERT_TRUE(fireSource("Source", flow));
    beside.join();
    if (!waitUntil([&] { return reports.load() >= flow; }, 60s, 100us)) {
      ++lost;
      break;
    }
    if (joinsAtReport.load() < static_cast<size_t>(flow)) ++early;
  }
  EXPECT_EQ(lost, 0) << "a flow's end was never reported";
  EXPECT_EQ(early, 0) << "reported before the flow's last chain ran";
}

TEST_F(Engine, DecidedOutputsGetTheirEventFromTheFlagUnlessRefreshed) {
  start();
  // The flag says no: the gate runs, its output gets no event.
  ASSERT_TRUE(fireSource("GateSource", 5));
  settle();
  EXPECT_TRUE(observations("PGate").empty());
  EXPECT_EQ(portValue("Gate__out"), "5");
  // The flag says yes.
  zemSetInputPortValue("Gate__open", "true");
  ASSERT_TRUE(fireSource("GateSource", 6));
  ASSERT_TRUE(waitForObservations("PGate", 1));
  // An event at "refresh" passes through whatever the flag says.
  zemSetInputPortValue("Gate__open", "false");
  ASSERT_TRUE(fireSource("GateRefresh", 0));
  ASSERT_TRUE(waitForObservations("PGate", 2));
  EXPECT_EQ(values("PGate"), std::vector<ZemInteger>({6, 6}));
}

TEST_F(Engine, DropTriggerGivesUpWhileItsLastEventHoldsItsNode) {
  start();
  armLatch("PDrop");
  ASSERT_TRUE(fireSource("DropSource", 1));
  ASSERT_TRUE(waitUntilBlocked("PDrop"));
  // The second event holds the drop port until its worker gets PDrop, which
  // the first still holds: a third firing meanwhile is dropped.
  ASSERT_TRUE(fireSource("DropSource", 2));
  ASSERT_TRUE(fireSource("DropSource", 3));
  releaseLatch("PDrop");
  ASSERT_TRUE(waitForObservations("PDrop", 2));
  settle();
  ASSERT_TRUE(fireSource("DropSource", 4));
  ASSERT_TRUE(waitForObservations("PDrop", 3));
  EXPECT_EQ(values("PDrop"), std::vector<ZemInteger>({1, 2, 4}));

  // An enqueue trigger keeps every firing.
  armLatch("P1");
  ASSERT_TRUE(fireSource("Source", 1));
  ASSERT_TRUE(waitUntilBlocked("P1"));
  ASSERT_TRUE(fireSource("Source", 2));
  ASSERT_TRUE(fireSource("Source", 3));
  releaseLatch("P1");
  ASSERT_TRUE(waitForObservations("P1", 3));
  EXPECT_EQ(values("P1"), std::vector<ZemInteger>({1, 2, 3}));
}

TEST_F(Engine, PauseDiscardsTheEventsStillQueued) {
  start();
  armLatch("P1");
  ASSERT_TRUE(fireSource("Source", 1));
  ASSERT_TRUE(waitUntilBlocked("P1"));
  // The second event's worker passes its pause test and waits for P1; the
  // third waits on the trigger's queue behind it.
  ASSERT_TRUE(fireSource("Source", 2));
  ASSERT_TRUE(fireSource("Source", 3));
  // The first event let go of its trigger's node before its chain reached
  // P1: whoever holds the node now is the second event's worker.
  ASSERT_TRUE(waitUntil([] { return node("Top", kSourceNode)->claimingEventId.load() != 0; }));
  std::thread pause([&] { runtime_->pauseComposition(); });
  ASSERT_TRUE(waitUntil([&] { return runtime_->isPaused(); }));
  releaseLatch("P1");
  pause.join();
  settle();
  EXPECT_EQ(values("P1"), std::vector<ZemInteger>({1, 2}));
  runBesideMainLoop([&] { runtime_->unpauseComposition(); });
  settle();
  EXPECT_EQ(values("P1"), std::vector<ZemInteger>({1, 2})) << "unpausing replayed a discarded event";
  ASSERT_TRUE(fireSource("Source", 4));
  ASSERT_TRUE(waitForObservations("P1", 3));
}

TEST_F(Engine, FireTriggerPortEventFiresTheStoredValueByName) {
  start();
  ASSERT_TRUE(fireSource("Source", 8));
  ASSERT_TRUE(waitForObservations("PJoin", 1));
  ::fireTriggerPortEvent("Source__value");
  ASSERT_TRUE(waitForObservations("PJoin", 2));
  EXPECT_EQ(values("P1"), std::vector<ZemInteger>({8, 8}));
  // Ports inside instances, non-trigger ports and unknown names do nothing.
  for (const char *port : {"PublishedInputs__fired", "Build__fire", "Nowhere__value", ""})
    ::fireTriggerPortEvent(port);
  settle();
  EXPECT_EQ(values("P1").size(), 2u);
  EXPECT_TRUE(observations("Entry").empty());
}

TEST_F(Engine, StoringAValueOverItselfKeepsItAlive) {
  start();
  ZemList_ZemInteger list = ZemListCreate_ZemInteger();
  ZemListAppendValue_ZemInteger(list, 1);
  ZemListAppendValue_ZemInteger(list, 2);
  ZemList_ZemInteger_retain(list);
  ASSERT_TRUE(fireListSource("ListSource", list));
  ASSERT_TRUE(waitForObservations("PList", 1));
  ZemList_ZemInteger_release(list);  // now the ports' alone
  // Fired again from the port that holds it: stored over itself at the
  // trigger port and at PList.
  ::fireTriggerPortEvent("ListSource__value");
  ASSERT_TRUE(waitForObservations("PList", 2));
  EXPECT_EQ(lists("PList"), std::vector<List>({{1, 2}, {1, 2}}));
  EXPECT_EQ(portValue("ListSource__value"), "[1,2]");
  EXPECT_EQ(portValue("PList__value"), "[1,2]");

  // A class that writes no output leaves its output's value in place; the
  // value keeps exactly the output's reference once the inputs let go of it.
  ZemCompositionState top{zemRuntimeState, "Top"};
  auto seen = *static_cast<ZemList_ZemInteger *>(zemGetDataForPort(&top, "PList__seen"));
  ASSERT_TRUE(fireListSource("ListSource", nullptr));
  ASSERT_TRUE(waitForObservations("PList", 3));
  EXPECT_TRUE(observations("PList").back().isNullList);
  settle();
  EXPECT_EQ(*static_cast<ZemList_ZemInteger *>(zemGetDataForPort(&top, "PList__seen")), seen);
  EXPECT_EQ(ZemRetain(seen), 2);
  ZemRelease(seen);
}

TEST_F(Engine, SettingPortsStoresValuesAndBringsNodesUpToDate) {
  start();
  LogCapture log;
  EXPECT_EQ(portValue("Hold__initialValue", 0), "7");
  zemSetInputPortValue("Hold__initialValue", "9");
  EXPECT_EQ(portValue("Hold__initialValue"), "9");
  EXPECT_EQ(portValue("Hold__initialValue", 2), "9");
  // Event-only and unknown ports: nothing, and the registry logs the miss.
  zemSetInputPortValue("Hold__refresh", "1");
  EXPECT_EQ(portValue("Nowhere__value"), "(null)");
  EXPECT_TRUE(log.contains("Couldn't find data for port Top:Nowhere__value"));

  // A maker runs again and hands on its new list, without an event.
  zemSetInputPortValue("Empty__list", "[4]");
  EXPECT_EQ(portValue("Empty__list"), "[]");
  EXPECT_EQ(portValue("PList__value"), "[]");
  EXPECT_FALSE(*node("Top", 29)->portContexts[1]->eventFlag);
  ASSERT_TRUE(fireSource("Source", 1));
  ASSERT_TRUE(waitForObservations("PJoin", 1));
  zemSetInputPortValue("Join__1", "4");
  EXPECT_EQ(portValue("PJoin__value"), "[4,1,1]");
  settle();
  EXPECT_EQ(observations("PJoin").size(), 1u);

  // A stateful class is handed its current inputs.
  zemSetInputPortValue("Source__name", R"("Renamed")");
  EXPECT_FALSE(fireSource("Source", 2));
  ASSERT_TRUE(fireSource("Renamed", 2));
  ASSERT_TRUE(waitForObservations("P1", 2));
  // A subcomposition stores its new inputs and runs nothing.
  zemSetInputPortValue("SubA__Count", "5");
  EXPECT_EQ(innerPortValue("Top__SubA", "Entry__value"), "5");
  settle();
  EXPECT_TRUE(observations("Entry").empty());
  // The only error is the unknown port's.
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_EQ(log.errors()[0], "Couldn't find data for port Top:Nowhere__value");
}

// Setting a maker's port holds the maker and claims the nodes its list feeds;
// a pause claims every node in ascending order. The maker Empty (30) feeds
// PList (29): taken in any other order than ascending, the two wait for each
// other for ever.
TEST_F(Engine, SettingAMakerClaimsInAscendingOrderBesideAPause) {
  start();
  ZemCompositionState top{zemRuntimeState, "Top"};
  NodeContext *pList = node("Top", kPList);
  NodeContext *listSource = node("Top", kListSource);
  ASSERT_TRUE(testTop__compositionWaitForNode(&top, kPList, 1000001, true));
  std::atomic<bool> paused{false}, set{false};
  std::thread pause([&] {
    runtime_->pauseComposition();
    paused = true;
  });
  // The pause holds every node below PList and waits for it.
  waitUntil([&] { return listSource->claimingEventId.load() != 0; });
  uint64_t pauseEvent = listSource->claimingEventId.load();
  ASSERT_NE(pauseEvent, 0u) << "the pause never took ListSource";
  std::thread setter([&] {
    zemSetInputPortValue("Empty__list", "[]");
    set = true;
  });
  std::this_thread::sleep_for(50ms);
  // PList goes to the pause, which then needs Empty.
  pList->claimingEventId = pauseEvent;
  bool deadlocked = !waitUntil([&] { return paused && set; });
  EXPECT_FALSE(deadlocked) << "the set and the pause wait for each other";
  // Lets a deadlocked pair go, so that the test can end.
  if (deadlocked) zem::dispatch::semaphoreSignal(pList->semaphore);
  pause.join();
  setter.join();
  EXPECT_EQ(portValue("PList__value"), "[]");
}

// A composition started paused has made no node instances yet: a port set
// from outside then only stores its value, which the instances take up when
// they are made.
TEST_F(Engine, SettingPortsBeforeTheInstancesAreMadeUpdatesNothing) {
  start(/*paused=*/true);
  zemSetInputPortValue("Source__name", R"("Renamed")");
  zemSetInputPortValue("SubA__Count", "4");
  EXPECT_EQ(portValue("Source__name"), R"("Renamed")");
  EXPECT_EQ(innerPortValue("Top__SubA", "Entry__value"), "4");
  EXPECT_TRUE(lifecycleLog().empty());
  runBesideMainLoop([&] { runtime_->unpauseComposition(); });
  ASSERT_TRUE(fireSource("Renamed", 1));
  ASSERT_TRUE(waitForObservations("P1", 1));
}

// A composition started paused has no instances yet: setting a port of a
// node with a trigger update stores the value and calls no class (its slot is
// empty); the instance starts from the stored value when the run goes on.
TEST_F(Engine, SettingAPortBeforeInstanceInitCallsNoTriggerUpdate) {
  start(true);
  zemSetInputPortValue("Source__name", R"("Early")");
  EXPECT_EQ(portValue("Source__name"), R"("Early")");
  for (const std::string &entry : lifecycleLog()) EXPECT_NE(entry.rfind("update", 0), 0u) << entry;
  runBesideMainLoop([&] { runtime_->unpauseComposition(); });
  ASSERT_TRUE(fireSource("Early", 1));
  ASSERT_TRUE(waitForObservations("P1", 1));
}

TEST_F(Engine, LifecycleCallsFollowTheStatefulOrder) {
  start();
  stop();
  std::vector<std::string> expected = {
      // Instance init in the stateful order; SubA's and SubB's inner nodes
      // in theirs, Outer's through its Inner.
      "init P1", "init P2", "init P3", "init P4", "init PJoin", "init PItem", "init PBuilt",
      "init Item", "init Entry", "init Item", "init Entry", "init Item", "init Entry",
      "init PListA", "init PListB", "init PListOuter", "init PDouble", "init PGate", "init PDrop", "init PList",
      "init LoopItem", "init Beat", "init PLoop",
      // Trigger start.
      "start Source", "start BuildSource", "start CountSource", "start DoubleSource", "start GateSource",
      "start GateRefresh", "start DropSource", "start ListSource", "start LoopSource", "start Lonely",
      // Trigger stop.
      "stop Source", "stop BuildSource", "stop CountSource", "stop DoubleSource", "stop GateSource",
      "stop GateRefresh", "stop DropSource", "stop ListSource", "stop LoopSource", "stop Lonely",
      // Fini in the same order as init.
      "fini source", "fini P1", "fini P2", "fini P3", "fini P4", "fini PJoin", "fini source", "fini PItem",
      "fini PBuilt", "fini source", "fini Item", "fini Entry", "fini Item", "fini Entry", "fini Item", "fini Entry",
      "fini PListA", "fini PListB", "fini PListOuter", "fini source", "fini PDouble", "fini source", "fini PGate",
      "fini source", "fini source", "fini PDrop", "fini source", "fini PList", "fini source", "fini LoopItem",
      "fini Beat", "fini PLoop", "fini source"};
  EXPECT_EQ(lifecycleLog(), expected);
  // The tear-down destroyed every instance, the nested one included.
  for (const char *instance : {"Top", "Top__SubA", "Top__Outer", "Top__Outer__Inner", "Top__Doubler"})
    EXPECT_EQ(findRecord(instance), nullptr) << instance;
}

// An event inside a subcomposition instance that passed its pause test just
// before a stop, and waits for a node that the instance's own trigger stop
// takes first, runs once that trigger stop lets go. The stop's last claim
// pass must wait for it too, or it runs while the instance is finalised.
TEST_F(Engine, StopWaitsForEveryEventInsideSubcompositions) {
  std::mt19937 random(20240611);
  for (int iteration = 0; iteration < 40; ++iteration) {
    clearTestClassLogs();
    start();
    setProbeDelay("LoopItem", 1ms);
    setProbeDelay("Beat", 2ms);
    setTicking(true);
    ASSERT_TRUE(fireSource("LoopSource", 1000000));
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 6000));
    stop();
    setTicking(false);
    ASSERT_EQ(probeRunsAfterFini(), 0u) << "iteration " << iteration;
  }
}

// An event inside a subcomposition instance whose worker passed its pause
// test before a stop, but got its nodes only after the stop's first claim
// pass, runs while the stop waits in its last pass, and may ask for the next
// item of a build loop then. That item's worker is discarded, the
// composition being paused, but it is still to run when the last pass ends:
// the trigger stop waits for it too, or it runs after the instances, the
// contexts and the runtime state are gone.
TEST_F(Engine, TriggerStopWaitsForWorkersFiredDuringItsLastPass) {
  start();
  InstanceRecord *loop = findRecord("Top__Loop");
  ASSERT_NE(loop, nullptr);
  const zem::engine::ResolvedTrigger &buildItem = recordComposition(loop).triggers[1];
  ASSERT_EQ(buildItem.portIdentifier, "Build__buildItem");
  zem::dispatch::Queue *itemQueue = recordNodeContext(loop, buildItem.node)->portContexts[buildItem.port]->triggerQueue;
  NodeContext *loopBuild = node("Top__Loop", kCounterBuild);
  NodeContext *topFirst = node("Top", kSourceNode);
  // Holds the item queue until let go. The flag outlives the test, for a
  // holder that looks at it after a failed assertion ended the test.
  auto blocking = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> &blockers = *blocking;
  auto blockItemQueue = [&] {
    blockers = true;
    zem::dispatch::async(itemQueue, [blocking] {
      while (blocking->load()) std::this_thread::sleep_for(1ms);
    });
  };
  // The claim the test wrote into the loop's node while it holds it, 0 once
  // the node has left its hands.
  uint64_t heldAs = 0;
  std::atomic<bool> paused{false};
  std::thread pause;
  // A failed assertion leaves nothing waiting on the test: the queue and the
  // latch go free, the node goes to whoever waits for it, and the pause can
  // end and be joined.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    blockers = false;
    releaseLatch("LoopItem");
    if (heldAs && loopBuild->claimingEventId.compare_exchange_strong(heldAs, 0))
      zem::dispatch::semaphoreSignal(loopBuild->semaphore);
    if (pause.joinable()) pause.join();
  }};

  // The first item's event is held at its probe; its next item waits on the
  // held queue, then for the loop's node, which the test takes meanwhile.
  armLatch("LoopItem");
  ASSERT_TRUE(fireSource("LoopSource", 5));
  ASSERT_TRUE(waitUntilBlocked("LoopItem"));
  blockItemQueue();
  releaseLatch("LoopItem");
  ASSERT_TRUE(waitForObservations("LoopItem", 1));
  ASSERT_TRUE(waitUntil([&] { return loopBuild->claimingEventId.load() == 0; }))
      << "the loop's node still held by event " << loopBuild->claimingEventId.load();
  ZemCompositionState loopState{zemRuntimeState, "Top__Loop"};
  ASSERT_TRUE(test_looper__compositionWaitForNode(&loopState, kCounterBuild, 1000001, true));
  heldAs = 1000001;
  armLatch("LoopItem");
  // Nothing else of the composition waits now: the next pool worker to wait
  // is the next item's, for the loop's node, past its pause test.
  const size_t blockedBefore = zem::dispatch::poolStatistics().blocked;
  blockers = false;
  ASSERT_TRUE(waitUntil([&] { return zem::dispatch::poolStatistics().blocked > blockedBefore; }))
      << "the next item's worker never waited for the loop's node";

  pause = std::thread([&] {
    runtime_->pauseComposition();
    paused = true;
  });
  ASSERT_TRUE(waitUntil([&] { return topFirst->claimingEventId.load() != 0; })) << "the pause never took Source";
  const uint64_t firstPass = topFirst->claimingEventId.load();
  // The loop's own trigger stop waits for the node the test holds, with the
  // newest event identifier: the node is handed to the newest one taken by
  // anyone but the test (each look takes one), until the stop has taken it
  // and let it go. The stop looks for its claim only now and then, so the
  // node stays handed to it rather than moving on with each look.
  ZemCompositionState top{zemRuntimeState, "Top"};
  uint64_t ownLook = 0;
  ASSERT_TRUE(waitUntil([&] {
    const uint64_t look = zemGetNextEventId(&top);
    const uint64_t newest = look == ownLook + 1 ? heldAs : look - 1;
    ownLook = look;
    if (!loopBuild->claimingEventId.compare_exchange_strong(heldAs, newest)) {
      heldAs = 0;
      return true;
    }
    heldAs = newest;
    return false;
  })) << "the loop's trigger stop never took its node";
  // The waiting item gets the node after that pass, and is held at its
  // probe while the stop's last pass waits for it.
  ASSERT_TRUE(waitUntilBlocked("LoopItem"));
  ASSERT_TRUE(waitUntil([&] {
    const uint64_t claim = topFirst->claimingEventId.load();
    return claim != 0 && claim != firstPass;
  })) << "the stop's last pass never took Source (held by " << topFirst->claimingEventId.load() << ")";
  blockItemQueue();
  releaseLatch("LoopItem");
  // Once the item has run, its next item's worker waits on the held queue.
  ASSERT_TRUE(waitForObservations("LoopItem", 2));
  EXPECT_FALSE(waitUntil([&] { return paused.load(); }, 500ms))
      << "the trigger stop returned while a worker it let be fired was still to run";
  blockers = false;
  pause.join();
}

// A paused composition stops without a trigger stop; an event fired while
// paused (from outside, by port identifier) is discarded by its worker, which
// the stop waits for before the contexts go.
TEST_F(Engine, StopAfterAPauseWaitsForDiscardedWorkers) {
  start();
  runtime_->pauseComposition();
  InstanceRecord *top = findRecord("Top");
  const zem::engine::ResolvedTrigger &source = recordComposition(top).triggers[0];
  ASSERT_EQ(source.portIdentifier, "Source__value");
  zem::dispatch::Queue *queue = recordNodeContext(top, source.node)->portContexts[source.port]->triggerQueue;
  std::atomic<bool> blocked{true}, stopped{false}, stoppedBeforeTheWorker{false};
  zem::dispatch::async(queue, [&] {
    while (blocked.load()) std::this_thread::sleep_for(1ms);
  });
  ::fireTriggerPortEvent("Source__value");
  std::thread worker([&] {
    std::this_thread::sleep_for(500ms);
    stoppedBeforeTheWorker = stopped.load();
    blocked = false;
  });
  runBesideMainLoop([&] {
    runtime_->stopCompositionAsOrderedByRunner(false, -1, false);
    stopped = true;
  });
  worker.join();
  EXPECT_FALSE(stoppedBeforeTheWorker) << "the stop returned while a worker was still to run";
}

// A trigger start of a subcomposition instance claims the instance's nodes
// before it stores its inputs into them, as a trigger update does.
TEST_F(Engine, SubcompositionTriggerStartClaimsBeforeItStores) {
  start();
  armLatch("Entry");
  ASSERT_TRUE(fireSource("CountSource", 2));
  ASSERT_TRUE(waitUntilBlocked("Entry"));
  std::string instance = blockedComposition("Entry");
  ASSERT_FALSE(instance.empty());
  ZemCompositionState child{zemRuntimeState, instance.c_str()};
  std::thread triggerStart([&] { test_counter__nodeInstanceTriggerStart(&child, nullptr, 9); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(innerPortValue(instance.c_str(), "Entry__value", false), "2")
      << "the input was stored while an event held its node";
  releaseLatch("Entry");
  triggerStart.join();
  EXPECT_EQ(innerPortValue(instance.c_str(), "Entry__value"), "9");
}

TEST_F(Engine, RunLeavesNoValueBehind) {
  HeapCheck heap;
  start();
  ASSERT_TRUE(fireSource("Source", 3));
  ASSERT_TRUE(fireSource("BuildSource", 3));
  ASSERT_TRUE(fireSource("CountSource", 2));
  ASSERT_TRUE(fireSource("DoubleSource", 2));
  ASSERT_TRUE(waitForObservations("PJoin", 1));
  ASSERT_TRUE(waitForObservations("PBuilt", 1));
  ASSERT_TRUE(waitForObservations("PListOuter", 1));
  ASSERT_TRUE(waitForObservations("PDouble", 1));
  stop();
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(EngineContexts, DestroyingASubcompositionTearsDownItsNestedInstances) {
  HeapCheck heap;
  ZemRuntimeState runtime;
  void *handle = dlopen(nullptr, RTLD_NOW);
  runtime.init(nullptr, nullptr, nullptr, false, 0, -1, true, "", handle);
  ZemCompositionState solo{&runtime, "Solo"};
  NodeContext *context = test_outer__compositionContextInit(&solo);
  ASSERT_NE(context, nullptr);
  EXPECT_NE(findRecord("Solo__Inner"), nullptr);
  test_outer__compositionContextFini(&solo);
  zemFreeNodeContext(context);
  EXPECT_EQ(findRecord("Solo"), nullptr);
  EXPECT_EQ(findRecord("Solo__Inner"), nullptr);
  dlclose(handle);
  EXPECT_EQ(heap.leaked(), 0);
}

// ---- Adapters settle what a call replaced -----------------------------------

// Heap values to hand a class, each with a count the test reads.
void *madeValue() {
  void *value = malloc(8);
  ZemRegister(value, free);
  return value;
}
int countOf(const void *value) {
  ZemRetain(value);
  return ZemRelease(value);
}

// A handle and a record wider than the three words compared inline: the
// record keeps one handle among bytes that are not one.
struct WideRecord {
  void *handle;
  uint64_t rest[4];
};
void replaceHandle(const void *now, const void *before) {
  ZemRetain(*static_cast<void *const *>(now));
  ZemRelease(*static_cast<void *const *>(before));
}
void replaceWide(const void *now, const void *before) {
  ZemRetain(static_cast<const WideRecord *>(now)->handle);
  ZemRelease(static_cast<const WideRecord *>(before)->handle);
}

// What the class below does on its call.
struct Call {
  void *handle = nullptr;      // written into the handle output when set
  void *wide = nullptr;        // into the wide record's handle when set
  void *instance = nullptr;    // into the instance-data slot when set
  int64_t plain = 0;           // into the plain output when not 0
  bool throws = false;         // after writing
};
Call call;

void settlingClass(void **slot, void **handle, WideRecord *wide, int64_t *plain, bool *event) {
  if (call.handle) *handle = call.handle;
  if (call.wide) wide->handle = call.wide;
  if (call.instance) *slot = call.instance;
  if (call.plain) *plain = call.plain;
  (void)event;  // left as the adapter hands it: cleared
  if (call.throws) throw std::runtime_error("the class gave up");
}
constexpr zem::engine::Adapter kSettling =
    zem::engine::adapter<&settlingClass, zem::engine::slot, zem::engine::out(1), zem::engine::out(2),
                         zem::engine::out(3), zem::engine::outEvent(4)>;

// Each output cell and the slot hold one reference of their own after the
// call, whatever the class did: a new value is retained and the one it
// replaced released once, a value written back over itself is left alone,
// a plain output has no replacer, and a class that throws after writing is
// settled all the same (the exception still reaches the caller).
TEST(Adapters, SettleWhatTheCallReplacedOnceEvenWhenItThrows) {
  HeapCheck heap;
  struct Case {
    const char *name;
    bool writes, sameBack, throws;
  } cases[] = {
      {"writes new values", true, false, false},
      {"writes new values and throws", true, false, true},
      {"writes the same values back", false, true, false},
      {"writes the same values back and throws", false, true, true},
      {"throws before writing", false, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The cells' values, each held by its cell and by the test.
    void *oldHandle = madeValue(), *oldWide = madeValue(), *oldInstance = madeValue();
    for (void *value : {oldHandle, oldWide, oldInstance}) ZemRetain(value), ZemRetain(value);
    void *handleCell = oldHandle, *slotCell = oldInstance;
    WideRecord wideCell{oldWide, {1, 2, 3, 4}};
    int64_t plainCell = 7;
    bool flags[5] = {false, false, false, false, true};
    PortContext ports[5] = {};
    ports[1].data = &handleCell;
    ports[2].data = &wideCell;
    ports[3].data = &plainCell;
    PortContext *portList[5] = {&ports[0], &ports[1], &ports[2], &ports[3], &ports[4]};
    const zem::engine::ReplaceFunction replacers[5] = {nullptr, &replaceHandle, &replaceWide, nullptr, nullptr};
    zem::engine::CallFrame frame{portList, &slotCell, flags, nullptr, flags, replacers};

    void *newHandle = c.writes ? madeValue() : nullptr, *newWide = c.writes ? madeValue() : nullptr;
    void *newInstance = c.writes ? madeValue() : nullptr;
    call = {};
    if (c.writes) call = {newHandle, newWide, newInstance, 9, c.throws};
    if (c.sameBack) call = {oldHandle, oldWide, oldInstance, 7, c.throws};
    call.throws = c.throws;
    if (c.throws)
      EXPECT_THROW(kSettling.invoke(frame), std::runtime_error);
    else
      kSettling.invoke(frame);
    EXPECT_FALSE(flags[4]) << "the output-event flag was left from before";

    if (c.writes) {
      EXPECT_EQ(plainCell, 9);
      for (void *value : {oldHandle, oldWide, oldInstance}) EXPECT_EQ(countOf(value), 1);
      for (void *value : {newHandle, newWide, newInstance}) EXPECT_EQ(countOf(value), 1);
      for (void *value : {newHandle, newWide, newInstance}) ZemRelease(value);
    } else {
      for (void *value : {oldHandle, oldWide, oldInstance}) EXPECT_EQ(countOf(value), 2);
      for (void *value : {oldHandle, oldWide, oldInstance}) ZemRelease(value);
    }
    for (void *value : {oldHandle, oldWide, oldInstance}) ZemRelease(value);
    EXPECT_EQ(heap.leaked(), 0);
  }
  call = {};
}

}  // namespace
