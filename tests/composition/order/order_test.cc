// The order the engine promises its events, through what a program sees:
// - the events of one port run in the order fired, whichever threads fire
//   them, a loop's next item fired from inside its event among them;
// - the events the nodes of one chain fire through different ports run in
//   the order fired;
// - a node is let go only after its transmit, on the top level's steps and
//   on a subcomposition's usual steps alike;
// - the events a node fires through two ports take turns: the later can't
//   take the nodes it shares with the earlier first.
// They read only what a program sees (its probes, its port values, which
// event holds a node), so they hold whichever way the engine schedules work.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "composition/engine/engine.h"
#include "composition/engine/resolve.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/runtime_state.h"
#include "tests/composition/consistency_test.h"
#include "tests/composition/order/program.h"
#include "tests/support/held_node.h"
#include "tests/support/runtime_test.h"
#include "tests/support/wait.h"

extern "C" {
void Top__testOrder__Fork__start(ZemInteger value);
void Top__testOrder__Fork__end(ZemInteger value);
}

namespace zem::test::order {
namespace {

using namespace std::chrono_literals;
using List = std::vector<ZemInteger>;

ZEM_COMPOSITION_CONSISTENCY_TEST(OrderTables, OrderProgram)

class Order : public RuntimeTest {
 protected:
  void SetUp() override {
    clearTestClassLogs();
    start();
  }
  void TearDown() override {
    // An event held in a release by a test that failed goes on.
    letGoOfHeldRelease();
    RuntimeTest::TearDown();
  }
};

List values(const std::string &probe) {
  List found;
  for (const Observation &observation : observations(probe)) found.push_back(observation.value);
  return found;
}

bool settled() {
  return waitUntil([] { return zem::engine::liveEventCount() == 0; });
}

int nodeIndex(const char *instance, const char *node) {
  zem::engine::InstanceRecord *record = zem::engine::findRecord(instance);
  return record ? zem::engine::recordComposition(record).findNode(node) : -1;
}

// The event that holds the node, 0 for none.
uint64_t claimer(const char *instance, const char *node) {
  int index = nodeIndex(instance, node);
  return index < 0 ? 0 : instanceNode(instance, static_cast<uint32_t>(index))->claimingEventId.load();
}

// The port's serial queue, on which its events run.
zem::dispatch::Queue *triggerQueue(const std::string &port) {
  zem::engine::InstanceRecord *record = zem::engine::findRecord("Top");
  if (!record) return nullptr;
  const zem::engine::ResolvedComposition &composition = zem::engine::recordComposition(record);
  for (uint32_t n = 0; n < composition.nodes.size(); ++n)
    for (uint32_t p = 0; p < composition.nodes[n].ports.size(); ++p)
      if (composition.nodes[n].ports[p].identifier == port)
        return instanceNode("Top", n)->portContexts[p]->triggerQueue;
  return nullptr;
}

std::string portValue(const char *port) {
  char *text = zemGetPortValue(port, 1);
  std::string value = text ? text : "(null)";
  free(text);
  return value;
}

// Serial's events, fired under one lock, each with the next ticket as its
// value: the order fired is the order of the tickets, whichever thread fired.
class Tickets {
 public:
  void fire(bool loopItem = false) {
    std::lock_guard lock(mutex_);
    ZemInteger ticket = ++last_;
    if (loopItem) loopItems_.insert(ticket);
    EXPECT_TRUE(fireSource("Serial", ticket));
  }
  bool isLoopItem(ZemInteger ticket) {
    std::lock_guard lock(mutex_);
    return loopItems_.count(ticket) != 0;
  }
  ZemInteger last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  ZemInteger last_ = 0;
  std::set<ZemInteger> loopItems_;
};

// PSerial's event fires Serial's next item from inside, as a loop asks for
// its next item; at every other item another thread then fires Serial too,
// before the event ends. The item was fired first and must run first (so at
// the items between, nothing of the port is left waiting behind the item).
// Beside that, in the rows: work waiting on Serial's queue when the item is
// done (as the port's next event would), and threads firing at Serial all
// the while.
TEST_F(Order, EventsOfAPortRunInTheOrderFiredWhicheverThreadFiresThem) {
  struct Case {
    const char *what;
    bool queuedWork;
    int firingThreads;
  } cases[] = {
      {"a loop, and fires from another thread", false, 0},
      {"the same with work waiting on the port's queue", true, 0},
      {"the same with threads firing at the port all the while", false, 3},
  };
  const int kItems = 100, kFiredByEachThread = 300;
  zem::dispatch::Queue *queue = triggerQueue("Serial__value");
  ASSERT_NE(queue, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clearTestClassLogs();
    Tickets tickets;
    std::atomic<int> itemsLeft{kItems};
    setProbeHook("PSerial", [&](ZemInteger ticket) {
      if (!tickets.isLoopItem(ticket)) return;
      const int left = --itemsLeft;
      if (left < 0) return;
      tickets.fire(true);
      if (left % 2) return;
      std::thread([&] { tickets.fire(); }).join();
      if (c.queuedWork) zem::dispatch::async(queue, [] {});
    });
    std::vector<std::thread> firing;
    for (int t = 0; t < c.firingThreads; ++t)
      firing.emplace_back([&] {
        for (int i = 0; i < kFiredByEachThread; ++i) tickets.fire();
      });
    tickets.fire(true);
    for (std::thread &thread : firing) thread.join();
    const size_t fired = size_t(1 + kItems + kItems / 2 + c.firingThreads * kFiredByEachThread);
    ASSERT_TRUE(waitForObservations("PSerial", fired)) << observations("PSerial").size() << " of " << fired << " ran";
    ASSERT_TRUE(settled());
    EXPECT_EQ(tickets.last(), ZemInteger(fired));
    List seen = values("PSerial");
    EXPECT_EQ(seen.size(), fired);
    for (size_t i = 0; i < seen.size(); ++i)
      if (seen[i] != ZemInteger(i + 1)) {
        ADD_FAILURE() << "ran " << seen[i] << " where " << i + 1 << " ("
                      << (tickets.isLoopItem(ZemInteger(i + 1)) ? "a loop item" : "fired from outside")
                      << "), fired before it, was due";
        break;
      }
    setProbeHook("PSerial", {});
  }
}

// Go's chain runs First and then Second; each fires a port of its own (X,
// then Y), and the events of both need Shared: it must see X's event first.
// One Go event at a time: an event of X or Y still on its way from the
// round before would rightly go first in its port, behind its own.
TEST_F(Order, EventsTheNodesOfOneChainFireThroughTwoPortsRunInTheOrderFired) {
  setProbeHook("First", [](ZemInteger value) { fireSource("X", 10 * value + 1); });
  setProbeHook("Second", [](ZemInteger value) { fireSource("Y", 10 * value + 2); });
  const ZemInteger kRounds = 20;
  List expected;
  for (ZemInteger value = 1; value <= kRounds; ++value) {
    ASSERT_TRUE(fireSource("Go", value));
    ASSERT_TRUE(waitForObservations("Shared", size_t(2 * value)));
    ASSERT_TRUE(settled());
    expected.insert(expected.end(), {10 * value + 1, 10 * value + 2});
  }
  EXPECT_EQ(values("Shared"), expected) << "Y's event, fired second, ran first";
}

// Make's event holds on in the middle of Make's transmit (the blob it
// carries to Read lets go of the one it replaces there, whose release is
// held): Make is still the event's. On the top level's full path and on a
// subcomposition's usual step, which runs on a short path of its own.
TEST_F(Order, ANodeIsLetGoOnlyAfterItsTransmitOnEveryPath) {
  struct Case {
    const char *path, *source, *instance, *seen;
    ZemInteger first;
  } cases[] = {
      {"a step of the top level", "BlobSource", "Top", "Read__seen", 100},
      {"a usual step inside a subcomposition", "BlobsSource", "Top__Blobs", "Blobs__Seen", 200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(fireSource(c.source, c.first));
    ASSERT_TRUE(settled());
    holdReleaseOfBlob(c.first);
    ASSERT_TRUE(fireSource(c.source, c.first + 1));
    ASSERT_TRUE(releaseIsHeld()) << "the blob carried over was never let go";
    EXPECT_NE(claimer(c.instance, "Make"), 0u) << "Make was let go before its transmit";
    letGoOfHeldRelease();
    ASSERT_TRUE(settled());
    EXPECT_EQ(portValue(c.seen), std::to_string(c.first + 1));
  }
}

// Fork fires its start, whose event needs Keeper (which the test holds) and
// then Fork and Ends, and then its end, which needs Fork and Ends: the end
// waits its turn behind the start instead of taking Ends first.
TEST_F(Order, EventsANodeFiresThroughTwoPortsTakeTurns) {
  int keeper = nodeIndex("Top", "Keeper");
  ASSERT_GE(keeper, 0);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    clearTestClassLogs();
    HeldNode held("Top", static_cast<uint32_t>(keeper), testOrder__compositionWaitForNode);
    Top__testOrder__Fork__start(2 * round);
    Top__testOrder__Fork__end(2 * round + 1);
    // A kept turn leaves nothing to wait for; an end that doesn't wait runs
    // well within this.
    EXPECT_FALSE(waitForObservations("Ends", 1, 300ms)) << "the end ran while the start waited for Keeper";
    held.release();
    ASSERT_TRUE(waitForObservations("Ends", 2));
    EXPECT_EQ(values("Ends"), (List{2 * round, 2 * round + 1}));
    ASSERT_TRUE(settled());
  }
}

}  // namespace
}  // namespace zem::test::order
