// Claims, values and transmission: the out-of-line halves of values.h (the
// claim that waits, claims and releases of node lists, wide stores, class
// calls with their state, transmits with telemetry) and makers' runs.

#include "composition/engine/values.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "runtime/runtime_communicator.h"
#include "runtime/runtime_state.h"

namespace zem::engine {

namespace {

constexpr int64_t kClaimRetryNanoseconds = 1000000;

// their own rather than a call: a handle or a number is one, a colour or a
// small record two or three.
template <size_t Words>
inline bool sameWords(const void *a, const void *b) {
  uint64_t x[Words], y[Words];
  memcpy(x, a, sizeof(x));
  memcpy(y, b, sizeof(y));
  uint64_t differ = 0;
  for (size_t i = 0; i < Words; ++i) differ |= x[i] ^ y[i];
  return differ == 0;
}

inline bool sameBytes(const void *a, const void *b, size_t size) {
  switch (size) {
    case 8: return sameWords<1>(a, b);
    case 16: return sameWords<2>(a, b);
    case 24: return sameWords<3>(a, b);
    default: return memcmp(a, b, size) == 0;
  }
}

// Copies a value's bytes, up to three words without a call.
inline void copyValue(void *to, const void *from, size_t size) {
  switch (size) {
    case 8: memcpy(to, from, 8); break;
    case 16: memcpy(to, from, 16); break;
    case 24: memcpy(to, from, 24); break;
    default: memcpy(to, from, size);
  }
}

// A value wider than a word: kept out of line, so that the word path (nearly
// every store) is inlined where it is used. The old value is let go of in
// the cell itself, before the new one is copied over it, rather than from a
// copy: the event holds the cell's node, so nothing reads the cell between
// the two (the replace retains the new value first, so storing a value

}  // namespace

bool claimWhenFree(NodeContext *node, uint64_t eventId) {
  for (;;) {
    if (node->claimingEventId.load(std::memory_order_acquire) == eventId) return true;
    dispatch::Time deadline = dispatch::time(dispatch::kTimeNow, kClaimRetryNanoseconds);
    if (dispatch::semaphoreWait(node->semaphore, deadline) == 0) {
      node->claimingEventId.store(eventId, std::memory_order_release);
      return true;
    }
  }
}

void claimNodes(InstanceRecord &record, const std::vector<uint32_t> &nodes, uint64_t eventId) {
  NodeContext *const *contexts = record.nodes.data();
  for (uint32_t node : nodes) claim(contexts[node], eventId, true);
}

void releaseNodes(InstanceRecord &record, const std::vector<uint32_t> &nodes) {
  NodeContext *const *contexts = record.nodes.data();
  for (uint32_t node : nodes) releaseNode(contexts[node]);
}

void claimAll(InstanceRecord &record, uint64_t eventId) {
  for (NodeContext *node : record.nodes) claim(node, eventId, true);
}

void releaseAll(InstanceRecord &record) {
  for (NodeContext *node : record.nodes) releaseNode(node);
}

// Every node of the instance, then of its subcomposition instances in
// ascending node order, depth first: the order in which any event of the tree
// acquires nodes (a parent's node before the nodes inside it).
void claimTree(InstanceRecord &record, uint64_t eventId) {
  claimAll(record, eventId);
  for (InstanceRecord *child : record.children)
    if (child) claimTree(*child, eventId);
}

void releaseTree(InstanceRecord &record) {
  releaseAll(record);
  for (InstanceRecord *child : record.children)
    if (child) releaseTree(*child);
}

void storeWide(const TypeDescriptor &type, void *cell, const void *value) {
  if (sameBytes(cell, value, type.size)) return;
  // The value's source holds it meanwhile.
  if (type.isRetained()) type.replace(value, cell);
  copyValue(cell, value, type.size);
}

void *callClass(InstanceRecord &record, uint32_t nodeIndex, const Adapter &adapter,
                const ZemCompositionState *callerState, bool *outputEvents) {
  StateInStorage bracket(callerState);
  return callClassInState(record.nodes[nodeIndex], record.children[nodeIndex], adapter, outputEvents,
                          record.composition->nodes[nodeIndex]);
}

void storePublishedInputs(InstanceRecord &record, const void *const *inputs) {
  if (!inputs) return;
  for (size_t k = 0; k < record.inputCells.size(); ++k) {
    const InstanceRecord::InputCells &input = record.inputCells[k];
    if (!input.type) continue;
    for (void *cell : input.cells) store(*input.type, cell, inputs[k]);
  }
}

// ---- Telemetry and transmission -------------------------------------------------

void transmitPortReporting(InstanceRecord &record, ZemCompositionState *state, uint32_t nodeIndex, uint32_t portIndex,
                           bool setEvents) {
  const ResolvedComposition &composition = *record.composition;
  const ResolvedPort &port = composition.nodes[nodeIndex].ports[portIndex];
  const void *cell = record.nodes[nodeIndex]->portContexts[portIndex]->data;

  // Whether each input wants its data reported, asked before any is sent.
  std::vector<bool> answers(port.cables.size());
  bool sendData = false;
  for (size_t i = 0; i < port.cables.size(); ++i) {
    const ResolvedCable &cable = composition.cables[port.cables[i]];
    answers[i] = zemShouldSendPortDataTelemetry(state, composition.nodes[cable.toNode].ports[cable.toPort].identifier.c_str());
    if (answers[i] && cable.carriesData) sendData = true;
  }
  if (port.type && zemShouldSendPortDataTelemetry(state, port.identifier.c_str())) sendData = true;
  char *summary = port.type && sendData ? port.type->getSummary(cell) : nullptr;
  zemSendOutputPortsUpdated(state, port.identifier.c_str(), summary != nullptr, summary);

  for (size_t i = 0; i < port.cables.size(); ++i) {
    const ResolvedCable &cable = composition.cables[port.cables[i]];
    PortContext *destination = carry(record, port.cables[i], port.type, cell, setEvents);
    const ResolvedPort &to = composition.nodes[cable.toNode].ports[cable.toPort];
    if (cable.carriesData) {
      zemSendInputPortsUpdated(state, to.identifier.c_str(), true, answers[i], answers[i] ? summary : nullptr);
    } else if (to.type && answers[i]) {
      char *current = to.type->getSummary(destination->data);
      zemSendInputPortsUpdated(state, to.identifier.c_str(), true, false, current);
      free(current);
    } else {
      zemSendInputPortsUpdated(state, to.identifier.c_str(), true, false, nullptr);
    }
  }
  free(summary);
}

bool reportsFlow(const InstanceRecord &record, ZemCompositionState *state) {
  return record.isTopLevel && zemHasFlowTelemetryListener(state);
}

void transmitPort(InstanceRecord &record, ZemCompositionState *state, uint32_t nodeIndex, uint32_t portIndex,
                  bool setEvents) {
  if (reportsFlow(record, state)) return transmitPortReporting(record, state, nodeIndex, portIndex, setEvents);
  const ResolvedPort &port = record.composition->nodes[nodeIndex].ports[portIndex];
  const void *cell = record.nodes[nodeIndex]->portContexts[portIndex]->data;
  for (uint32_t c : port.cables) carry(record, c, port.type, cell, setEvents);
}

void transmitTrigger(InstanceRecord &record, ZemCompositionState *state, const ResolvedTrigger &trigger) {
  if (reportsFlow(record, state)) return transmitPortReporting(record, state, trigger.node, trigger.port, true);
  const InstanceRecord::SendEnd *end = record.sendEnds.data() + trigger.firstSend;
  for (const InstanceRecord::SendEnd *last = end + trigger.sends.size(); end != last; ++end) carryToEnd(*end);
}

void transmitNode(InstanceRecord &record, ZemCompositionState *state, uint32_t nodeIndex, const ResolvedNode &node,
                  const NodeContext &context, Reached reached, const bool *flags, bool reporting) {
  if (reached == Reached::kNotRun) return;
  PortContext *const *ports = context.portContexts;
  uint64_t portCount = context.portContextCount;  // read once: the flags' stores might alias it
  if (reporting) {
    auto send = [&](uint32_t p) { transmitPortReporting(record, state, nodeIndex, p, true); };
    switch (reached) {
      case Reached::kAll:
        for (uint32_t p : node.outputs) send(p);
        break;
      case Reached::kFlagged:
        for (uint32_t p : node.flaggedOutputs)
          if (flags[p]) send(p);
        break;
      case Reached::kPortFlags:
        for (uint32_t p : node.outputs)
          if (context.eventFlags[p]) send(p);
        break;
      default:
        break;
    }
  } else {
    // The same outputs' cables in the same order, from one list.
    switch (reached) {
      case Reached::kAll:
        for (const ResolvedNode::Send &send : node.sends)
          carry(record, send.cable, send.type, ports[send.port]->data, true);
        break;
      case Reached::kFlagged:
        for (const ResolvedNode::Send &send : node.sends)
          if (send.flagged && flags[send.port]) carry(record, send.cable, send.type, ports[send.port]->data, true);
        break;
      case Reached::kPortFlags:
        for (const ResolvedNode::Send &send : node.sends)
          if (context.eventFlags[send.port]) carry(record, send.cable, send.type, ports[send.port]->data, true);
        break;
      default:
        break;
    }
  }
  // Whole words at a time: the padding after the last port is the node's,
  // and a node context has one word at least.
  memset(context.eventFlags, 0, kEventFlagWord);
  for (uint64_t word = kEventFlagWord; word < portCount; word += kEventFlagWord)
    memset(context.eventFlags + word, 0, kEventFlagWord);
}

void runMaker(InstanceRecord &record, ZemCompositionState *state, const ResolvedMaker &maker, bool isUpdate,
              uint64_t eventId) {
  const ResolvedNode &node = record.composition->nodes[maker.node];
  NodeContext *context = record.nodes[maker.node];
  bool telemetry = isUpdate && record.isTopLevel;
  if (isUpdate && !maker.claims.empty()) claimNodes(record, maker.claims, eventId ? eventId : zemGetNextEventId(state));
  if (telemetry) zemSendNodeExecutionStarted(state, node.identifier.c_str());
  {
    // The adapter settles the list it replaced.
    OutputEventFlags flags(node.ports.size());
    callClass(record, maker.node, node.nodeClass->event, state, flags.get());
  }
  bool anyInput = false;
  for (uint32_t p = 0; p < node.inputEnd; ++p) anyInput |= context->eventFlags[p];
  context->eventFlags[maker.output] = anyInput;
  if (telemetry) zemSendNodeExecutionFinished(state, node.identifier.c_str());
  transmitPort(record, state, maker.node, maker.output, false);
  if (isUpdate) releaseNodes(record, maker.claims);
}


}  // namespace zem::engine
