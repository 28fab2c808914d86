#pragma once
// Runtime records of node instances and their ports.
//
// A compiled composition creates one NodeContext per node instance and one
// PortContext per port while its context is set up, hands them to the node
// registry, and reads and writes them through these accessors on every event.
// They are plain heap records without reference counting; the composition's
// own code frees them.
//
// Memory: data cells, instance-data cells and port-context arrays handed to
// these functions are allocated with malloc/calloc; the contexts free them
// with free(). No accessor checks an index or a null context.

#include <atomic>
#include <cstdint>

#include "platform/dispatch/dispatch.h"

struct PortContext {
  // Whether the port received (input) or sent (output) an event in the
  // current pass: the port's byte among its node context's flags once a node
  // context holds it (eventFlags there), else ownEventFlag.
  bool *eventFlag;
  // The port's data cell (its type's size), or null for an event-only port.
  void *data;
  // Set when a live edit hands the data cell on to another port context, so
  // that freeing this one leaves the cell alone.
  bool isDataKeptElsewhere;
  // Trigger ports only: the serial queue the port's trigger worker runs on,
  // and the semaphore (count 1) that drop throttling tries.
  zem::dispatch::Queue *triggerQueue;
  zem::dispatch::Semaphore *triggerSemaphore;
  // Trigger ports only: the function that fires the port. Its signature
  // depends on the port's type, so it is kept untyped.
  void *triggerFunction;
  bool ownEventFlag;
};

// What a step reads and writes of its node (the ports, the instance-data
// cell, the event flags, the claim) lies in the first cache line, with the
// flags of a node of up to kInlineEventFlags ports in it too; the rest,
// which only compositions' contexts use, in the second.
struct alignas(64) NodeContext {
  PortContext **portContexts;  // owned, with the port contexts it holds
  uint64_t portContextCount;
  // Stateful nodes only: the cell that holds the node's instance-data pointer.
  void **instanceData;
  // The event flags of its ports, by port index, side by side: what a step
  // reads of its inputs, and clears after its transmit, without a pointer
  // per port. Zeros pad it to whole words (kEventFlagWord). inlineEventFlags
  // when they fit there, else owned.
  bool *eventFlags;
  // Held by the event that claims the node.
  zem::dispatch::Semaphore *semaphore;
  // The event that holds the node, 0 when none. Read by threads that do not
  // hold the semaphore.
  std::atomic<uint64_t> claimingEventId;
  bool inlineEventFlags[16];
  // Composition contexts only: the group that a subcomposition's node-event
  // function waits on, the event running inside the composition, and one
  // flag per published output port.
  zem::dispatch::Group *executingGroup;
  std::atomic<uint64_t> executingEventId;
  bool *outputEvents;
};

// A node context's event flags come in whole words of this many bytes.
inline constexpr uint64_t kEventFlagWord = 8;
inline constexpr uint64_t kInlineEventFlags = sizeof(NodeContext::inlineEventFlags);
static_assert(kInlineEventFlags % kEventFlagWord == 0);

extern "C" {

PortContext *zemCreatePortContext(void *data, bool isTrigger, const char *triggerQueueLabel);
void zemFreePortContext(PortContext *portContext);
void zemSetPortContextEvent(PortContext *portContext, bool event);
// The context now points to `data`; the former cell is neither freed nor
// released.
void zemSetPortContextData(PortContext *portContext, void *data);
void zemSetPortContextTriggerFunction(PortContext *portContext, void *triggerFunction);
// Marks the data cell as kept elsewhere: freeing the context leaves it alone.
void zemRetainPortContextData(PortContext *portContext);
bool zemGetPortContextEvent(PortContext *portContext);
void *zemGetPortContextData(PortContext *portContext);
zem::dispatch::Queue *zemGetPortContextTriggerQueue(PortContext *portContext);
zem::dispatch::Semaphore *zemGetPortContextTriggerSemaphore(PortContext *portContext);
void *zemGetPortContextTriggerFunction(PortContext *portContext);

NodeContext *zemCreateNodeContext(bool hasInstanceData, bool isComposition, uint64_t outputEventCount);
void zemFreeNodeContext(NodeContext *nodeContext);
// The node context takes ownership of the array and the port contexts in it;
// their event flags move into the node context's, as they are. The port
// contexts it held before, and their array, are the caller's again, each
// with a flag of its own.
void zemSetNodeContextPortContexts(NodeContext *nodeContext, PortContext **portContexts, uint64_t count);
// Frees the former instance-data cell (not the instance data it points to).
void zemSetNodeContextInstanceData(NodeContext *nodeContext, void **instanceData);
void zemSetNodeContextClaimingEventId(NodeContext *nodeContext, uint64_t eventId);
void zemSetNodeContextExecutingEventId(NodeContext *nodeContext, uint64_t eventId);
void zemSetNodeContextOutputEvent(NodeContext *nodeContext, uint64_t index, bool event);
PortContext *zemGetNodeContextPortContext(NodeContext *nodeContext, uint64_t index);
void **zemGetNodeContextInstanceData(NodeContext *nodeContext);
zem::dispatch::Semaphore *zemGetNodeContextSemaphore(NodeContext *nodeContext);
uint64_t zemGetNodeContextClaimingEventId(NodeContext *nodeContext);
zem::dispatch::Group *zemGetNodeContextExecutingGroup(NodeContext *nodeContext);
uint64_t zemGetNodeContextExecutingEventId(NodeContext *nodeContext);
bool zemGetNodeContextOutputEvent(NodeContext *nodeContext, uint64_t index);
// Clears the event flag of every port.
void zemResetNodeContextEvents(NodeContext *nodeContext);

// The request the node code running on this thread serves: the event that
// entered the subcomposition instance to ask for what this work computes, 0
// for none. The engine sets it around the nodes it runs, and every event
// fired meanwhile serves that request; so the answer a subcomposition fires
// into its parent says which of the parent's events asked for it. A class
// that keeps an input to act on it in a later event (a list builder that
// rebuilds for a fire that came during a build) keeps the request with it
// and makes it current around the trigger it fires for it. Returns the
// request that was current before.
uint64_t zemSetCurrentRequest(uint64_t request);
uint64_t zemGetCurrentRequest(void);

}  // extern "C"

namespace zem::runtime {
// The request zemSetCurrentRequest and zemGetCurrentRequest set and read,
// here for the engine, which makes one current around every chain it runs:
// a call each way would cost more than the store.
extern thread_local constinit uint64_t currentRequest;
inline uint64_t exchangeCurrentRequest(uint64_t request) {
  uint64_t before = currentRequest;
  currentRequest = request;
  return before;
}
}  // namespace zem::runtime
