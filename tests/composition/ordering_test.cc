// The engine's ordering rules on the test program, each with a test of its
// own so that the guard doesn't rest on the application's tables:
// - a node is let go only after it has transmitted: an event that takes it
//   next can't change its outputs, or their events, while the earlier event
//   still sends them;
// - the events a node fires through several trigger ports take turns: a
//   later one doesn't take the nodes it shares with an earlier one first.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "composition/engine/engine.h"
#include "composition/engine/resolve.h"
#include "framework/app.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "tests/composition/test_program.h"
#include "tests/support/in_process_runtime.h"
#include "tests/support/runtime_test.h"
#include "tests/support/main_loop.h"
#include "tests/support/queue_latch.h"

extern "C" {
void Top__testTop__Build__buildItem(ZemInteger value);
void Top__testTop__Build__builtList(ZemList_ZemInteger value);
}

// Reports of sent outputs can be held up: the event that sends the named
// port waits inside its report, in the middle of its transmit, until let go.
// (The test executable's references to the report go through here; see
// CMakeLists.txt.)
namespace {
std::mutex reportMutex;
std::condition_variable reportChanged;
std::string holdAtPort;
bool heldAtPort = false, letGoOfReport = false;
}  // namespace

extern "C" {
// The engine makes its reports only for a listener: here every event makes
// them, so that the held report stops each one in its transmit.
bool __wrap_zemHasFlowTelemetryListener(ZemCompositionState *) { return true; }
void __real_zemSendOutputPortsUpdated(ZemCompositionState *state, const char *portIdentifier, bool sentData,
                                      const char *dataSummary);
void __wrap_zemSendOutputPortsUpdated(ZemCompositionState *state, const char *portIdentifier, bool sentData,
                                      const char *dataSummary) {
  {
    std::unique_lock lock(reportMutex);
    if (!holdAtPort.empty() && holdAtPort == portIdentifier) {
      holdAtPort.clear();
      heldAtPort = true;
      reportChanged.notify_all();
      reportChanged.wait(lock, [] { return letGoOfReport; });
    }
  }
  __real_zemSendOutputPortsUpdated(state, portIdentifier, sentData, dataSummary);
}
}

namespace {

using namespace zem::test;
using zem::engine::findRecord;
using zem::engine::recordComposition;
using zem::engine::recordNodeContext;

class EngineOrder : public RuntimeTest {
 protected:
  void SetUp() override {
    clearTestClassLogs();
    start();
  }

  void TearDown() override {
    {
      // An event held up in its report by a test that failed goes on.
      std::lock_guard lock(reportMutex);
      holdAtPort.clear();
      letGoOfReport = true;
      reportChanged.notify_all();
    }
    stop();
  }
};

std::vector<ZemInteger> values(const std::string &probe) {
  std::vector<ZemInteger> found;
  for (const Observation &observation : observations(probe)) found.push_back(observation.value);
  return found;
}

void holdReportOf(const std::string &port) {
  std::lock_guard lock(reportMutex);
  holdAtPort = port;
  heldAtPort = letGoOfReport = false;
}
bool reportIsHeld() {
  std::unique_lock lock(reportMutex);
  return reportChanged.wait_for(lock, std::chrono::seconds(10), [] { return heldAtPort; });
}
void letGoOfHeldReport() {
  std::lock_guard lock(reportMutex);
  letGoOfReport = true;
  reportChanged.notify_all();
}

uint64_t claimer(const char *node) {
  zem::engine::InstanceRecord *record = findRecord("Top");
  int index = recordComposition(record).findNode(node);
  return index < 0 ? 0 : recordNodeContext(record, static_cast<uint32_t>(index))->claimingEventId.load();
}

// GateSource's event stored in its trigger port and sent along its cable,
// then Gate run and its output sent to PGate: each node is still held by
// the event while it sends, so that no other event can run it and change
// what is being sent, or its event, in between.
TEST_F(EngineOrder, ANodeIsLetGoOnlyAfterItHasTransmitted) {
  zemSetInputPortValue("Gate__open", "true");
  struct Case {
    const char *port, *node;
  } cases[] = {
      {"GateSource__value", "GateSource"},  // the trigger worker's transmit
      {"Gate__out", "Gate"},                // a chain step's transmit
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.port);
    size_t seen = observations("PGate").size();
    holdReportOf(c.port);
    ASSERT_TRUE(fireSource("GateSource", static_cast<ZemInteger>(seen + 4)));
    ASSERT_TRUE(reportIsHeld());
    EXPECT_NE(claimer(c.node), 0u) << c.node << " was let go before it transmitted";
    letGoOfHeldReport();
    ASSERT_TRUE(waitForObservations("PGate", seen + 1));
    EXPECT_EQ(values("PGate").back(), static_cast<ZemInteger>(seen + 4));
  }
}

using zem::test::QueueLatch;

zem::dispatch::Queue *triggerQueue(const char *portIdentifier) {
  zem::engine::InstanceRecord *record = findRecord("Top");
  const zem::engine::ResolvedComposition &composition = recordComposition(record);
  for (uint32_t n = 0; n < composition.nodes.size(); ++n)
    for (uint32_t p = 0; p < composition.nodes[n].ports.size(); ++p)
      if (composition.nodes[n].ports[p].identifier == portIdentifier)
        return recordNodeContext(record, n)->portContexts[p]->triggerQueue;
  return nullptr;
}

// Build asks for an item (its event through PItem and back into Build) and
// then fires a list (through PBuilt); both events hold Build. The first is
// held back on its port's queue: the second waits for it, behind no queue of
// its own, while an unrelated event (DoubleSource to PDouble) runs through.
TEST_F(EngineOrder, EventsANodeFiresThroughSeveralPortsTakeTurns) {
  zem::dispatch::Queue *itemQueue = triggerQueue("Build__buildItem");
  ASSERT_NE(itemQueue, nullptr);
  QueueLatch latch(itemQueue);
  Top__testTop__Build__buildItem(1);
  ZemList_ZemInteger list = ZemList_ZemInteger_makeFromString("[5]");
  ZemList_ZemInteger_retain(list);
  Top__testTop__Build__builtList(list);
  ZemList_ZemInteger_release(list);
  // The list fired after the item; what the list's event could have done by
  // now, an event fired after it has done too.
  ASSERT_TRUE(fireSource("DoubleSource", 3));
  ASSERT_TRUE(waitForObservations("PDouble", 1));
  EXPECT_TRUE(observations("PBuilt").empty()) << "the list's event overtook the item's";
  latch.release();
  ASSERT_TRUE(waitForObservations("PItem", 1));
  ASSERT_TRUE(waitForObservations("PBuilt", 1));
  std::vector<std::string> order;
  for (const Observation &observation : observations())
    if (observation.name == "PItem" || observation.name == "PBuilt") order.push_back(observation.name);
  EXPECT_EQ(order, (std::vector<std::string>{"PItem", "PBuilt"}));
}

}  // namespace
