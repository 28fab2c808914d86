#pragma once
// A node of a composition instance claimed by the test, as an event would
// claim it, through the composition's exported wait-for-node function: the
// events that need it wait until the test lets go.

#include <gtest/gtest.h>

#include <cstdint>

#include "composition/engine/engine.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/node_context.h"
#include "runtime/runtime_state.h"
#include "tests/support/wait.h"

namespace zem::test {

using WaitForNode = bool (*)(ZemCompositionState *, uint64_t, uint64_t, bool);

inline NodeContext *instanceNode(const char *instance, uint32_t index) {
  zem::engine::InstanceRecord *record = zem::engine::findRecord(instance);
  return record ? zem::engine::recordNodeContext(record, index) : nullptr;
}

class HeldNode {
 public:
  HeldNode(const char *instance, uint32_t index, WaitForNode wait) : instance_(instance), index_(index) {
    ZemCompositionState state{zemRuntimeState, instance};
    const uint64_t eventId = zemGetNextEventId(&state);
    // Taken as soon as it is free, but a node that an event never lets go
    // fails the test with its name instead of hanging it.
    held_ = waitUntil([&] { return wait(&state, index, eventId, false); });
    EXPECT_TRUE(held_) << "node " << index << " of " << instance << " stayed held by an event for a minute";
  }
  ~HeldNode() { release(); }
  HeldNode(const HeldNode &) = delete;
  HeldNode &operator=(const HeldNode &) = delete;
  void release() {
    if (!held_) return;
    held_ = false;
    NodeContext *node = instanceNode(instance_, index_);
    ASSERT_NE(node, nullptr) << instance_ << " is gone while the test holds its node " << index_;
    node->claimingEventId.store(0);
    zem::dispatch::semaphoreSignal(node->semaphore);
  }

 private:
  const char *instance_;
  uint32_t index_;
  bool held_ = false;
};

}  // namespace zem::test
