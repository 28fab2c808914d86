// The event filters and the select classes, run through the engine: which
// outputs get an event decides what runs downstream.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/composition/consistency_test.h"
#include "tests/node/logic_program.h"
#include "tests/support/heap_check.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/runtime_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/main_loop.h"

namespace {

using namespace std::chrono_literals;
using namespace zem::test::logic;

ZEM_COMPOSITION_CONSISTENCY_TEST(LogicTables, zem::test::logic::tables::LogicProgram)

std::string portValue(const char *port) {
  // The text belongs to the caller, so it is copied into a string and freed here. A null result
  // becomes "(null)", because building a std::string from a null pointer is undefined; the
  // comparison then fails with a readable value.
  char *text = zemGetPortValue(port, 1);
  std::string value = text ? text : "(null)";
  free(text);
  return value;
}

// The JSON texts of the values the probe received, in order.
std::vector<std::string> values(const std::string &probe) {
  std::vector<std::string> found;
  for (const ProbeRun &run : runs(probe)) found.push_back(run.json);
  return found;
}

// One firing of a source and which probes it reaches.
struct Step {
  std::function<void()> fire;
  std::vector<std::string> reached;  // probes that get an event
  std::string note;
};

// Each test gets a newly started composition and an empty record of runs, so counts and value
// lists begin at zero and the steps of one test share the state their earlier steps left in the
// nodes.
class LogicEvents : public zem::test::RuntimeTest {
 protected:
  void SetUp() override {
    // Clearing comes before the start: a node that fires on start may reach its probe as soon as
    // the composition runs, and clearing afterwards could drop that run.
    clearRuns();
    start();
  }

