// The data, list-getting, list-building and list-processing classes run by
// the engine on the test program, where the events they give or withhold
// matter: which outputs get events, what the build and process loops fire
// and when, and what a trigger start does to a loop under way.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/heap.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/composition/consistency_test.h"
#include "tests/node/node_program.h"
#include "tests/support/heap_check.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/runtime_test.h"
#include "tests/support/main_loop.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace zem::test;

ZEM_COMPOSITION_CONSISTENCY_TEST(NodeProgramTables, zem::test::tables::NodeProgram)

std::string portValue(const char *port) {
  char *text = zemGetPortValue(port, 1);
  std::string value = text ? text : "(null)";
  free(text);
  return value;
}

// Reading a port waits for its node to be free, so once the port shows the
// value the event that stored it has let go of the node.
bool waitForPort(const char *port, const std::string &value) {
  return waitUntil([&] { return portValue(port) == value; });
}

std::vector<std::string> jsonOf(const std::string &probe) {
  std::vector<std::string> found;
  for (const Observation &observation : observations(probe)) found.push_back(observation.json);
  return found;
}

ZemList_ZemInteger integers(std::initializer_list<ZemInteger> items) {
  ZemList_ZemInteger list = ZemListCreate_ZemInteger();
  for (ZemInteger item : items) ZemListAppendValue_ZemInteger(list, item);
  ZemList_ZemInteger_retain(list);
  return list;
}

ZemList_ZemText texts(std::initializer_list<const char *> items) {
  ZemList_ZemText list = ZemListCreate_ZemText();
  for (const char *item : items) ZemListAppendValue_ZemText(list, ZemText_make(item));
  ZemList_ZemText_retain(list);
  return list;
}

// The count of references a value has, read without changing it.
int referencesTo(const void *value) {
  int count = ZemRetain(value) - 1;
  ZemRelease(value);
  return count;
}

// Every test runs the program from start to stop and leaves no value behind.
class NodeEngine : public RuntimeTest {
 protected:
  void SetUp() override {
    heap_.emplace();
    clearObservations();
    setAnswering(true);
    start();
  }

  void TearDown() override {
    stop();
    EXPECT_EQ(heap_->leaked(), 0);
  }

  // Stops the composition's triggers and starts them again.
  void restartTriggers() {
    runBesideMainLoop([&] { runtime_->pauseComposition(); });
    runBesideMainLoop([&] { runtime_->unpauseComposition(); });
  }

  std::optional<HeapCheck> heap_;
};

TEST_F(NodeEngine, HoldOutputsOnlyOnRefreshAndHoldsFromTheFirstNewValue) {
  // Each step fires one source; `seen` is what PHeld has seen after it.
  struct Step {
    void (*fire)(ZemInteger);
    ZemInteger value;
    std::vector<std::string> seen;
  };
  const Step steps[] = {
      {Top__nodeTop__HoldRefresh__value, 0, {"7"}},                   // only refresh: the initial value
      {Top__nodeTop__HoldInitial__value, 8, {"7"}},                   // blocked: runs, no output event
      {Top__nodeTop__HoldRefresh__value, 0, {"7", "8"}},              // still waiting: the new initial value
      {Top__nodeTop__HoldNew__value, 5, {"7", "8"}},                  // holding from now on, still no event
      {Top__nodeTop__HoldRefresh__value, 0, {"7", "8", "5"}},         // the held value
      {Top__nodeTop__HoldInitial__value, 9, {"7", "8", "5"}},         // a new initial value while holding
      {Top__nodeTop__HoldRefresh__value, 0, {"7", "8", "5", "5"}},    // initialValue no longer counts
      {Top__nodeTop__HoldBoth__value, 6, {"7", "8", "5", "5", "6"}},  // newValue and refresh together
  };
  int run = 0;
  for (const Step &step : steps) {
    SCOPED_TRACE(run++);
    step.fire(step.value);
    if (step.fire == Top__nodeTop__HoldInitial__value) {
      ASSERT_TRUE(waitForPort("Hold__initialValue", std::to_string(step.value)));
    } else if (step.fire == Top__nodeTop__HoldNew__value) {
      ASSERT_TRUE(waitForPort("Hold__newValue", std::to_string(step.value)));
    } else {
      ASSERT_TRUE(waitForObservations("PHeld", step.seen.size()));
    }
    EXPECT_EQ(jsonOf("PHeld"), step.seen);
  }
  for (const Observation &observation : observations("PHeld")) EXPECT_TRUE(observation.valueEvent);
}

TEST_F(NodeEngine, ListHoldPassesTheVeryHandleAndNullStaysNull) {
  ZemList_ZemInteger list = integers({1, 2});
  // Two sources, two queues: the refresh waits until the list is in.
  Top__nodeTop__ListNew__value(list);
  ASSERT_TRUE(waitForPort("ListHold__newValue", "[1,2]"));
  Top__nodeTop__ListRefresh__value(0);
  ASSERT_TRUE(waitForObservations("PListHeld", 1));
  Top__nodeTop__ListNew__value(nullptr);
  ASSERT_TRUE(waitForPort("ListHold__newValue", "[]"));
  Top__nodeTop__ListRefresh__value(0);
  ASSERT_TRUE(waitForObservations("PListHeld", 2));
  std::vector<Observation> seen = observations("PListHeld");
  EXPECT_EQ(seen[0].handle, list);
  EXPECT_EQ(seen[0].json, "[1,2]");
  EXPECT_EQ(seen[1].handle, nullptr);
  ZemList_ZemInteger_release(list);
}

