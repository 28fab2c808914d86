// Node and port contexts: what creation gives and what freeing frees.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "runtime/node_context.h"

namespace {

TEST(PortContext, EventOnlyDataAndTriggerPorts) {
  PortContext *eventOnly = zemCreatePortContext(nullptr, false, "");
  EXPECT_FALSE(zemGetPortContextEvent(eventOnly));
  EXPECT_EQ(zemGetPortContextData(eventOnly), nullptr);
  EXPECT_EQ(zemGetPortContextTriggerQueue(eventOnly), nullptr);
  EXPECT_EQ(zemGetPortContextTriggerSemaphore(eventOnly), nullptr);
  zemFreePortContext(eventOnly);

  void *cell = calloc(1, sizeof(int64_t));
  PortContext *trigger = zemCreatePortContext(cell, true, "org.zem.test.composition.Node__fired");
  EXPECT_EQ(zemGetPortContextData(trigger), cell);
  EXPECT_NE(zemGetPortContextTriggerQueue(trigger), nullptr);
  ASSERT_NE(zemGetPortContextTriggerSemaphore(trigger), nullptr);
  EXPECT_EQ(zemGetPortContextTriggerFunction(trigger), nullptr);
  // The semaphore starts at 1: one take succeeds at once, the next doesn't.
  EXPECT_EQ(zem::dispatch::semaphoreWait(zemGetPortContextTriggerSemaphore(trigger), zem::dispatch::kTimeNow), 0);
  EXPECT_NE(zem::dispatch::semaphoreWait(zemGetPortContextTriggerSemaphore(trigger), zem::dispatch::kTimeNow), 0);
  zem::dispatch::semaphoreSignal(zemGetPortContextTriggerSemaphore(trigger));
  zemSetPortContextEvent(trigger, true);
  EXPECT_TRUE(zemGetPortContextEvent(trigger));
  zemFreePortContext(trigger);  // frees the cell too
}

TEST(PortContext, DataKeptElsewhereSurvivesFreeing) {
  auto *cell = static_cast<int64_t *>(calloc(1, sizeof(int64_t)));
  *cell = 42;
  PortContext *old = zemCreatePortContext(cell, false, "");
  zemRetainPortContextData(old);
  zemFreePortContext(old);
  PortContext *successor = zemCreatePortContext(calloc(1, sizeof(int64_t)), false, "");
  free(zemGetPortContextData(successor));
  zemSetPortContextData(successor, cell);
  EXPECT_EQ(*static_cast<int64_t *>(zemGetPortContextData(successor)), 42);
  zemFreePortContext(successor);
}

// A plain context has no instance cell, group or output events and frees
// cleanly; a composition context has them. A node's semaphore admits one
// claiming event at a time, and resetting the events clears every port's
// flag.
TEST(NodeContext, PlainAndCompositionContexts) {
  namespace dispatch = zem::dispatch;
  NodeContext *plain = zemCreateNodeContext(false, false, 0);
  EXPECT_EQ(zemGetNodeContextInstanceData(plain), nullptr);
  EXPECT_EQ(zemGetNodeContextExecutingGroup(plain), nullptr);
  EXPECT_EQ(plain->outputEvents, nullptr);
  EXPECT_EQ(zemGetNodeContextClaimingEventId(plain), 0u);  // no event holds it
  dispatch::Semaphore *claim = zemGetNodeContextSemaphore(plain);
  EXPECT_EQ(dispatch::semaphoreWait(claim, dispatch::kTimeNow), 0);
  EXPECT_NE(dispatch::semaphoreWait(claim, dispatch::kTimeNow), 0);
  dispatch::semaphoreSignal(claim);
  zemResetNodeContextEvents(plain);  // no port contexts: nothing to do
  zemFreeNodeContext(plain);

  NodeContext *composition = zemCreateNodeContext(true, true, 2);
  ASSERT_NE(zemGetNodeContextInstanceData(composition), nullptr);
  EXPECT_EQ(*zemGetNodeContextInstanceData(composition), nullptr);
  EXPECT_FALSE(zemGetNodeContextOutputEvent(composition, 0));
  EXPECT_FALSE(zemGetNodeContextOutputEvent(composition, 1));
  // The group holds back whoever waits for the subcomposition's event.
  dispatch::Group *executing = zemGetNodeContextExecutingGroup(composition);
  ASSERT_NE(executing, nullptr);
  dispatch::groupEnter(executing);
  EXPECT_NE(dispatch::groupWait(executing, dispatch::kTimeNow), 0);
  dispatch::groupLeave(executing);
  EXPECT_EQ(dispatch::groupWait(executing, dispatch::kTimeNow), 0);
  zemSetNodeContextInstanceData(composition, static_cast<void **>(calloc(1, sizeof(void *))));  // frees the old cell

  auto **ports = static_cast<PortContext **>(calloc(2, sizeof(PortContext *)));
  ports[0] = zemCreatePortContext(nullptr, false, "");
  ports[1] = zemCreatePortContext(calloc(1, sizeof(double)), false, "");
  zemSetNodeContextPortContexts(composition, ports, 2);
  zemSetPortContextEvent(zemGetNodeContextPortContext(composition, 0), true);
  zemSetPortContextEvent(zemGetNodeContextPortContext(composition, 1), true);
  zemResetNodeContextEvents(composition);
  EXPECT_FALSE(zemGetPortContextEvent(zemGetNodeContextPortContext(composition, 0)));
  EXPECT_FALSE(zemGetPortContextEvent(zemGetNodeContextPortContext(composition, 1)));
  zemFreeNodeContext(composition);
}

// A port's event flag goes with it into the node context that takes it, side
// by side with its neighbours' (what the engine reads and clears by index),
// and a port the node context lets go of keeps its flag as it was, on its own.
TEST(NodeContext, EventFlagsFollowTheirPorts) {
  NodeContext *node = zemCreateNodeContext(false, false, 0);
  auto **first = static_cast<PortContext **>(calloc(3, sizeof(PortContext *)));
  for (int i = 0; i < 3; ++i) first[i] = zemCreatePortContext(nullptr, false, "");
  zemSetPortContextEvent(first[1], true);  // before the node context takes it
  zemSetNodeContextPortContexts(node, first, 3);
  ASSERT_NE(node->eventFlags, nullptr);
  EXPECT_FALSE(node->eventFlags[0]);
  EXPECT_TRUE(node->eventFlags[1]);
  zemSetPortContextEvent(first[2], true);
  EXPECT_TRUE(node->eventFlags[2]);
  node->eventFlags[0] = true;
  EXPECT_TRUE(zemGetPortContextEvent(first[0]));
  for (uint64_t i = 3; i < kEventFlagWord; ++i) EXPECT_FALSE(node->eventFlags[i]) << "padding " << i;

  PortContext *kept = first[2];
  auto **second = static_cast<PortContext **>(calloc(1, sizeof(PortContext *)));
  second[0] = kept;
  PortContext *former0 = first[0], *former1 = first[1];
  zemSetNodeContextPortContexts(node, second, 1);
  free(first);
  EXPECT_TRUE(node->eventFlags[0]);  // `kept`'s flag came along
  zemResetNodeContextEvents(node);
  EXPECT_FALSE(zemGetPortContextEvent(kept));
  EXPECT_TRUE(zemGetPortContextEvent(former0));
  EXPECT_TRUE(zemGetPortContextEvent(former1));
  zemSetPortContextEvent(former0, false);
  EXPECT_TRUE(zemGetPortContextEvent(former1));
  zemFreePortContext(former0);
  zemFreePortContext(former1);
  zemFreeNodeContext(node);
}

// However many ports a node has, in the node context's own flags or in a
// block of their own, each port's flag is its byte by index, and moving
// from one to the other (a node context given more or fewer ports) keeps
// each flag with its port and clears the padding.
TEST(NodeContext, EventFlagsOfAnyCountFollowTheirPorts) {
  NodeContext *node = zemCreateNodeContext(false, false, 0);
  std::vector<PortContext *> ports;
  for (int i = 0; i < 40; ++i) ports.push_back(zemCreatePortContext(nullptr, false, ""));
  zemSetPortContextEvent(ports[1], true);
  zemSetPortContextEvent(ports[4], true);
  PortContext **before = nullptr;
  for (uint64_t count : {uint64_t(3), kInlineEventFlags, kInlineEventFlags + 1, uint64_t(40), uint64_t(5)}) {
    auto **held = static_cast<PortContext **>(calloc(count, sizeof(PortContext *)));
    std::copy_n(ports.begin(), count, held);
    zemSetNodeContextPortContexts(node, held, count);
    free(before);
    before = held;
    for (uint64_t i = 0; i < count; ++i) {
      EXPECT_EQ(node->eventFlags[i], i == 1 || i == 4) << count << " ports, port " << i;
      EXPECT_EQ(&node->eventFlags[i], held[i]->eventFlag);
    }
    for (uint64_t i = count; i % kEventFlagWord; ++i) EXPECT_FALSE(node->eventFlags[i]) << "padding " << i;
  }
  for (size_t i = node->portContextCount; i < ports.size(); ++i) zemFreePortContext(ports[i]);
  zemFreeNodeContext(node);
}

}  // namespace
