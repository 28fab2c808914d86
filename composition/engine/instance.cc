// Instances: their records (made with the contexts, found by identifier),
// node and port contexts, port values set from outside and read, and the
// instance lifecycle (init, fini, trigger start, update and stop, and what a
// stop waits for).

#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "composition/engine/event.h"
#include "composition/engine/values.h"
#include "runtime/composition_diff.h"
#include "runtime/node_registry.h"
#include "runtime/runtime_communicator.h"
#include "runtime/runtime_main.h"

namespace zem::engine {

thread_local InstanceRecord *enteringRecord = nullptr;

namespace {

const char *const kQueueLabelPrefix = "org.zem.composition.";

// Identifiers of instances, kept for the process's life: states of events
// still finishing (returning their threads) may point at them after the
// instance is gone.
const char *intern(std::string_view identifier) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> identifiers;
  std::lock_guard lock(mutex);
  auto found = identifiers.find(identifier);
  if (found == identifiers.end()) found = identifiers.emplace(identifier).first;
  return found->c_str();
}

std::shared_mutex recordsMutex;
std::unordered_map<std::string_view, InstanceRecord *> records;

void logProblemsOnce(const ResolvedComposition &composition) {
  static std::mutex mutex;
  static std::set<const ResolvedComposition *> logged;
  if (composition.problems.empty()) return;
  std::lock_guard lock(mutex);
  if (!logged.insert(&composition).second) return;
  for (const std::string &problem : composition.problems)
    ZEM_LOG("Error: The tables of composition %s are inconsistent: %s", std::string(composition.table->identifier).c_str(),
            problem.c_str());
}

enum class Entry { kInit, kFini, kTriggerStart, kTriggerUpdate, kTriggerStop };

const Adapter &adapterFor(const NodeClassDescriptor &nodeClass, Entry entry) {
  switch (entry) {
    case Entry::kInit: return nodeClass.init;
    case Entry::kFini: return nodeClass.fini;
    case Entry::kTriggerStart: return nodeClass.triggerStart;
    case Entry::kTriggerUpdate: return nodeClass.triggerUpdate;
    case Entry::kTriggerStop: return nodeClass.triggerStop;
  }
  return nodeClass.init;
}

// Calls the entry point of each stateful node that has one, in the
// composition's stateful order; the adapter retains the slot's new content
// and releases the old.
void callStatefulNodes(InstanceRecord &record, Entry entry, const ZemCompositionState *callerState) {
  const ResolvedComposition &composition = *record.composition;
  for (uint32_t n : composition.statefulOrder) {
    const ResolvedNode &node = composition.nodes[n];
    const Adapter &adapter = adapterFor(*node.nodeClass, entry);
    if (!adapter) continue;
    callClass(record, n, adapter, callerState);
  }
}


}  // namespace

InstanceRecord *recordFor(ZemCompositionState *state) {
  if (enteringRecord && &enteringRecord->state == state) return enteringRecord;
  return findRecord(state ? state->compositionIdentifier : nullptr);
}

InstanceRecord *requireRecord(const CompositionTable &table, ZemCompositionState *state, const char *operation) {
  InstanceRecord *record = recordFor(state);
  if (!record || record->composition->table != &table) {
    ZEM_LOG("Error: %s of %s: the instance %s is not set up.", operation, std::string(table.identifier).c_str(),
            ZemLog_quote(state ? state->compositionIdentifier : nullptr).c_str());
    return nullptr;
  }
  return record;
}

bool isTopLevelIdentifier(const char *identifier) { return identifier && !strstr(identifier, "__"); }

// ---- Records ------------------------------------------------------------------

InstanceRecord *findRecord(const char *compositionIdentifier) {
  if (!compositionIdentifier) return nullptr;
  std::shared_lock lock(recordsMutex);
  auto found = records.find(compositionIdentifier);
  return found == records.end() ? nullptr : found->second;
}

const char *recordIdentifier(const InstanceRecord *record) { return record->identifier; }

NodeContext *recordNodeContext(const InstanceRecord *record, uint32_t nodeIndex) { return record->nodes[nodeIndex]; }
const ResolvedComposition &recordComposition(const InstanceRecord *record) { return *record->composition; }

// ---- Contexts -------------------------------------------------------------------