TEST_F(NodeEngine, GetMultipleWithoutPositionsKeepsItsListYetGivesItAnEvent) {
  ZemList_ZemInteger positions = integers({3, 1, 3});
  Top__nodeTop__Positions__value(positions);
  ASSERT_TRUE(waitForObservations("PItems", 1));
  const void *items = observations("PItems")[0].handle;
  int references = referencesTo(items);

  Top__nodeTop__Positions__value(nullptr);
  ASSERT_TRUE(waitForObservations("PItems", 2));
  Observation kept = observations("PItems")[1];
  EXPECT_TRUE(kept.valueEvent);
  EXPECT_EQ(kept.handle, items);
  EXPECT_EQ(kept.json, "[30,10,30]");
  EXPECT_EQ(referencesTo(items), references);

  ZemList_ZemInteger none = integers({});
  Top__nodeTop__Positions__value(none);
  ASSERT_TRUE(waitForObservations("PItems", 3));
  EXPECT_EQ(observations("PItems")[2].json, "[]");
  EXPECT_NE(observations("PItems")[2].handle, items);
  ZemList_ZemInteger_release(positions);
  ZemList_ZemInteger_release(none);
}

TEST_F(NodeEngine, BuildAsksForEachItemInTurnAndFiresTheList) {
  Top__nodeTop__BuildFire__value(3);
  ASSERT_TRUE(waitForObservations("PBuilt", 1));
  EXPECT_EQ(jsonOf("Answer"), std::vector<std::string>({"1", "2", "3"}));
  EXPECT_EQ(jsonOf("PBuilt"), std::vector<std::string>({"[10,20,30]"}));

  // A count below 1 gives an empty list at once and asks for nothing.
  Top__nodeTop__BuildFire__value(0);
  Top__nodeTop__BuildFire__value(-4);
  ASSERT_TRUE(waitForObservations("PBuilt", 3));
  EXPECT_EQ(jsonOf("PBuilt"), std::vector<std::string>({"[10,20,30]", "[]", "[]"}));
  EXPECT_EQ(observations("Answer").size(), 3u);

  Top__nodeTop__RealFire__value(2);
  ASSERT_TRUE(waitForObservations("PRealBuilt", 1));
  EXPECT_EQ(jsonOf("PRealBuilt"), std::vector<std::string>({"[2.5,5]"}));
}

// An unanswered loop ignores later fires until a trigger start drops it; a
// stray answer while idle is ignored; the next fire starts from item 1.
TEST_F(NodeEngine, BuildLoopLeftUnansweredWaitsForTheNextTriggerStart) {
  setAnswering(false);
  Top__nodeTop__BuildFire__value(3);
  ASSERT_TRUE(waitForObservations("Answer", 1));
  Top__nodeTop__BuildFire__value(5);
  ASSERT_TRUE(waitForPort("Build__fire", "5"));
  restartTriggers();
  Top__nodeTop__Stray__value(99);
  ASSERT_TRUE(waitForPort("Build__builtItem", "99"));
  EXPECT_EQ(jsonOf("Answer"), std::vector<std::string>({"1"}));
  EXPECT_TRUE(observations("PBuilt").empty());

  setAnswering(true);
  Top__nodeTop__BuildFire__value(2);
  ASSERT_TRUE(waitForObservations("PBuilt", 1));
  EXPECT_EQ(jsonOf("Answer"), std::vector<std::string>({"1", "1", "2"}));
  EXPECT_EQ(jsonOf("PBuilt"), std::vector<std::string>({"[10,20]"}));
}

TEST_F(NodeEngine, ProcessHandsOutEachItemAndFiresTheProcessedList) {
  ZemList_ZemText two = texts({"a", "b"}), empty = texts({});
  Top__nodeTop__ProcessFire__value(two);
  ASSERT_TRUE(waitForObservations("PProcessed", 1));
  EXPECT_EQ(jsonOf("Decorate"), std::vector<std::string>({R"("a")", R"("b")"}));
  EXPECT_EQ(jsonOf("PProcessed"), std::vector<std::string>({R"j(["(a)","(b)"])j"}));

  // Nothing to hand out: an empty list at once.
  Top__nodeTop__ProcessFire__value(empty);
  Top__nodeTop__ProcessFire__value(nullptr);
  ASSERT_TRUE(waitForObservations("PProcessed", 3));
  EXPECT_EQ(jsonOf("PProcessed"), std::vector<std::string>({R"j(["(a)","(b)"])j", "[]", "[]"}));
  EXPECT_EQ(observations("Decorate").size(), 2u);
  ZemList_ZemText_release(two);
  ZemList_ZemText_release(empty);
}

// The fixture's heap check sees what finalisation drops.
TEST_F(NodeEngine, LoopsUnderWayAtTheStopLeaveNothingBehind) {
  setAnswering(false);
  Top__nodeTop__BuildFire__value(4);
  Top__nodeTop__RealFire__value(4);
  ZemList_ZemText list = texts({"x", "y"});
  Top__nodeTop__ProcessFire__value(list);
  ZemList_ZemText_release(list);
  ASSERT_TRUE(waitForObservations("Answer", 2));
  ASSERT_TRUE(waitForObservations("Decorate", 1));
  EXPECT_TRUE(observations("PBuilt").empty());
  EXPECT_TRUE(observations("PProcessed").empty());
}

}  // namespace
