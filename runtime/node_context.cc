/*
 * Creates, links and frees the heap records behind node instances and their ports, and gives
 * compiled code flat functions to read and write them. A port's event flag is reached through a
 * pointer: a new port points at its own byte, and once a node context takes the port, the pointer
 * leads into that node's row of flags, so that one memset can clear them together. Freeing a node
 * context frees the ports it holds, with their data cells unless a cell was marked as kept
 * elsewhere. The calling thread's current request is kept here too.
 */
#include "runtime/node_context.h"

#include <cstdlib>
#include <cstring>

#include "framework/app.h"

namespace dispatch = zem::dispatch;

thread_local constinit uint64_t zem::runtime::currentRequest = 0;

extern "C" {

PortContext *zemCreatePortContext(void *data, bool isTrigger, const char *triggerQueueLabel) {
  auto *portContext = new PortContext{};
  // The flag pointer must be valid from the start: the event accessors follow it without a check,
  // and no node context holds the port yet.
  portContext->eventFlag = &portContext->ownEventFlag;
  portContext->data = data;
  if (isTrigger) {
    portContext->triggerQueue =
        dispatch::queueCreate(triggerQueueLabel, ZemEventLoop_getDispatchInteractiveAttribute());
    portContext->triggerSemaphore = dispatch::semaphoreCreate(1);
  }
  return portContext;
}

void zemFreePortContext(PortContext *portContext) {
  // Null is accepted because a node context's array may have empty slots, which zemFreeNodeContext
  // passes on as they are.
  if (!portContext) return;
  if (!portContext->isDataKeptElsewhere) free(portContext->data);
  if (portContext->triggerQueue) dispatch::release(reinterpret_cast<dispatch::Object *>(portContext->triggerQueue));
  if (portContext->triggerSemaphore)
    dispatch::release(reinterpret_cast<dispatch::Object *>(portContext->triggerSemaphore));
  delete portContext;
}

void zemSetPortContextEvent(PortContext *portContext, bool event) { *portContext->eventFlag = event; }

void zemSetPortContextData(PortContext *portContext, void *data) { portContext->data = data; }

void zemSetPortContextTriggerFunction(PortContext *portContext, void *triggerFunction) {
  portContext->triggerFunction = triggerFunction;
}

void zemRetainPortContextData(PortContext *portContext) { portContext->isDataKeptElsewhere = true; }

bool zemGetPortContextEvent(PortContext *portContext) { return *portContext->eventFlag; }

void *zemGetPortContextData(PortContext *portContext) { return portContext->data; }

dispatch::Queue *zemGetPortContextTriggerQueue(PortContext *portContext) { return portContext->triggerQueue; }

dispatch::Semaphore *zemGetPortContextTriggerSemaphore(PortContext *portContext) {
  return portContext->triggerSemaphore;
}

void *zemGetPortContextTriggerFunction(PortContext *portContext) { return portContext->triggerFunction; }

NodeContext *zemCreateNodeContext(bool hasInstanceData, bool isComposition, uint64_t outputEventCount) {
  auto *nodeContext = new NodeContext{};
  nodeContext->semaphore = dispatch::semaphoreCreate(1);
  if (isComposition) {
    nodeContext->executingGroup = dispatch::groupCreate();
    // calloc may return null for a zero count, so room for at least one flag is asked for.
    nodeContext->outputEvents = static_cast<bool *>(calloc(outputEventCount ? outputEventCount : 1, sizeof(bool)));
  }
  if (hasInstanceData) nodeContext->instanceData = static_cast<void **>(calloc(1, sizeof(void *)));
  return nodeContext;
}

void zemFreeNodeContext(NodeContext *nodeContext) {
  if (!nodeContext) return;
  for (uint64_t i = 0; i < nodeContext->portContextCount; ++i) zemFreePortContext(nodeContext->portContexts[i]);
  free(nodeContext->portContexts);
  // Inline flags go with the node context itself and must not reach free(). Before ports are first
  // set the pointer is null, which free() ignores.
  if (nodeContext->eventFlags != nodeContext->inlineEventFlags) free(nodeContext->eventFlags);
  free(nodeContext->instanceData);
  dispatch::release(reinterpret_cast<dispatch::Object *>(nodeContext->semaphore));
  if (nodeContext->executingGroup)
    dispatch::release(reinterpret_cast<dispatch::Object *>(nodeContext->executingGroup));
  free(nodeContext->outputEvents);
  delete nodeContext;
}

void zemSetNodeContextPortContexts(NodeContext *nodeContext, PortContext **portContexts, uint64_t count) {
  // Former ports save their current flag in their own byte before the shared row goes. A port that
  // is in both the old and the new array thus keeps its value: it is saved here and copied into
  // the new row below.
  for (uint64_t i = 0; i < nodeContext->portContextCount; ++i) {
    PortContext *former = nodeContext->portContexts[i];
    if (!former) continue;
    former->ownEventFlag = *former->eventFlag;
    former->eventFlag = &former->ownEventFlag;
  }
  // Every port it held has its own flag again, so none reads from the
  // flags cleared here.
  if (nodeContext->eventFlags != nodeContext->inlineEventFlags) free(nodeContext->eventFlags);
  // Rounds up to whole words: 5 ports give (5 + 7) / 8 = 1 word, whose 8 bytes fit the 16 inline
  // ones; 17 ports give 3 words, so 24 bytes come from calloc.
  uint64_t words = (count + kEventFlagWord - 1) / kEventFlagWord;
  if (words * kEventFlagWord <= kInlineEventFlags) {
    memset(nodeContext->inlineEventFlags, 0, kInlineEventFlags);
    nodeContext->eventFlags = nodeContext->inlineEventFlags;
  } else {
    nodeContext->eventFlags = static_cast<bool *>(calloc(words, kEventFlagWord));
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (!portContexts[i]) continue;
    // Read through the old pointer before that is redirected, so an event already set on the port
    // is not lost.
    nodeContext->eventFlags[i] = *portContexts[i]->eventFlag;
    portContexts[i]->eventFlag = &nodeContext->eventFlags[i];
  }
  nodeContext->portContexts = portContexts;
  nodeContext->portContextCount = count;
}

void zemSetNodeContextInstanceData(NodeContext *nodeContext, void **instanceData) {
  free(nodeContext->instanceData);
  nodeContext->instanceData = instanceData;
}

void zemSetNodeContextClaimingEventId(NodeContext *nodeContext, uint64_t eventId) {
  nodeContext->claimingEventId.store(eventId);
}

void zemSetNodeContextExecutingEventId(NodeContext *nodeContext, uint64_t eventId) {
  nodeContext->executingEventId.store(eventId);
}

void zemSetNodeContextOutputEvent(NodeContext *nodeContext, uint64_t index, bool event) {
  nodeContext->outputEvents[index] = event;
}

PortContext *zemGetNodeContextPortContext(NodeContext *nodeContext, uint64_t index) {
  return nodeContext->portContexts[index];
}

void **zemGetNodeContextInstanceData(NodeContext *nodeContext) { return nodeContext->instanceData; }

dispatch::Semaphore *zemGetNodeContextSemaphore(NodeContext *nodeContext) { return nodeContext->semaphore; }

uint64_t zemGetNodeContextClaimingEventId(NodeContext *nodeContext) { return nodeContext->claimingEventId.load(); }

dispatch::Group *zemGetNodeContextExecutingGroup(NodeContext *nodeContext) { return nodeContext->executingGroup; }

uint64_t zemGetNodeContextExecutingEventId(NodeContext *nodeContext) { return nodeContext->executingEventId.load(); }

bool zemGetNodeContextOutputEvent(NodeContext *nodeContext, uint64_t index) {
  return nodeContext->outputEvents[index];
}

void zemResetNodeContextEvents(NodeContext *nodeContext) {
  // The row is null until ports are first set. The padding behind the last port stays zero, so one
  // byte per port is enough.
  if (nodeContext->eventFlags) memset(nodeContext->eventFlags, 0, nodeContext->portContextCount);
}

uint64_t zemSetCurrentRequest(uint64_t request) { return zem::runtime::exchangeCurrentRequest(request); }

uint64_t zemGetCurrentRequest(void) { return zem::runtime::currentRequest; }

}  // extern "C"