namespace {

// The turns of a node whose ports take turns, each port's line, and what
// making each event reads.
void fixTriggerState(InstanceRecord &record) {
  const ResolvedComposition &composition = *record.composition;
  record.turns.resize(composition.nodes.size());
  for (const ResolvedTrigger &trigger : composition.triggers)
    if (trigger.takesTurns && !record.turns[trigger.node]) record.turns[trigger.node] = std::make_shared<TriggerTurns>();
  record.lines.resize(composition.triggers.size());
  for (std::shared_ptr<TriggerLine> &line : record.lines) line = std::make_shared<TriggerLine>();
  record.fires.resize(composition.triggers.size());
  for (size_t t = 0; t < composition.triggers.size(); ++t) {
    const ResolvedTrigger &trigger = composition.triggers[t];
    InstanceRecord::TriggerFire &fire = record.fires[t];
    fire = recordLayout(trigger);
    fire.line = record.lines[t].get();
    fire.turns = trigger.takesTurns ? record.turns[trigger.node].get() : nullptr;
  }
}

// The node contexts, the subcomposition instances' records, and the input
// at each cable's end.
void fixNodesAndCables(InstanceRecord &record, ZemCompositionState *state) {
  const ResolvedComposition &composition = *record.composition;
  record.nodes.resize(composition.nodes.size());
  record.children.assign(composition.nodes.size(), nullptr);
  for (uint32_t n = 0; n < composition.nodes.size(); ++n) {
    record.nodes[n] = zemGetNodeContext(state, n);
    if (composition.nodes[n].role != NodeRole::kSubcomposition) continue;
    std::string child = std::string(record.identifier) + "__" + composition.nodes[n].identifier;
    record.children[n] = findRecord(child.c_str());
    if (record.children[n]) record.children[n]->parent = &record;
  }
  record.cableEnds.resize(composition.cables.size());
  for (size_t c = 0; c < composition.cables.size(); ++c) {
    const ResolvedCable &cable = composition.cables[c];
    NodeContext *node = record.nodes[cable.toNode];
    if (node && cable.toPort < node->portContextCount)
      record.cableEnds[c] = {node->portContexts[cable.toPort], cable.carriesData};
  }
}

// What an entering event sets: the entering ports' flags and each published
// input's cells.
void fixEntering(InstanceRecord &record) {
  const ResolvedComposition &composition = *record.composition;
  for (auto [node, port] : composition.enteringEvents)
    if (NodeContext *context = record.nodes[node]) record.enteringFlags.push_back(&context->eventFlags[port]);
  NodeContext *publishedInputs =
      composition.publishedInputsNode >= 0 ? record.nodes[composition.publishedInputsNode] : nullptr;
  if (!publishedInputs) return;
  record.inputCells.resize(composition.publishedInputCount());
  for (size_t k = 0; k < composition.publishedInputCount(); ++k) {
    InstanceRecord::InputCells &input = record.inputCells[k];
    input.type = composition.table->publishedInputs[k].type;
    if (!input.type) continue;
    input.cells.push_back(publishedInputs->portContexts[1 + k]->data);
    for (uint32_t c : composition.publishedInputCables[k])
      if (composition.cables[c].carriesData && record.cableEnds[c].port)
        input.cells.push_back(record.cableEnds[c].port->data);
  }
}

// The send ends of a node's (or a trigger's) sends, from `first` on.
void fixSendEnds(InstanceRecord &record, uint32_t node, uint32_t first, const std::vector<ResolvedNode::Send> &sends) {
  NodeContext *context = record.nodes[node];
  for (size_t i = 0; i < sends.size(); ++i) {
    const ResolvedNode::Send &send = sends[i];
    const InstanceRecord::CableEnd &end = record.cableEnds[send.cable];
    const PortContext *from = context && send.port < context->portContextCount ? context->portContexts[send.port] : nullptr;
    // A send whose contexts are missing (the set-up logged them) carries
    // nothing and sets a flag no node reads, rather than reading through
    // a null context.
    static bool unread;
    if (!from || !end.port) {
      record.sendEnds[first + i] = {nullptr, nullptr, &unread, nullptr, send.port, send.flagged};
      continue;
    }
    using Carry = InstanceRecord::Carry;
    const TypeDescriptor *type = end.carriesData ? send.type : nullptr;
    Carry carry = !type                            ? Carry::kEventOnly
                  : type->size != sizeof(uint64_t) ? Carry::kWide
                  : type->isRetained()             ? Carry::kRetainedWord
                                                   : Carry::kWord;
    record.sendEnds[first + i] = {from->data, end.port->data, end.port->eventFlag, type, send.port, send.flagged, carry};
  }
}

// Each trigger port's queue and drop semaphore, with a reference for the
// instance's events.
void fixTriggerPorts(InstanceRecord &record) {
  const ResolvedComposition &composition = *record.composition;
  record.triggerPorts.resize(composition.triggers.size());
  for (size_t t = 0; t < composition.triggers.size(); ++t) {
    const ResolvedTrigger &trigger = composition.triggers[t];
    NodeContext *node = trigger.node < record.nodes.size() ? record.nodes[trigger.node] : nullptr;
    if (!node || trigger.port >= node->portContextCount) continue;
    const PortContext *port = node->portContexts[trigger.port];
    record.triggerPorts[t] = {port->triggerQueue, port->triggerSemaphore};
    dispatch::retain(port->triggerQueue);
    dispatch::retain(port->triggerSemaphore);
  }
}

// A new record for the state's instance, in place of any before it.
InstanceRecord *makeRecord(const CompositionTable &table, const ResolvedComposition &composition,
                           ZemCompositionState *state) {
  auto *record = new InstanceRecord;
  record->composition = &composition;
  record->identifier = intern(state->compositionIdentifier);
  record->state = ZemCompositionState{state->runtimeState, record->identifier};
  record->isTopLevel = isTopLevelIdentifier(record->identifier);
  if (table.checks && table.checks->makeState) record->checkState = table.checks->makeState();
  std::unique_lock lock(recordsMutex);
  InstanceRecord *&slot = records[record->identifier];
  delete slot;
  slot = record;
  return record;
}

}  // namespace