  // Fires each step, waits for the group's witness, and checks which of the
  // group's probes the step reached.
  void run(const std::string &witness, const std::vector<std::string> &probes, const std::vector<Step> &steps) {
    // The baseline is read once and raised by one for each step, so every step has to reach the
    // witness exactly once. A step that reached it twice would let the next wait return too early.
    size_t witnessed = runs(witness).size();
    for (const Step &step : steps) {
      std::vector<size_t> before;
      for (const std::string &probe : probes) before.push_back(runs(probe).size());
      step.fire();
      // A filter that holds an event back leaves nothing to wait for at its own probe, so the
      // witness marks the end of the step. On a timeout this ASSERT returns from run() only; the
      // calling test goes on to its own checks.
      ASSERT_TRUE(waitForRuns(witness, ++witnessed)) << step.note;
      std::vector<std::string> reached;
      // The names are gathered in the order of probes, and vectors compare in order, so a step has
      // to list its probes in that same order. A probe that ran twice in a step is still listed
      // once.
      for (size_t i = 0; i < probes.size(); ++i)
        if (runs(probes[i]).size() > before[i]) reached.push_back(probes[i]);
      EXPECT_EQ(reached, step.reached) << step.note;
    }
  }

};

// The second FBoth step shows that the reset is applied before the event: the first one left the
// filter spent, yet the next passes too. Refresh neither consults nor re-arms that state, so the
// last FEvent is held back.
TEST_F(LogicEvents, AllowFirstPassesOneEventUntilReset) {
  run("WFirst", {"PFirst"},
      {
          {[] { fire("FEvent", 0); }, {"PFirst"}, "the first event passes"},
          {[] { fire("FEvent", 0); }, {}, "later events do not"},
          {[] { fire("FReset", 0); }, {}, "a reset runs the node and passes nothing"},
          {[] { fire("FEvent", 0); }, {"PFirst"}, "the reset re-armed it"},
          {[] { fire("FBoth", 0); }, {"PFirst"}, "an event with a reset in one execution passes"},
          {[] { fire("FBoth", 0); }, {"PFirst"}, "and again"},
          {[] { fire("FRefresh", 0); }, {"PFirst"}, "refresh passes through whatever the state"},
          {[] { fire("FEvent", 0); }, {}, "refresh left it spent"},
      });
}

TEST_F(LogicEvents, ChangeFiltersPassTheFirstValueAndThenOnlyChanges) {
  run("WChanges", {"PChanged", "PChanges"},
      {
          {[] { fire("CValue", 0); }, {"PChanged", "PChanges"}, "a first 0, the integer default, is a change"},
          {[] { fire("CValue", 0); }, {}, "the same value again"},
          {[] { fire("CValue", 5); }, {"PChanged", "PChanges"}, "a new value"},
          {[] { fire("CValue", 5); }, {}, "the same again"},
          {[] { fire("CRefresh", 0); }, {"PChanged", "PChanges"}, "refresh passes through"},
          {[] { fire("CValue", 0); }, {"PChanged", "PChanges"}, "back to 0"},
      });
  // Six steps give four values: the repeated 0 and the repeated 5 are dropped, and the second "5"
  // here comes from the refresh, not from a change.
  EXPECT_EQ(values("PChanges"), std::vector<std::string>({"0", "5", "5", "0"}));
}

TEST_F(LogicEvents, FireOnStartFiresOncePerInstanceAcrossPauses) {
  // No step fires this probe; starting the composition is enough. The first run has to be in
  // before the pauses, so that a later one could only be a second firing.
  ASSERT_TRUE(waitForRuns("PStarted", 1));
  for (int i = 0; i < 2; ++i) {
    runtime_->pauseComposition();
    zem::test::runBesideMainLoop([&] { runtime_->unpauseComposition(); });
  }
  // A second firing would be an error, and no witness marks its absence, so the test allows a
  // fixed time for a late one. Too short a wait could miss an error but not report a false one.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runs("PStarted").size(), 1u);
}

TEST_F(LogicEvents, InputSelectorPassesTheChosenOptionsEvent) {
  // falseOption 1, trueOption 2, which false at first.
  run("WSelectIn", {"PSelectIn"},
      {
          {[] { fire("SITrue", 7); }, {}, "an event at the other option only"},
          {[] { fireBoolean("SIWhich", 1); }, {"PSelectIn"}, "an event at which"},
          {[] { fire("SIFalse", 9); }, {}, "the other option again"},
          {[] { fire("SITrue", 8); }, {"PSelectIn"}, "the chosen option"},
          {[] { fire("SIRefresh", 0); }, {"PSelectIn"}, "refresh"},
          {[] { fireBoolean("SIWhich", 0); }, {"PSelectIn"}, "back to false"},
      });
  // The 7 arrived while the other option was chosen and was held without an event until which
  // turned true. The 9 waited in the same way for the return to false. The second "8" is the
  // refresh.
  EXPECT_EQ(values("PSelectIn"), std::vector<std::string>({"7", "8", "8", "9"}));
}

TEST_F(LogicEvents, OutputSelectorsSendInToTheChosenSide) {
  const ZemPoint2d a = {1, 2}, b = {3, 4};
  // which false at first.
  run("WSelectOut", {"PSOFalse", "PSOTrue", "PSEFalse", "PSETrue"},
      {
          {[&] { firePoint("SOIn", a); }, {"PSOFalse", "PSEFalse"}, "in goes to the false side"},
          {[] { fireBoolean("SOWhich", 1); }, {"PSOTrue", "PSETrue"}, "which alone sends the current in"},
          {[&] { firePoint("SOIn", b); }, {"PSOTrue", "PSETrue"}, "in goes to the true side"},
          {[] { fire("SORefresh", 0); }, {"PSOFalse", "PSOTrue", "PSEFalse", "PSETrue"}, "refresh reaches both"},
          {[] { fireBoolean("SOWhich", 0); }, {"PSOFalse", "PSEFalse"}, "back to false"},
      });
  // The side not chosen keeps its earlier value, which refresh sends again.
  EXPECT_EQ(values("PSOFalse"), std::vector<std::string>({R"({"x":1,"y":2})", R"({"x":1,"y":2})", R"({"x":3,"y":4})"}));
  // The first value is a, still held at in when which turned true; then come b and the refresh of
  // b. The false side gets b only in the last step, when which returns to false.
  EXPECT_EQ(values("PSOTrue"), std::vector<std::string>({R"({"x":1,"y":2})", R"({"x":3,"y":4})", R"({"x":3,"y":4})"}));
}

TEST_F(LogicEvents, LatestSelectorTakesOption2OnlyWhenItAloneHadAnEvent) {
  // option1 1 and option2 2 at first; LBoth gives option1 v and option2 -v.
  run("WLatest", {"PLatest"},
      {
          {[] { fire("LRefresh", 0); }, {"PLatest"}, "refresh alone: option1"},
          {[] { fire("L2", 7); }, {"PLatest"}, "option2 alone"},
          {[] { fire("L1", 5); }, {"PLatest"}, "option1 alone"},
          {[] { fire("LBoth", 9); }, {"PLatest"}, "both: option1 wins"},
          {[] { fire("L2", 4); }, {"PLatest"}, "option2 alone again"},
      });
  // LBoth with 9 sets option1 to 9 and option2 to -9, and the 9 goes through.
  EXPECT_EQ(values("PLatest"), std::vector<std::string>({"1", "7", "5", "9", "4"}));
  // The last step's 4 has replaced the -9 that LBoth stored at this port.
  EXPECT_EQ(portValue("Latest__option2"), "4");
}

TEST_F(LogicEvents, RunLeavesNoValueBehind) {
  // The composition that SetUp started is stopped before the heap check begins, so the check
  // covers one whole start and stop of its own.
  stop();
  zem::test::HeapCheck heap;
  start();
  fire("CValue", 3);
  firePoint("SOIn", {1, 1});
  // Both waits come before the stop, so the integer and the point have travelled through their
  // nodes by the time the composition is torn down.
  ASSERT_TRUE(waitForRuns("WChanges", 1));
  ASSERT_TRUE(waitForRuns("WSelectOut", 1));
  // Port values live as long as the composition runs, so the count is read only after this stop.
  stop();
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