NodeContext *contextInit(const CompositionTable &table, ZemCompositionState *state) {
  const ResolvedComposition &composition = resolve(table);
  logProblemsOnce(composition);
  for (const ResolvedNode &node : composition.nodes) {
    zemAddNodeMetadata(state, node.identifier.c_str());
    for (const ResolvedPort &port : node.ports)
      zemAddPortMetadata(state, port.identifier.c_str(), port.name.c_str(), port.typeIndex, port.initialValue.c_str());
  }
  InstanceRecord *record = makeRecord(table, composition, state);
  const CompositionFunctions &functions = *table.functions;
  NodeContext *context = zemCompositionContextInitHelper(
      state, table.hasInstanceData, table.publishedOutputs.size(), functions.createNodeContexts,
      functions.destroyNodeContext, functions.setPortValue);
  record->context = context;
  fixTriggerState(*record);
  fixNodesAndCables(*record, state);
  fixEntering(*record);
  record->sendEnds.resize(composition.sendCount);
  for (uint32_t n = 0; n < composition.nodes.size(); ++n)
    fixSendEnds(*record, n, composition.nodes[n].firstSend, composition.nodes[n].sends);
  for (const ResolvedTrigger &trigger : composition.triggers)
    if (!trigger.sends.empty()) fixSendEnds(*record, trigger.node, trigger.firstSend, trigger.sends);
  fixTriggerPorts(*record);
  for (const ResolvedMaker &maker : composition.makers) runMaker(*record, &record->state, maker, false);
  return context;
}

NodeContext *createNodeContexts(const CompositionTable &table, ZemCompositionState *state, uint64_t nodeIndex) {
  const ResolvedComposition &composition = resolve(table);
  if (nodeIndex >= composition.nodes.size()) return nullptr;
  const ResolvedNode &node = composition.nodes[nodeIndex];

  NodeContext *context;
  if (node.role == NodeRole::kSubcomposition && node.subcomposition) {
    std::string child = std::string(state->compositionIdentifier) + "__" + node.identifier;
    ZemCompositionState childState{state->runtimeState, intern(child)};
    context = node.subcomposition->functions->contextInit(&childState);
  } else {
    context = zemCreateNodeContext(node.isStateful, false, 0);
  }

  auto **ports = static_cast<PortContext **>(calloc(node.ports.size(), sizeof(PortContext *)));
  for (size_t p = 0; p < node.ports.size(); ++p) {
    const ResolvedPort &port = node.ports[p];
    void *data = port.type ? calloc(1, std::max<size_t>(port.type->size, sizeof(void *))) : nullptr;
    std::string label = port.isTrigger() ? kQueueLabelPrefix + port.identifier : std::string();
    ports[p] = zemCreatePortContext(data, port.isTrigger(), label.c_str());
  }
  zemSetNodeContextPortContexts(context, ports, node.ports.size());
  return context;
}

void destroyNodeContext(const CompositionTable &table, ZemCompositionState *state, const char *nodeIdentifier,
                        NodeContext *nodeContext) {
  const ResolvedComposition &composition = resolve(table);
  int index = nodeIdentifier ? composition.findNode(nodeIdentifier) : -1;
  if (index < 0) return;
  const ResolvedNode &node = composition.nodes[index];
  if (node.role == NodeRole::kSubcomposition && node.subcomposition) {
    std::string child = std::string(state->compositionIdentifier) + "__" + node.identifier;
    ZemCompositionState childState{state->runtimeState, intern(child)};
    node.subcomposition->functions->contextFini(&childState);
  }
  zemFreeNodeContext(nodeContext);
}

void contextFini(const CompositionTable &table, ZemCompositionState *state) {
  // A composition paused before it stops gets no trigger stop: events fired
  // while it was paused may still be on their way to being discarded.
  if (isTopLevelIdentifier(state->compositionIdentifier)) waitForLiveEvents();
  zemCompositionContextFiniHelper(state, table.functions->destroyNodeContext, table.functions->releasePortData);
  std::unique_lock lock(recordsMutex);
  auto found = records.find(state->compositionIdentifier);
  if (found == records.end()) return;
  for (auto &[identifier, other] : records)
    if (other->parent == found->second) other->parent = nullptr;
  delete found->second;
  records.erase(found);
}

bool waitForNode(ZemCompositionState *state, uint64_t nodeIndex, uint64_t eventId, bool shouldBlock) {
  NodeContext *node = zemGetNodeContext(state, nodeIndex);
  return node && claim(node, eventId, shouldBlock);
}

// ---- Port values ----------------------------------------------------------------

namespace {

const ResolvedMaker *makerOf(const ResolvedComposition &composition, uint32_t nodeIndex) {
  for (const ResolvedMaker &maker : composition.makers)
    if (maker.node == nodeIndex) return &maker;
  return nullptr;
}

// What a node does when one of its ports is set from outside; `eventId` is
// the event that holds the node, 0 for none.
void updateNode(InstanceRecord &record, ZemCompositionState *state, uint32_t nodeIndex, uint64_t eventId) {
  const ResolvedComposition &composition = *record.composition;
  const ResolvedNode &node = composition.nodes[nodeIndex];
  if (node.isMaker) {
    if (const ResolvedMaker *maker = makerOf(composition, nodeIndex)) runMaker(record, state, *maker, true, eventId);
    return;
  }
  if (!node.isStateful || !node.nodeClass->triggerUpdate) return;
  NodeContext *context = record.nodes[nodeIndex];
  // A composition started paused has made no instance of the class yet:
  // there is nothing to update, and the init to come reads the new value. (A
  // subcomposition instance keeps its state in its inner nodes, its slot
  // always null: it stores the inputs for its next event either way.)
  if (node.role != NodeRole::kSubcomposition && (!context->instanceData || !*context->instanceData)) return;
  callClass(record, nodeIndex, node.nodeClass->triggerUpdate, state);
}

}  // namespace

void setPortValue(const CompositionTable &table, ZemCompositionState *state, const char *portIdentifier,
                  const char *valueAsJson, bool isThreadSafe, bool shouldUpdateTriggers, bool shouldSendTelemetry,
                  bool hasOldValue, bool hasNewValue) {
  void *cell = zemGetDataForPort(state, portIdentifier);
  if (!cell) return;
  dispatch::Semaphore *semaphore = zemGetNodeSemaphoreForPort(state, portIdentifier);
  uint64_t typeIndex = zemGetTypeIndexForPort(state, portIdentifier);
  uint64_t nodeIndex = zemGetNodeIndexForPort(state, portIdentifier);
  const ResolvedComposition &composition = resolve(table);
  const TypeDescriptor *type = typeIndex < composition.types.size() ? composition.types[typeIndex] : nullptr;
  InstanceRecord *record = shouldUpdateTriggers ? recordFor(state) : nullptr;
  if (record && (record->composition->table != &table || nodeIndex >= record->nodes.size())) record = nullptr;

  // A maker's re-run claims the nodes its list feeds. They are taken with the
  // maker's own node in ascending order, as every claimer takes nodes:
  // holding the maker while waiting for a node below it would wait in a
  // cycle with a trigger start or stop, which claims every node in turn.
  std::vector<uint32_t> held;
  uint64_t eventId = 0;
  if (isThreadSafe && semaphore) {
    const ResolvedMaker *maker = record ? makerOf(composition, static_cast<uint32_t>(nodeIndex)) : nullptr;
    if (maker && !maker->claims.empty()) {
      held = maker->claims;
      held.push_back(static_cast<uint32_t>(nodeIndex));
      std::sort(held.begin(), held.end());
      held.erase(std::unique(held.begin(), held.end()), held.end());
      eventId = zemGetNextEventId(state);
      claimNodes(*record, held, eventId);
    } else {
      dispatch::semaphoreWait(semaphore, dispatch::kTimeForever);
    }
  }
  char *summary = nullptr;
  // A release without a new value would leave a released value in the cell:
  // such a call stores nothing.
  if (type && hasNewValue) {
    alignas(16) unsigned char made[kValueBytes];
    unsigned char *value = type->size <= sizeof(made) ? made : static_cast<unsigned char *>(malloc(type->size));
    type->makeFromString(valueAsJson ? valueAsJson : "", value);
    if (type->isRetained()) {
      alignas(16) unsigned char oldBuffer[kValueBytes];
      unsigned char *old =
          type->size <= sizeof(oldBuffer) ? oldBuffer : static_cast<unsigned char *>(malloc(type->size));
      memcpy(old, cell, type->size);
      memcpy(cell, value, type->size);
      type->retain(cell);
      if (hasOldValue) type->release(old);
      if (old != oldBuffer) free(old);
    } else {
      memcpy(cell, value, type->size);
    }
    if (value != made) free(value);
    if (shouldSendTelemetry) summary = type->getSummary(cell);
  }
  if (record) updateNode(*record, state, static_cast<uint32_t>(nodeIndex), eventId);
  if (!held.empty()) {
    // The re-run let go of the nodes it claims.
    const std::vector<uint32_t> &released = makerOf(composition, static_cast<uint32_t>(nodeIndex))->claims;
    if (std::find(released.begin(), released.end(), nodeIndex) == released.end()) releaseNode(record->nodes[nodeIndex]);
  } else if (isThreadSafe && semaphore) {
    dispatch::semaphoreSignal(semaphore);
  }
  if (shouldSendTelemetry && isTopLevelIdentifier(state->compositionIdentifier))
    zemSendInputPortsUpdated(state, portIdentifier, false, true, summary);
  free(summary);
}

char *getPortValue(const CompositionTable &table, ZemCompositionState *state, const char *portIdentifier,
                   int serializationKind, bool isThreadSafe) {
  void *cell = zemGetDataForPort(state, portIdentifier);
  if (!cell) return nullptr;
  dispatch::Semaphore *semaphore = zemGetNodeSemaphoreForPort(state, portIdentifier);
  uint64_t typeIndex = zemGetTypeIndexForPort(state, portIdentifier);
  const ResolvedComposition &composition = resolve(table);
  const TypeDescriptor *type = typeIndex < composition.types.size() ? composition.types[typeIndex] : nullptr;
  if (isThreadSafe && semaphore) dispatch::semaphoreWait(semaphore, dispatch::kTimeForever);
  char *text = nullptr;
  if (type) {
    if (serializationKind == 0)
      text = type->getSummary(cell);
    else if (serializationKind != 1 && type->getInterprocessString)
      text = type->getInterprocessString(cell);
    else
      text = type->getString(cell);
  }
  if (isThreadSafe && semaphore) dispatch::semaphoreSignal(semaphore);
  return text;
}

void releasePortData(const CompositionTable &table, void *portData, uint64_t typeIndex) {
  const ResolvedComposition &composition = resolve(table);
  if (!portData || typeIndex >= composition.types.size()) return;
  const TypeDescriptor *type = composition.types[typeIndex];
  if (type->isRetained()) type->release(portData);
}

// ---- Instance lifecycle -----------------------------------------------------------

void *instanceInit(const CompositionTable &table, ZemCompositionState *state, const void *const *publishedInputs) {
  InstanceRecord *record = requireRecord(table, state, "Instance init");
  if (!record) return nullptr;
  const ResolvedComposition &composition = *record->composition;
  storePublishedInputs(*record, publishedInputs);
  for (uint32_t n : composition.statefulOrder) {
    const ResolvedNode &node = composition.nodes[n];
    json_object *diff = nullptr;
    if (record->isTopLevel && !zemIsNodeBeingAddedOrReplaced(state, node.identifier.c_str(), &diff)) {
      json_object_put(diff);
      continue;
    }
    void *instance = node.nodeClass->init ? callClass(*record, n, node.nodeClass->init, state) : nullptr;
    auto **cell = static_cast<void **>(calloc(1, sizeof(void *)));
    *cell = instance;
    zemSetNodeContextInstanceData(record->nodes[n], cell);
    ZemRetain(*cell);
    json_object_put(diff);
  }
  return nullptr;
}

void instanceFini(const CompositionTable &table, ZemCompositionState *state, void **) {
  InstanceRecord *record = requireRecord(table, state, "Instance fini");
  if (!record) return;
  const ResolvedComposition &composition = *record->composition;
  for (uint32_t n : composition.statefulOrder) {
    const ResolvedNode &node = composition.nodes[n];
    json_object *diff = nullptr;
    if (record->isTopLevel && !zemIsNodeBeingRemovedOrReplaced(state, node.identifier.c_str(), &diff)) {
      json_object_put(diff);
      continue;
    }
    void **cell = record->nodes[n]->instanceData;
    // The adapter settles what the fini left in the slot.
    if (node.nodeClass->fini) callClass(*record, n, node.nodeClass->fini, state);
    if (cell) ZemRelease(*cell);
    json_object_put(diff);
  }
}

void instanceTriggerStart(const CompositionTable &table, ZemCompositionState *state, void **,
                          const void *const *publishedInputs) {
  InstanceRecord *record = requireRecord(table, state, "Trigger start");
  if (!record) return;
  // Claimed before the inputs are stored, as a trigger update does: an inner
  // event still holding a node keeps reading the value it was given.
  claimAll(*record, zemGetNextEventId(state));
  // Answers still to come for requests from before are no longer asked for.
  record->noteRequest(0, 0);
  storePublishedInputs(*record, publishedInputs);
  callStatefulNodes(*record, Entry::kTriggerStart, state);
  if (const CompositionChecks *checks = record->composition->table->checks; checks && checks->triggerStart) {
    CheckContext context(*record, nullptr);
    checks->triggerStart(context);
  }
  releaseAll(*record);
}

void instanceTriggerUpdate(const CompositionTable &table, ZemCompositionState *state, void **,
                           const void *const *publishedInputs) {
  InstanceRecord *record = requireRecord(table, state, "Trigger update");
  if (!record) return;
  claimNodes(*record, record->composition->enteringSet, zemGetNextEventId(state));
  storePublishedInputs(*record, publishedInputs);
  releaseNodes(*record, record->composition->enteringSet);
}

void instanceTriggerStop(const CompositionTable &table, ZemCompositionState *state, void **) {
  InstanceRecord *record = requireRecord(table, state, "Trigger stop");
  if (!record) return;
  claimAll(*record, zemGetNextEventId(state));
  callStatefulNodes(*record, Entry::kTriggerStop, state);
  releaseAll(*record);
  if (!record->isTopLevel) return;
  dispatch::groupWait(zemGetTriggerWorkersScheduled(state), dispatch::kTimeForever);
  // Every event already under way, inside subcomposition instances too, has
  // let go of its nodes once this pass holds them all.
  claimTree(*record, zemGetNextEventId(state));
  releaseTree(*record);
  // Those events may have fired triggers while this pass waited for them (a
  // build loop asking for its next item). Being paused, their workers
  // discard them, but still read the event's state: they are waited for
  // here, before the instances, the contexts and the runtime go.
  waitForLiveEvents();
}

}  // namespace zem::engine
