#include "composition/engine/engine.h"

#include "composition/engine/program.h"
#include "composition/engine/record_cache.h"

#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/app.h"
#include "framework/flow_idle.h"
#include "framework/heap.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/composition_diff.h"
#include "runtime/node_context.h"
#include "runtime/node_registry.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_communicator.h"
#include "runtime/runtime_main.h"
#include "runtime/runtime_state.h"
#include "runtime/thread_manager.h"

namespace dispatch = zem::dispatch;

namespace zem::engine {

// ---- Instance records -------------------------------------------------------

// The turns of the events a node fires through several trigger ports
// (ResolvedTrigger::takesTurns). Each port has a serial queue of its own, so
// without turns a later event of one port could take the nodes it shares
// with an earlier event of another port first. One event of the node at a
// time is scheduled and claiming; the next waits here, unscheduled, holding
// neither nodes nor threads, until that one has taken its claim set.
//
// A loop's items fire through one of those ports, one item inside the event
// of the one before, which has passed its turn by then: the turn is nearly
// always free, and taking and passing a free one is one atomic step each, the
// mutex left for when events wait.
struct TriggerTurns {
  // kFree; kHeld: one event has the turn, none waits; kWaitedFor: one has it
  // and others wait. It becomes kWaitedFor, and leaves it, only under the
  // mutex, with `waiting` changed in the same hold.
  static constexpr int kFree = 0, kHeld = 1, kWaitedFor = 2;
  std::atomic<int> state{kFree};
  std::mutex mutex;
  std::deque<void *> waiting;  // the events, in the order fired
};

// What the events of one trigger port share, to keep them in the order
// fired on their way to the trigger queue: how many wait in the thread
// manager's list or are on their way from there to the queue. While any
// does, a later event of the port goes the same way, behind it; only when
// none does may the port's next event go straight onto the queue.
struct TriggerLine {
  std::atomic<uint32_t> waiting{0};
};

struct InstanceRecord {
  const ResolvedComposition *composition = nullptr;
  const char *identifier = nullptr;  // interned: lives as long as the process
  // For calls the engine makes on the instance's behalf (into its node
  // classes, and the child state handed to a subcomposition's entry points).
  ZemCompositionState state{};
  InstanceRecord *parent = nullptr;
  NodeContext *context = nullptr;  // the instance's own composition context
  std::vector<NodeContext *> nodes;
  std::vector<InstanceRecord *> children;  // by node index; null for other nodes
  // The top-level composition sends telemetry and asks the live-edit guards.
  bool isTopLevel = false;
  // The composition's state for its checks, if it has any.
  void *checkState = nullptr;
  // A subcomposition instance: the parent's event that entered it last since
  // its trigger start (0 for none), for the checks of its answers; and the
  // request that event served, which the parent's work on the answer goes
  // on serving (both under requestMutex for writers and servedBy).
  std::atomic<uint64_t> latestRequest{0};
  uint64_t latestServes = 0;
  std::mutex requestMutex;

  void noteRequest(uint64_t request, uint64_t serves) {
    std::lock_guard lock(requestMutex);
    latestServes = serves;
    latestRequest.store(request, std::memory_order_release);
  }
  // The request the parent's event `request` served, when it asked last;
  // else `request` itself (an answer to an earlier question).
  uint64_t servedBy(uint64_t request) {
    std::lock_guard lock(requestMutex);
    return request != 0 && request == latestRequest.load(std::memory_order_relaxed) ? latestServes : request;
  }
  // By node index; only for nodes whose triggers take turns. Their events
  // point at them without a reference (a reference each would be two atomic
  // steps more on every event's path): an event may be discarded after the
  // instance is gone, so they outlive it until no event is left
  // (retireTriggerState).
  std::vector<std::shared_ptr<TriggerTurns>> turns;
  // By trigger index; pointed at by their events, as the turns are.
  std::vector<std::shared_ptr<TriggerLine>> lines;
  // By trigger index: its port's queue and drop semaphore (null for a port
  // that is no trigger port), fixed with the node contexts. Firing reads
  // them here rather than from the port context, whose cache line the
  // workers write. The instance holds a reference on each for its events,
  // which point at them without one, as they point at the lines.
  struct TriggerPortHandles {
    zem::dispatch::Queue *queue = nullptr;
    zem::dispatch::Semaphore *semaphore = nullptr;
  };
  std::vector<TriggerPortHandles> triggerPorts;
  // By trigger index, fixed with the lines and turns: what making each event
  // reads, worked out once rather than per event (its line, its node's
  // turns, and its record's size and where its value goes in it).
  struct TriggerFire {
    TriggerLine *line = nullptr;
    TriggerTurns *turns = nullptr;
    uint32_t recordSize = 0;
    uint32_t valueOffset = 0;
  };
  std::vector<TriggerFire> fires;
  // By cable index: the input port context at its end, fixed with the node
  // contexts, and whether the cable carries data; a transmit goes there
  // without looking the port up through its node's contexts.
  struct CableEnd {
    PortContext *port = nullptr;
    bool carriesData = false;
  };
  std::vector<CableEnd> cableEnds;
  // By send, in the composition's order (ResolvedNode::firstSend, then
  // ResolvedTrigger::firstSend): the output's data cell, the cell and the
  // event flag of the input at the cable's end, how a value goes from one
  // cell to the other, the type, the output's port and whether its class
  // sets its flag. A usual step's transmit, and a trigger's, walks its run
  // of these side by side, with no look-up through the cable, its node or
  // the port contexts. The cells and flags stay where the set-up put them
  // for the record's life (a live edit makes a new record after it has
  // moved them).
  enum class Carry : uint8_t {
    kEventOnly,     // the cable carries no data
    kWord,          // a plain value of one word
    kRetainedWord,  // a retained value of one word: a pointer swapped
    kWide,          // anything wider (storeWide)
  };
  struct SendEnd {
    const void *from = nullptr;
    void *to = nullptr;
    bool *toFlag = nullptr;
    const TypeDescriptor *type = nullptr;
    uint32_t port = 0;
    bool flagged = false;
    Carry carry = Carry::kEventOnly;
  };
  std::vector<SendEnd> sendEnds;
  // Fixed with the node contexts, as the send ends are: the event flags an
  // entering event sets, and for each published input the cells its value
  // goes into (its own port's, then those at the ends of its data cables),
  // so that entering looks up no cable, node or port context.
  std::vector<bool *> enteringFlags;
  struct InputCells {
    const TypeDescriptor *type = nullptr;
    std::vector<void *> cells;
  };
  std::vector<InputCells> inputCells;

  InstanceRecord() = default;
  InstanceRecord(const InstanceRecord &) = delete;
  InstanceRecord &operator=(const InstanceRecord &) = delete;
  ~InstanceRecord();
};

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

// The record a subcomposition entry point is about to be called for, set by
// the engine's own call so that the callee finds its record without a lookup.
thread_local InstanceRecord *enteringRecord = nullptr;

// The runtime state behind a composition state, for the looks every event
// takes at it (its pause, its scheduled workers' group, its next event id),
// read here rather than behind a flat call each.
inline ZemRuntimeState &runtimeOf(const ZemCompositionState *state) {
  return *static_cast<ZemRuntimeState *>(state->runtimeState);
}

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

// ---- Claims -------------------------------------------------------------------

constexpr int64_t kClaimRetryNanoseconds = 1000000;

// Values are copied through buffers on the stack, which hold every record
// type (a layer's scene object is some 300 bytes); bigger ones take the heap.
constexpr size_t kValueBytes = 1024;

// The wait for a node another event holds, every millisecond until it is
// free; out of line, as most claims find the node free.
[[gnu::noinline]] bool claimWhenFree(NodeContext *node, uint64_t eventId) {
  for (;;) {
    if (node->claimingEventId.load(std::memory_order_acquire) == eventId) return true;
    dispatch::Time deadline = dispatch::time(dispatch::kTimeNow, kClaimRetryNanoseconds);
    if (dispatch::semaphoreWait(node->semaphore, deadline) == 0) {
      node->claimingEventId.store(eventId, std::memory_order_release);
      return true;
    }
  }
}

// A free node, taken without reading the clock for a deadline. Alone, the
// claim of a node that the event cannot hold yet: the first claim pass of an
// event with an id of its own (ids are never reused; an entering event
// shares its caller's), where the look for its own id would never pass.
inline bool claimUnheld(NodeContext *node, uint64_t eventId) {
  if (dispatch::semaphoreWait(node->semaphore, dispatch::kTimeNow) != 0) return false;
  node->claimingEventId.store(eventId, std::memory_order_release);
  return true;
}

// A node held by `eventId` passes at once; otherwise one wait on the node
// semaphore, repeated every millisecond while blocking.
inline bool claim(NodeContext *node, uint64_t eventId, bool shouldBlock) {
  if (node->claimingEventId.load(std::memory_order_acquire) == eventId) return true;
  if (claimUnheld(node, eventId)) return true;
  return shouldBlock && claimWhenFree(node, eventId);
}

void releaseNode(NodeContext *node) {
  node->claimingEventId.store(0, std::memory_order_release);
  dispatch::semaphoreSignal(node->semaphore);
}

// The contexts are read once: each claim's and release's atomic steps would
// have them read again per node.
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

// ---- Values -------------------------------------------------------------------

// A value of `Words` words, compared and copied with loads and stores of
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
// over itself keeps it alive).
[[gnu::noinline]] void storeWide(const TypeDescriptor &type, void *cell, const void *value) {
  if (sameBytes(cell, value, type.size)) return;
  // The value's source holds it meanwhile.
  if (type.isRetained()) type.replace(value, cell);
  copyValue(cell, value, type.size);
}

// Stores a value into a cell: the new value is retained before the old one
// is released, so storing a value over itself keeps it alive.
inline void store(const TypeDescriptor &type, void *cell, const void *value) {
  if (type.size != sizeof(uint64_t)) return storeWide(type, cell, value);
  uint64_t old, now;
  memcpy(&old, cell, sizeof(old));
  memcpy(&now, value, sizeof(now));
  if (old == now) return;
  memcpy(cell, &now, sizeof(now));
  // The value's source holds it meanwhile.
  if (type.isRetained()) type.replace(value, &old);
}

struct StateInStorage {
  explicit StateInStorage(const ZemCompositionState *state) { app::pushCompositionState(state); }
  ~StateInStorage() { app::popCompositionState(); }
  StateInStorage(const StateInStorage &) = delete;
  StateInStorage &operator=(const StateInStorage &) = delete;
};

// Output-event flags by port index: one set per chain, reused by each of its
// steps, on the stack for the usual node.
class OutputEventFlags {
 public:
  OutputEventFlags() = default;
  // All `count` flags cleared.
  explicit OutputEventFlags(size_t count) {
    reserve(count);
    std::fill_n(flags_, count, false);
  }
  ~OutputEventFlags() {
    if (flags_ != inline_) delete[] flags_;
  }
  OutputEventFlags(const OutputEventFlags &) = delete;
  OutputEventFlags &operator=(const OutputEventFlags &) = delete;
  bool *get() { return flags_; }

  // Flags for nodes of up to `count` ports, which a chain asks for once for
  // all its steps (ResolvedChain::largestPortCount): they may move.
  bool *reserved(size_t count) {
    reserve(count);
    return flags_;
  }

 private:
  void reserve(size_t count) {
    if (count <= capacity_) return;
    if (flags_ != inline_) delete[] flags_;
    flags_ = new bool[count]();
    capacity_ = count;
  }

  static constexpr size_t kInline = 64;
  bool inline_[kInline];
  bool *flags_ = inline_;
  size_t capacity_ = kInline;
};

// Calls an entry point of a node's class, whose caller has put the state the
// call runs in into thread-local storage (a chain puts its event's there once
// for all its nodes); a subcomposition's entry point gets its child state,
// and finds its record without a lookup. A stock class's call leaves that
// record as it is: only an entry point reads it, and only for its own state.
inline void *callClassInState(NodeContext *node, InstanceRecord *child, const Adapter &adapter, bool *outputEvents,
                              const ResolvedNode &resolved) {
  CallFrame frame{node->portContexts,  node->instanceData, outputEvents, child ? &child->state : nullptr,
                  node->eventFlags,    resolved.replacers.data()};
  if (!child) return adapter.invoke(frame);
  struct Entering {
    explicit Entering(InstanceRecord *child) { enteringRecord = child; }
    ~Entering() { enteringRecord = nullptr; }
  } entering(child);
  return adapter.invoke(frame);
}

void *callClassInState(InstanceRecord &record, uint32_t nodeIndex, const Adapter &adapter, bool *outputEvents) {
  return callClassInState(record.nodes[nodeIndex], record.children[nodeIndex], adapter, outputEvents,
                          record.composition->nodes[nodeIndex]);
}

// The same with the caller's state put into thread-local storage for the call.
void *callClass(InstanceRecord &record, uint32_t nodeIndex, const Adapter &adapter,
                const ZemCompositionState *callerState, bool *outputEvents = nullptr) {
  StateInStorage bracket(callerState);
  return callClassInState(record, nodeIndex, adapter, outputEvents);
}

// Stores the published inputs into PublishedInputs and the inner ports cabled
// from them.
void storePublishedInputs(InstanceRecord &record, const void *const *inputs) {
  if (!inputs) return;
  for (size_t k = 0; k < record.inputCells.size(); ++k) {
    const InstanceRecord::InputCells &input = record.inputCells[k];
    if (!input.type) continue;
    for (void *cell : input.cells) store(*input.type, cell, inputs[k]);
  }
}

// ---- Telemetry and transmission -------------------------------------------------

// Carries a value (when the cable carries data) and the event into the input
// at the cable's end; returns the input. Inline in each transmit's loop over
// cables: a call of its own cost about as much as a word's store.
[[gnu::always_inline]] inline PortContext *carry(InstanceRecord &record, uint32_t cable, const TypeDescriptor *type,
                                                 const void *cell, bool setEvents) {
  const InstanceRecord::CableEnd &end = record.cableEnds[cable];
  PortContext *destination = end.port;
  if (end.carriesData) store(*type, destination->data, cell);
  // Chains of one event that run side by side may send events to one
  // node, into different ports or, through event-only cables, into the
  // same one: each flag is a byte of its own, set atomically. The node
  // reads its flags once its upstream chains are done.
  if (setEvents) std::atomic_ref<bool>(*destination->eventFlag).store(true, std::memory_order_relaxed);
  return destination;
}

// What carry does, through a send end: the value stored as store() does
// (the new one retained before the old one is released), the event set.
[[gnu::always_inline]] inline void carryToEnd(const InstanceRecord::SendEnd &end) {
  using Carry = InstanceRecord::Carry;
  if (end.carry == Carry::kWide) {
    storeWide(*end.type, end.to, end.from);
  } else if (end.carry != Carry::kEventOnly) {
    uint64_t old, now;
    memcpy(&old, end.to, sizeof(old));
    memcpy(&now, end.from, sizeof(now));
    if (old != now) {
      memcpy(end.to, &now, sizeof(now));
      // The value's source holds it meanwhile.
      if (end.carry == Carry::kRetainedWord) end.type->replace(end.from, &old);
    }
  }
  // As carry: a byte of its own, set atomically.
  std::atomic_ref<bool>(*end.toFlag).store(true, std::memory_order_relaxed);
}

// transmitPort with the output and input telemetry of the top-level
// composition, for a flow listener.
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

// Whether the transmits of a node report to a flow listener: asked once per
// node (a listener that comes meanwhile gets the next node's whole).
bool reportsFlow(const InstanceRecord &record, ZemCompositionState *state) {
  return record.isTopLevel && zemHasFlowTelemetryListener(state);
}

// transmitPort without telemetry, for the port's cell.
inline void transmitPortQuietly(InstanceRecord &record, const ResolvedPort &port, const void *cell, bool setEvents) {
  for (uint32_t c : port.cables) carry(record, c, port.type, cell, setEvents);
}

// transmitPort without telemetry.
inline void transmitPortQuietly(InstanceRecord &record, uint32_t nodeIndex, uint32_t portIndex, bool setEvents) {
  transmitPortQuietly(record, record.composition->nodes[nodeIndex].ports[portIndex],
                      record.nodes[nodeIndex]->portContexts[portIndex]->data, setEvents);
}

// Carries an output's value (if any) and event along its cables, with the
// top-level composition's output and input telemetry when `reporting`.
// `setEvents` false hands a maker's list on without an event.
inline void transmitPort(InstanceRecord &record, ZemCompositionState *state, uint32_t nodeIndex, uint32_t portIndex,
                         bool setEvents, bool reporting) {
  if (reporting)
    transmitPortReporting(record, state, nodeIndex, portIndex, setEvents);
  else
    transmitPortQuietly(record, nodeIndex, portIndex, setEvents);
}

void transmitPort(InstanceRecord &record, ZemCompositionState *state, uint32_t nodeIndex, uint32_t portIndex,
                  bool setEvents) {
  transmitPort(record, state, nodeIndex, portIndex, setEvents, reportsFlow(record, state));
}

// transmitPort for a trigger's port, with its event: through its send ends
// when no flow listener takes reports.
void transmitTrigger(InstanceRecord &record, ZemCompositionState *state, const ResolvedTrigger &trigger) {
  if (reportsFlow(record, state)) return transmitPortReporting(record, state, trigger.node, trigger.port, true);
  const InstanceRecord::SendEnd *end = record.sendEnds.data() + trigger.firstSend;
  for (const InstanceRecord::SendEnd *last = end + trigger.sends.size(); end != last; ++end) carryToEnd(*end);
}

// Which outputs a node's run reached, as its step hands them to the
// transmit: the run decides them and the transmit alone reads them, so they
// stay with the step rather than go through each output's port context and
// back.
enum class Reached : uint8_t {
  kNotRun,     // no input had an event: no transmit, the flags stay as they are
  kPortFlags,  // a pseudo-node: the outputs whose port flags are set
  kNone,
  kAll,
  kFlagged,  // the flagged outputs whose class set their flag
};

// `reporting`: reportsFlow's answer, which the caller asks for.
inline void transmitNode(InstanceRecord &record, ZemCompositionState *state, uint32_t nodeIndex,
                         const ResolvedNode &node, const NodeContext &context, Reached reached, const bool *flags,
                         bool reporting) {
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

// Runs a maker with its current inputs and hands its list to the inputs it
// feeds, without an event. Makers run at set-up and when a port of theirs is
// set from outside; the latter claims the maker's receiving nodes and reports
// telemetry.
// `eventId` is the event an update claims for (nodes it already holds pass at
// once).
void runMaker(InstanceRecord &record, ZemCompositionState *state, const ResolvedMaker &maker, bool isUpdate,
              uint64_t eventId = 0) {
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

// ---- Events -------------------------------------------------------------------

struct Event;

// A chain's place in its event's record, which it finds from here
// (eventOf): no pointer to the event, so that the tickets of a wide event
// (an item of twenty chains) stay small and its record fits a cached block.
struct ChainTicket {
  uint32_t chain;
  // Upstream chains not yet done: the one that brings it to 0 readies it.
  std::atomic<uint32_t> upstreamLeft;
  // What it holds of its event's threads while it runs.
  int threads;
  // The next chain waiting for threads in its event's list.
  ChainTicket *nextWaiting;
};

// One event's shared record: what its trigger worker and chain workers need.
// Made by the trigger function in one block with the fired value and one
// ticket per chain, from the firing thread's record cache; given back when
// the last of the workers lets go, which gives its threads back too.
//
// A worker may start after its instance is gone: an event fired while the
// composition stops (a loop asking for its next item while the final claim
// pass waits) is discarded, since the composition is paused by then, and
// discarding reads nothing of the instance but what outlives it until no
// event is left (retireTriggerState): its port's line, its node's turns, its
// trigger queue (the thread manager keeps a waiting worker's queue without a
// reference of its own) and drop semaphore.
struct Event {
  std::atomic<int> references;
  ZemCompositionState state;
  InstanceRecord *record;
  const ResolvedTrigger *trigger;
  uint64_t eventId;
  // The event that, by entering a subcomposition, started the work this
  // event continues (zemSetCurrentRequest); 0 for none.
  uint64_t request;
  // What its nodes serve: `request`, except for an answer of a subcomposition
  // instance, whose request is the event of this composition that asked; the
  // work that answer goes on with serves that event's own request.
  uint64_t serves;
  void *value;  // null for an event-only trigger
  ChainTicket *tickets;
  dispatch::Semaphore *dropSemaphore;  // a drop trigger's
  dispatch::Queue *queue;              // the trigger queue
  TriggerTurns *turns;                 // its node's, if its trigger takes turns
  TriggerLine *line;                   // its trigger port's
  bool isWaiting;                      // counted in line->waiting until its worker starts
  // The threads it was granted off the process budget, written before its
  // worker starts; -1 until then, and for an entering event, which runs on
  // its caller's chain's.
  int threads;
  // Its chains' pool: its threads that no chain holds now, and the chains
  // waiting for some, in the order they came.
  std::mutex threadsMutex;
  int threadsFree;
  ChainTicket *firstWaiting;
  ChainTicket *lastWaiting;
  // Its worker's place on the trigger queue: queuing an event allocates
  // nothing beyond its record. An event is on its queue once at a time.
  dispatch::CallRoom queued;
};

// A count raised on one thread and lowered on another, every event: the
// thread that fires and the worker that lets go. A single counter would
// move its cache line between the two twice an event; two running totals on
// lines of their own let each side write only its own. The count is
// raised - lowered. Every lowering follows its raising, so reading `lowered`
// first and `raised` after can only overstate the count: reading zero means
// it was zero at some moment between the two reads. Only a lowering that
// someone waits for reads the raiser's line.
class SplitCount {
 public:
  void raise() { raised_.value.fetch_add(1, std::memory_order_relaxed); }
  // Sequentially consistent with the waiters' count: either a waiter counted
  // itself before this lowering reads the waiters, or the waiter's look sees
  // this lowering.
  void lower() { lowered_.value.fetch_add(1, std::memory_order_seq_cst); }
  size_t count() const {
    size_t lowered = lowered_.value.load(std::memory_order_seq_cst);
    return raised_.value.load(std::memory_order_seq_cst) - lowered;
  }
  bool hasWaiters() const { return waiters_.load(std::memory_order_seq_cst) != 0; }
  // After a lowering that saw waiters and a count of zero.
  void wakeWaiters() {
    std::lock_guard lock(mutex_);
    zero_.notify_all();
  }
  // Returns once the count has been zero since the call.
  void waitForZero() {
    std::unique_lock lock(mutex_);
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    zero_.wait(lock, [this] { return count() == 0; });
    waiters_.fetch_sub(1, std::memory_order_relaxed);
  }

 private:
  struct alignas(128) Total {
    std::atomic<size_t> value{0};
  };
  Total raised_;
  Total lowered_;
  // Threads in waitForZero. The lowering that empties the count wakes them
  // only while there are any: std::atomic's own wait and notify share a
  // small table of futexes by address, so a notify at the end of every
  // event woke whatever else slept on a futex of the same slot, a wake-up
  // and a spin per event. Its own line: read by every lowering, written
  // only by waiters.
  alignas(128) std::atomic<int> waiters_{0};
  std::mutex mutex_;
  std::condition_variable zero_;
};

// Events not yet let go of, of every instance: a trigger stop waits for
// them, so that no worker runs after the instances and the runtime state.
// Never destroyed: pool threads may let go of events during exit.
[[gnu::always_inline]] inline SplitCount &liveEvents() {
  static SplitCount *count = new SplitCount;
  return *count;
}

// An event's record: the event, its tickets, its value.
constexpr size_t kEventHeaderSize = (sizeof(Event) + 15) / 16 * 16;

Event *eventOf(ChainTicket *ticket) {
  return reinterpret_cast<Event *>(reinterpret_cast<unsigned char *>(ticket - ticket->chain) - kEventHeaderSize);
}

// Each chain's ticket, at its count of upstream chains.
void startTickets(Event &event) {
  const std::vector<uint32_t> &upstream = event.trigger->upstreamCounts;
  for (size_t c = 0; c < upstream.size(); ++c)
    new (&event.tickets[c]) ChainTicket{static_cast<uint32_t>(c), upstream[c], 0, nullptr};
}

// The size of an event's record (the event, its tickets, its value) and
// where its value lies in it.
InstanceRecord::TriggerFire recordLayout(const ResolvedTrigger &trigger) {
  size_t valueSize = trigger.type ? (trigger.type->size + 15) / 16 * 16 : 0;
  size_t ticketsSize = (trigger.chains.size() * sizeof(ChainTicket) + 15) / 16 * 16;
  InstanceRecord::TriggerFire layout;
  layout.valueOffset = static_cast<uint32_t>(kEventHeaderSize + ticketsSize);
  layout.recordSize = static_cast<uint32_t>(kEventHeaderSize + ticketsSize + valueSize);
  return layout;
}

Event *makeEvent(InstanceRecord *record, uint32_t triggerIndex, uint64_t eventId, uint64_t request,
                 uint64_t serves, const void *value) {
  const ResolvedTrigger &trigger = record->composition->triggers[triggerIndex];
  const InstanceRecord::TriggerFire &fire = record->fires[triggerIndex];
  constexpr size_t headerSize = kEventHeaderSize;
  auto *block = static_cast<unsigned char *>(takeRecord(fire.recordSize));
  auto *event = new (block) Event;
  liveEvents().raise();
  event->references.store(1, std::memory_order_relaxed);
  event->state = ZemCompositionState{zemRuntimeState, record->identifier};
  event->record = record;
  event->trigger = &trigger;
  event->eventId = eventId;
  event->request = request;
  event->serves = serves;
  event->tickets = reinterpret_cast<ChainTicket *>(block + headerSize);
  startTickets(*event);
  event->value = nullptr;
  event->dropSemaphore = nullptr;
  event->queue = record->triggerPorts[triggerIndex].queue;
  event->turns = fire.turns;
  event->line = fire.line;
  event->isWaiting = false;
  event->threads = -1;
  event->threadsFree = 0;
  event->firstWaiting = event->lastWaiting = nullptr;
  if (trigger.throttling == Throttling::kDrop) {
    event->dropSemaphore = record->triggerPorts[triggerIndex].semaphore;
  }
  if (trigger.type) {
    event->value = block + fire.valueOffset;
    if (trigger.type->size == sizeof(uint64_t))
      memcpy(event->value, value, sizeof(uint64_t));
    else
      memcpy(event->value, value, trigger.type->size);
  }
  return event;
}

void holdEvent(Event *event) { event->references.fetch_add(1, std::memory_order_relaxed); }

void letGoOfEvent(Event *event) {
  // Only a holder takes a hold more: the only holder lets go without an
  // atomic step (most events have one holder at their end).
  if (event->references.load(std::memory_order_acquire) != 1 &&
      event->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  // Back before the event counts as let go of: whoever waits for the last
  // event finds the whole budget back.
  if (event->threads > 0) threads::returnWholeEvent(&event->state, event->threads);
  event->~Event();
  giveBackRecord(event);
  SplitCount &live = liveEvents();
  live.lower();
  // The raiser's line is read only when someone waits for the count or
  // listens for the flow's end (whenIdle counts a listener before the event
  // that adds it is let go, so this lowering or a later one sees it).
  bool waited = live.hasWaiters();
  if (!waited && !zem::flow::listening()) return;
  if (live.count() != 0) return;
  if (waited) live.wakeWaiters();
  zem::flow::reportIdle();
}

}  // namespace

size_t liveEventCount() { return liveEvents().count(); }

namespace {

// The trigger lines and turns of instances gone, which events discarded
// after their instance's end (a loop asking for its next item while a stop's
// last pass waits) may still point at. They go once no event is left, which
// every stop of the top level waits for before its instances go; those of an
// instance a live edit removed while events ran, when a later instance goes
// with none left.
struct RetiredTriggerState {
  std::mutex mutex;
  std::vector<std::shared_ptr<TriggerLine>> lines;
  std::vector<std::shared_ptr<TriggerTurns>> turns;
  std::vector<InstanceRecord::TriggerPortHandles> ports;  // with the instance's references
};

void retireTriggerState(InstanceRecord &record) {
  // Never destroyed: pool threads may let go of events during exit.
  static RetiredTriggerState *retired = new RetiredTriggerState;
  RetiredTriggerState gone;
  {
    std::lock_guard lock(retired->mutex);
    for (std::shared_ptr<TriggerLine> &line : record.lines)
      if (line) retired->lines.push_back(std::move(line));
    for (std::shared_ptr<TriggerTurns> &turn : record.turns)
      if (turn) retired->turns.push_back(std::move(turn));
    retired->ports.insert(retired->ports.end(), record.triggerPorts.begin(), record.triggerPorts.end());
    record.triggerPorts.clear();
    // Every event that may point at them was made before their instance
    // went: none is left once the count has been zero since.
    if (liveEvents().count() == 0) {
      gone.lines.swap(retired->lines);
      gone.turns.swap(retired->turns);
      gone.ports.swap(retired->ports);
    }
  }
  for (const InstanceRecord::TriggerPortHandles &port : gone.ports) {
    dispatch::release(port.queue);
    dispatch::release(port.semaphore);
  }
}

}  // namespace

InstanceRecord::~InstanceRecord() {
  const CompositionChecks *checks = composition ? composition->table->checks : nullptr;
  if (checkState && checks && checks->freeState) checks->freeState(checkState);
  retireTriggerState(*this);
}

namespace {

// Returns once every event made so far, and every one those make, is let go.
void waitForLiveEvents() { liveEvents().waitForZero(); }

// Fires the trigger port of the instance's node in the parent that its
// published output `k` feeds. A port the program's trigger table left without
// a function lacks it for every event alike: logged once per instance and
// output (identifiers are interned, so they key for the process's life).
void firePublishedOutput(const InstanceRecord &record, size_t k, const void *value) {
  const ResolvedComposition &composition = *record.composition;
  void *function = record.context->portContexts[1 + composition.publishedInputCount() + k]->triggerFunction;
  const PublishedPort &output = composition.table->publishedOutputs[k];
  if (!function) {
    // Kept for the process's life, as the identifiers are: an event still
    // finishing at exit may come here after static destructors have run.
    static auto *mutex = new std::mutex;
    static auto *logged = new std::set<std::pair<const char *, size_t>>;
    bool first;
    {
      std::lock_guard lock(*mutex);
      first = logged->emplace(record.identifier, k).second;
    }
    if (first)
      ZEM_LOG("Error: %s has no trigger function for its published output %s.", record.identifier,
              std::string(output.name).c_str());
    return;
  }
  if (output.type)
    output.type->fire(function, value);
  else
    reinterpret_cast<void (*)()>(function)();
}

// The published outputs that have an event leave the instance: a stateful
// subcomposition fires the trigger ports of its node in the parent (a new
// event there), a stateless one sets its output-event flags.
bool executePublishedOutputs(InstanceRecord &record, NodeContext *node) {
  const ResolvedComposition &composition = *record.composition;
  NodeContext *outside = record.context;
  bool ran = false;
  for (uint64_t p = 0; p < node->portContextCount; ++p) ran |= node->eventFlags[p];
  if (!ran) return false;
  for (size_t k = 0; k < composition.publishedOutputCount(); ++k) {
    PortContext *port = node->portContexts[1 + k];
    if (!composition.table->hasInstanceData) {
      if (outside && outside->outputEvents) zemSetNodeContextOutputEvent(outside, k, node->eventFlags[1 + k]);
      continue;
    }
    if (node->eventFlags[1 + k] && outside && outside->portContexts) firePublishedOutput(record, k, port->data);
  }
  return true;
}

// What a class's event function threw, logged from inside the handler that
// caught it; out of line, as classes seldom throw.
[[gnu::noinline, gnu::cold]] void logThrownFromRun(const ResolvedNode &node, const InstanceRecord &record) {
  try {
    throw;
  } catch (const std::exception &exception) {
    ZEM_LOG("Error: %s of %s ended its run with an exception: %s; its outputs carry no event.",
            node.identifier.c_str(), record.identifier, exception.what());
  } catch (...) {
    ZEM_LOG("Error: %s of %s ended its run with an exception that carries no message; its outputs carry no "
            "event.",
            node.identifier.c_str(), record.identifier);
  }
}

// Calls the node's class for its event, in the state the chain has put into
// thread-local storage, and settles the instance data the call replaced.
// The adapter clears the flags of its output-event arguments first (they
// are the flagged outputs: the consistency test holds every class to it, and
// the engine reads no other) and settles the outputs it replaced. False when the class threw: a class that
// throws ends its own run, not its event's, for the event still has nodes to
// run and to let go of, and a stop waits for it.
[[gnu::always_inline]] inline bool runClass(const InstanceRecord &record, const ResolvedNode &node,
                                            NodeContext *context, InstanceRecord *child, bool *outputEvents) {
  bool finished = true;
  try {
    callClassInState(context, child, node.nodeClass->event, outputEvents, node);
  } catch (...) {
    logThrownFromRun(node, record);
    finished = false;
  }
  return finished;
}

// Runs the node's class for the event when one of its inputs has an event;
// the chain has put the event's state into thread-local storage. The class's
// output-event flags go to `outputEvents`, which the chain's transmit reads.
// Every kind of node: pseudo-nodes, subcompositions, inputs beyond a word,
// and the top level's nodes, which report to a node listener.
[[gnu::always_inline]] inline Reached executeNode(Event &event, uint32_t nodeIndex, const ResolvedNode &node,
                                                  NodeContext *context, bool *outputEvents) {
  InstanceRecord &record = *event.record;
  const bool *events = context->eventFlags;

  if (node.role == NodeRole::kPublishedOutputs)
    return executePublishedOutputs(record, context) ? Reached::kPortFlags : Reached::kNotRun;
  bool through, decided;
  if (node.inputsInOneWord) {
    uint64_t word;
    memcpy(&word, events, sizeof(word));
    if (!(word & node.inputFlags)) return Reached::kNotRun;
    through = word & node.throughFlags;
    decided = word & node.decidedFlags;
  } else {
    // One bit per passing that brought an event, in one pass over the inputs.
    unsigned seen = 0;
    const Passing *passing = node.inputPassing.data();
    for (uint32_t p = 0; p < node.inputEnd; ++p)
      seen |= unsigned(events[p]) << static_cast<unsigned>(passing[p]);
    if (!seen) return Reached::kNotRun;
    through = seen & (1u << static_cast<unsigned>(Passing::kThrough));
    decided = seen & (1u << static_cast<unsigned>(Passing::kDecided));
  }
  if (node.role == NodeRole::kPublishedInputs) return Reached::kPortFlags;

  ZemCompositionState *state = &event.state;
  // Tested once for both reports, against the events listener they go to
  // (a port's listener alone would let a lone finish through): a listener
  // that comes meanwhile gets the next node's whole.
  bool telemetry = record.isTopLevel && zemHasNodeTelemetryListener(state);
  InstanceRecord *child = record.children[nodeIndex];
  // Its entering event runs nested in this chain, on this chain's threads.
  if (child) zemSetNodeContextExecutingEventId(context, event.eventId);
  if (telemetry) zemSendNodeExecutionStarted(state, node.identifier.c_str());
  // An input that lets events through reaches every output; else a
  // deciding one reaches the outputs whose flags the class set.
  Reached reached = Reached::kNone;
  if (runClass(record, node, context, child, outputEvents)) {
    if (through)
      reached = Reached::kAll;
    else if (decided)
      reached = Reached::kFlagged;
  }
  if (telemetry) zemSendNodeExecutionFinished(state, node.identifier.c_str());
  return reached;
}

// executeNode for a usual step (ResolvedStep::usual) outside the top level:
// a stock class, no child, its inputs in one word, no telemetry. All it
// reads of the node is in the step's quick record (QuickStep).
// `frame` holds the chain's output-event flags and no child state; the
// rest is set here for the step (the adapters only read the frame).
[[gnu::always_inline]] inline Reached executeQuickStep(const InstanceRecord &record, const QuickStep &step,
                                                       NodeContext *context, CallFrame &frame) {
  uint64_t word;
  memcpy(&word, context->eventFlags, sizeof(word));
  if (!(word & step.inputFlags)) return Reached::kNotRun;
  // Decided before the call, so that one byte, not two, waits across it.
  Reached reached = word & step.throughFlags    ? Reached::kAll
                    : word & step.decidedFlags ? Reached::kFlagged
                                               : Reached::kNone;
  // As runClass: the class called; its adapter clears the flags it sets
  // and settles the outputs and the instance data it replaced.
  bool finished = true;
  frame.ports = context->portContexts;
  frame.slot = context->instanceData;
  frame.events = context->eventFlags;
  frame.replacers = step.replacers;
  try {
    step.invoke(frame);
  } catch (...) {
    logThrownFromRun(record.composition->nodes[step.node], record);
    finished = false;
  }
  return finished ? reached : Reached::kNone;
}

// transmitNode without telemetry for a usual step, from its quick record
// and its instance's send ends: the same cables in the same order.
[[gnu::always_inline]] inline void transmitQuickStep(const QuickStep &step, const InstanceRecord::SendEnd *sendEnds,
                                                     const NodeContext &context, Reached reached, const bool *flags) {
  if (reached == Reached::kNotRun) return;
  uint64_t portCount = context.portContextCount;  // read once: the stores might alias it
  bool *eventFlags = context.eventFlags;
  if (reached != Reached::kNone) {
    const InstanceRecord::SendEnd *end = sendEnds + step.firstSend, *last = end + step.sendCount;
    if (reached == Reached::kAll) {
      for (; end != last; ++end) carryToEnd(*end);
    } else {
      for (; end != last; ++end)
        if (end->flagged && flags[end->port]) carryToEnd(*end);
    }
  }
  memset(eventFlags, 0, kEventFlagWord);
  for (uint64_t word = kEventFlagWord; word < portCount; word += kEventFlagWord)
    memset(eventFlags + word, 0, kEventFlagWord);
}

// Makes a request current on this thread for a scope, and the one before it
// again after it (an entering event runs nested in its caller's chain).
class RequestScope {
 public:
  explicit RequestScope(uint64_t request) : before_(runtime::exchangeCurrentRequest(request)) {}
  ~RequestScope() { runtime::currentRequest = before_; }
  RequestScope(const RequestScope &) = delete;
  RequestScope &operator=(const RequestScope &) = delete;

 private:
  uint64_t before_;
};

// What the nodes of an event's chains run in: its request current (what
// they fire serves it), its state in thread-local storage for every node
// call, and the output-event flags its steps reuse. Put there once per
// chain, or once for an entering event's chains, run one after the other
// (nothing runs between them that reads either).
struct ChainScope {
  explicit ChainScope(Event &event) : request(event.serves), bracket(&event.state) {}
  RequestScope request;
  StateInStorage bracket;
  OutputEventFlags flags;
};

// A step of any kind: its node executed, what it claims before its transmit
// claimed, its transmit (with a flow listener's reports), and its node let
// go, or kept, or left to the caller that the entering event it ends
// answers. Out of line: the usual step's path stays short without it.
[[gnu::noinline]] void runStep(Event &event, const ResolvedStep &step, const ResolvedNode &node, NodeContext *context,
                               bool *outputEvents) {
  InstanceRecord &record = *event.record;
  ZemCompositionState *state = &event.state;
  Reached reached = executeNode(event, step.node, node, context, outputEvents);
  for (uint32_t claimed : step.claims) claim(record.nodes[claimed], event.eventId, true);
  transmitNode(record, state, step.node, node, *context, reached, outputEvents, reportsFlow(record, state));
  // PublishedOutputs ends the entering event: its caller, waiting on the
  // executing group, releases it. The group is left only now, after the
  // transmit, so that no later event can claim the node while its flags
  // are still being cleared.
  if (step.endsEntering && record.context && event.eventId == zemGetNodeContextExecutingEventId(record.context))
    dispatch::groupLeave(record.context->executingGroup);
  else if (!step.keep)
    releaseNode(context);
}

// What an event's chains read of its instance and its trigger, the same for
// every chain of the event: the tables and the instance's contexts stay as
// they are while the event holds nodes of them (a live edit claims them
// all). Read once per chain, or once for an entering event's chains.
struct ChainReads {
  explicit ChainReads(Event &event)
      : record(*event.record),
        chains(event.trigger->chains.data()),
        nodes(record.composition->nodes.data()),
        contexts(record.nodes.data()),
        sendEnds(record.sendEnds.data()),
        isTopLevel(record.isTopLevel) {}
  InstanceRecord &record;
  const ResolvedChain *chains;
  const ResolvedNode *nodes;
  NodeContext *const *contexts;
  const InstanceRecord::SendEnd *sendEnds;
  bool isTopLevel;
};

// Runs one chain in its event's scope: each node is executed, claims what it
// feeds, transmits and is released. `frame` is what its usual steps' calls
// get alike (executeQuickStep): its output-event flags, the chain's
// largestPortCount at least, and no child state. Made once by the caller,
// for every chain of an entering event.
[[gnu::always_inline]] inline void runChain(Event &event, uint32_t chainIndex, const ChainReads &reads,
                                            CallFrame &frame) {
  bool *outputEvents = frame.outputEvents;
  const ResolvedChain &chain = reads.chains[chainIndex];
  const ResolvedNode *nodes = reads.nodes;
  NodeContext *const *contexts = reads.contexts;
  // The top level's steps report to listeners: they take the full path,
  // which asks for them at each node.
  if (reads.isTopLevel) {
    for (const ResolvedStep &step : chain.steps)
      runStep(event, step, nodes[step.node], contexts[step.node], outputEvents);
    return;
  }
  const InstanceRecord::SendEnd *sendEnds = reads.sendEnds;
  const QuickStep *first = chain.quickSteps.data();
  for (const QuickStep &step : chain.quickSteps) {
    NodeContext *context = contexts[step.node];
    if (!step.usual) {
      runStep(event, chain.steps[&step - first], nodes[step.node], context, outputEvents);
      continue;
    }
    // The usual step: executed, transmitted without telemetry (only the
    // top level reports), let go.
    Reached reached = executeQuickStep(reads.record, step, context, frame);
    transmitQuickStep(step, sendEnds, *context, reached, outputEvents);
    releaseNode(context);
  }
}

void runChain(Event &event, uint32_t chainIndex) {
  ChainScope scope(event);
  ChainReads reads(event);
  CallFrame frame{nullptr, nullptr, scope.flags.reserved(reads.chains[chainIndex].largestPortCount), nullptr, nullptr,
                  nullptr};
  runChain(event, chainIndex, reads, frame);
}

// Runs an entering event's chains one after the other, in the order their
// ends ready them (ResolvedTrigger::stepOrder), on the thread its caller's
// chain runs on and within that chain's threads: the caller waits for them
// anyway.
void runChainsInOrder(Event &event) {
  ChainScope scope(event);
  ChainReads reads(event);
  CallFrame frame{nullptr, nullptr, scope.flags.reserved(event.trigger->largestPortCount), nullptr, nullptr, nullptr};
  for (uint32_t chain : event.trigger->stepOrder) runChain(event, chain, reads, frame);
}

// ---- The event's threads ------------------------------------------------------
//
// An event's threads are its chains' pool: each chain takes between its
// minimum and its maximum of what no other chain holds, and gives them back
// when it is done. A chain that finds too few waits in the event's list; the
// chain that gives threads back starts it.

// What a chain takes of `free` threads of its event, or -1 when its minimum
// isn't free. A minimum above all the event holds is lowered to that, so
// that the chain can't wait for good (the consistency test holds each to its
// trigger's minimum).
int shareOf(const Event &event, const ResolvedChain &chain, int free) {
  if (free < std::min(chain.threads.minimum, event.threads)) return -1;
  return std::max(0, std::min(chain.threads.maximum, free));
}

// True when the chain holds its threads now; else it waits in the list.
bool takeThreads(Event &event, ChainTicket &ticket) {
  std::lock_guard lock(event.threadsMutex);
  int share = shareOf(event, event.trigger->chains[ticket.chain], event.threadsFree);
  if (share >= 0) {
    ticket.threads = share;
    event.threadsFree -= share;
    return true;
  }
  ticket.nextWaiting = nullptr;
  if (event.lastWaiting)
    event.lastWaiting->nextWaiting = &ticket;
  else
    event.firstWaiting = &ticket;
  event.lastWaiting = &ticket;
  return false;
}

void startChain(Event &event, ChainTicket &ticket);

// Gives the chain's threads back, and starts the waiting chains that fit
// now, in the order they came.
void giveBackThreads(Event &event, ChainTicket &ticket) {
  ChainTicket *started = nullptr;
  {
    std::lock_guard lock(event.threadsMutex);
    event.threadsFree += ticket.threads;
    ChainTicket **link = &event.firstWaiting;
    ChainTicket *last = nullptr;
    ChainTicket **startedEnd = &started;
    while (ChainTicket *waiting = *link) {
      int share = shareOf(event, event.trigger->chains[waiting->chain], event.threadsFree);
      if (share < 0) {
        last = waiting;
        link = &waiting->nextWaiting;
        continue;
      }
      waiting->threads = share;
      event.threadsFree -= share;
      *link = waiting->nextWaiting;
      waiting->nextWaiting = nullptr;
      *startedEnd = waiting;
      startedEnd = &waiting->nextWaiting;
    }
    event.lastWaiting = last;
  }
  while (ChainTicket *ticket = started) {
    started = ticket->nextWaiting;
    startChain(event, *ticket);
  }
}

// ---- Chains -------------------------------------------------------------------

void chainWorker(void *context);

// A chain that holds its threads goes to the pool, which runs it on this
// thread after the work already here (or elsewhere, should this thread
// block).
void startChain(Event &event, ChainTicket &ticket) {
  holdEvent(&event);
  dispatch::asyncF(dispatch::globalQueue(), &ticket, chainWorker);
}

// A chain whose upstream chains are done starts once it holds its threads.
void readyChain(Event &event, uint32_t chain) {
  ChainTicket &ticket = event.tickets[chain];
  if (takeThreads(event, ticket)) startChain(event, ticket);
}

// Runs a chain that holds its threads, gives them back, and readies each
// chain for which it was the last upstream chain to be done.
void runHeldChain(Event &event, ChainTicket &ticket) {
  runChain(event, ticket.chain);
  giveBackThreads(event, ticket);
  for (uint32_t dependent : event.trigger->chains[ticket.chain].downstream)
    if (event.tickets[dependent].upstreamLeft.fetch_sub(1, std::memory_order_acq_rel) == 1)
      readyChain(event, dependent);
}

void chainWorker(void *context) {
  auto *ticket = static_cast<ChainTicket *>(context);
  Event *event = eventOf(ticket);
  runHeldChain(*event, *ticket);
  letGoOfEvent(event);
}

// An event's chains, after its worker let go of its trigger's node: the
// first chains other than the inline one start on the pool, and the inline
// one runs here, first (it takes its threads before them). Every event
// holds the threads of its trigger's minimum, which is at least each of its
// chains' (the consistency test's rule), so the inline chain always finds
// its own. The caller's hold on the event is let go.
void runChains(Event *event) {
  const ResolvedTrigger &trigger = *event->trigger;
  if (trigger.inlineChain < 0) {
    if (!trigger.chains.empty())
      ZEM_LOG("Error: Trigger %s of %s has no first chain; its chains are not run.", trigger.portIdentifier.c_str(),
              event->record->identifier);
  } else if (trigger.isFired) {
    runChainsInOrder(*event);
  } else {
    event->threadsFree = event->threads;
    ChainTicket &inlineTicket = event->tickets[trigger.inlineChain];
    bool holds = takeThreads(*event, inlineTicket);
    for (uint32_t chain : trigger.otherFirstChains) readyChain(*event, chain);
    if (holds) runHeldChain(*event, inlineTicket);
  }
  letGoOfEvent(event);
}

// ---- Lifecycle helpers ------------------------------------------------------------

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

bool isTopLevelIdentifier(const char *identifier) { return identifier && !strstr(identifier, "__"); }

}  // namespace

// ---- Records ------------------------------------------------------------------

InstanceRecord *findRecord(const char *compositionIdentifier) {
  if (!compositionIdentifier) return nullptr;
  std::shared_lock lock(recordsMutex);
  auto found = records.find(compositionIdentifier);
  return found == records.end() ? nullptr : found->second;
}

const char *recordIdentifier(const InstanceRecord *record) { return record->identifier; }

// ---- Checks -------------------------------------------------------------------------

void *CheckContext::state() const { return record_.checkState; }
const char *CheckContext::instance() const { return record_.identifier; }

void *CheckContext::cell(const CheckPortBase &port) const {
  const ResolvedComposition &composition = *record_.composition;
  if (port.table() != composition.table || port.slot() >= composition.checkPorts.size()) return nullptr;
  const ResolvedCheckPort &resolved = composition.checkPorts[port.slot()];
  return resolved.found ? record_.nodes[resolved.node]->portContexts[resolved.port]->data : nullptr;
}

void *CheckContext::parentCell(std::string_view output) const {
  // A subcomposition's context is its parent's context of its node, whose
  // ports are "refresh", the published inputs and then the outputs.
  const NodeContext *node = record_.context;
  if (!record_.parent || !node) return nullptr;
  const CompositionTable &table = *record_.composition->table;
  for (size_t k = 0; k < table.publishedOutputs.size(); ++k) {
    if (table.publishedOutputs[k].name != output) continue;
    size_t port = 1 + table.publishedInputs.size() + k;
    return port < node->portContextCount ? node->portContexts[port]->data : nullptr;
  }
  return nullptr;
}

void CheckContext::setEvent(std::string_view port) const {
  uint32_t node, index;
  if (record_.composition->findPort(port, node, index))
    std::atomic_ref<bool>(record_.nodes[node]->eventFlags[index]).store(true, std::memory_order_relaxed);
}

uint64_t CheckContext::latestRequest() const {
  return answering_ ? answering_->latestRequest.load(std::memory_order_acquire) : 0;
}

void CheckContext::fire(std::string_view triggerPort, const void *value, uint64_t request) const {
  uint32_t node, index;
  if (!record_.composition->findPort(triggerPort, node, index)) return;
  const ResolvedPort &port = record_.composition->nodes[node].ports[index];
  void *function = record_.nodes[node]->portContexts[index]->triggerFunction;
  if (!port.isTrigger() || !function) {
    ZEM_LOG("Error: %s of %s has no trigger function; it is not fired.", port.identifier.c_str(), record_.identifier);
    return;
  }
  RequestScope serving(request);
  if (port.type)
    port.type->fire(function, value);
  else
    reinterpret_cast<void (*)()>(function)();
}
void CheckContext::fireOutput(std::string_view output) const {
  const ResolvedComposition &composition = *record_.composition;
  const NodeContext *outside = record_.context;
  if (!composition.table->hasInstanceData || composition.publishedOutputsNode < 0 || !outside ||
      !outside->portContexts)
    return;
  const auto &outputs = composition.table->publishedOutputs;
  for (size_t k = 0; k < outputs.size(); ++k) {
    if (outputs[k].name != output) continue;
    firePublishedOutput(record_, k, record_.nodes[composition.publishedOutputsNode]->portContexts[1 + k]->data);
    return;
  }
}

NodeContext *recordNodeContext(const InstanceRecord *record, uint32_t nodeIndex) { return record->nodes[nodeIndex]; }
const ResolvedComposition &recordComposition(const InstanceRecord *record) { return *record->composition; }

// ---- Contexts -------------------------------------------------------------------

NodeContext *contextInit(const CompositionTable &table, ZemCompositionState *state) {
  const ResolvedComposition &composition = resolve(table);
  logProblemsOnce(composition);
  for (const ResolvedNode &node : composition.nodes) {
    zemAddNodeMetadata(state, node.identifier.c_str());
    for (const ResolvedPort &port : node.ports)
      zemAddPortMetadata(state, port.identifier.c_str(), port.name.c_str(), port.typeIndex, port.initialValue.c_str());
  }

  auto *record = new InstanceRecord;
  record->composition = &composition;
  record->identifier = intern(state->compositionIdentifier);
  record->state = ZemCompositionState{state->runtimeState, record->identifier};
  record->isTopLevel = isTopLevelIdentifier(record->identifier);
  if (table.checks && table.checks->makeState) record->checkState = table.checks->makeState();
  {
    std::unique_lock lock(recordsMutex);
    InstanceRecord *&slot = records[record->identifier];
    delete slot;
    slot = record;
  }

  const CompositionFunctions &functions = *table.functions;
  NodeContext *context = zemCompositionContextInitHelper(
      state, table.hasInstanceData, table.publishedOutputs.size(), functions.createNodeContexts,
      functions.destroyNodeContext, functions.setPortValue);
  record->context = context;
  record->nodes.resize(composition.nodes.size());
  record->children.assign(composition.nodes.size(), nullptr);
  record->turns.resize(composition.nodes.size());
  for (const ResolvedTrigger &trigger : composition.triggers)
    if (trigger.takesTurns && !record->turns[trigger.node]) record->turns[trigger.node] = std::make_shared<TriggerTurns>();
  record->lines.resize(composition.triggers.size());
  for (std::shared_ptr<TriggerLine> &line : record->lines) line = std::make_shared<TriggerLine>();
  record->fires.resize(composition.triggers.size());
  for (size_t t = 0; t < composition.triggers.size(); ++t) {
    const ResolvedTrigger &trigger = composition.triggers[t];
    InstanceRecord::TriggerFire &fire = record->fires[t];
    fire = recordLayout(trigger);
    fire.line = record->lines[t].get();
    fire.turns = trigger.takesTurns ? record->turns[trigger.node].get() : nullptr;
  }
  for (uint32_t n = 0; n < composition.nodes.size(); ++n) {
    record->nodes[n] = zemGetNodeContext(state, n);
    if (composition.nodes[n].role != NodeRole::kSubcomposition) continue;
    std::string child = std::string(record->identifier) + "__" + composition.nodes[n].identifier;
    record->children[n] = findRecord(child.c_str());
    if (record->children[n]) record->children[n]->parent = record;
  }
  record->cableEnds.resize(composition.cables.size());
  for (size_t c = 0; c < composition.cables.size(); ++c) {
    const ResolvedCable &cable = composition.cables[c];
    NodeContext *node = record->nodes[cable.toNode];
    if (node && cable.toPort < node->portContextCount)
      record->cableEnds[c] = {node->portContexts[cable.toPort], cable.carriesData};
  }
  for (auto [node, port] : composition.enteringEvents)
    if (NodeContext *context = record->nodes[node]) record->enteringFlags.push_back(&context->eventFlags[port]);
  if (NodeContext *publishedInputs =
          composition.publishedInputsNode >= 0 ? record->nodes[composition.publishedInputsNode] : nullptr) {
    record->inputCells.resize(composition.publishedInputCount());
    for (size_t k = 0; k < composition.publishedInputCount(); ++k) {
      InstanceRecord::InputCells &input = record->inputCells[k];
      input.type = composition.table->publishedInputs[k].type;
      if (!input.type) continue;
      input.cells.push_back(publishedInputs->portContexts[1 + k]->data);
      for (uint32_t c : composition.publishedInputCables[k])
        if (composition.cables[c].carriesData && record->cableEnds[c].port)
          input.cells.push_back(record->cableEnds[c].port->data);
    }
  }
  record->sendEnds.resize(composition.sendCount);
  auto sendEnds = [&](uint32_t node, uint32_t first, const std::vector<ResolvedNode::Send> &sends) {
    NodeContext *context = record->nodes[node];
    for (size_t i = 0; i < sends.size(); ++i) {
      const ResolvedNode::Send &send = sends[i];
      const InstanceRecord::CableEnd &end = record->cableEnds[send.cable];
      const PortContext *from =
          context && send.port < context->portContextCount ? context->portContexts[send.port] : nullptr;
      // A send whose contexts are missing (the set-up logged them) carries
      // nothing and sets a flag no node reads, rather than reading through
      // a null context.
      static bool unread;
      if (!from || !end.port) {
        record->sendEnds[first + i] = {nullptr, nullptr, &unread, nullptr, send.port, send.flagged};
        continue;
      }
      using Carry = InstanceRecord::Carry;
      const TypeDescriptor *type = end.carriesData ? send.type : nullptr;
      Carry carry = !type                            ? Carry::kEventOnly
                    : type->size != sizeof(uint64_t) ? Carry::kWide
                    : type->isRetained()             ? Carry::kRetainedWord
                                                     : Carry::kWord;
      record->sendEnds[first + i] = {from->data, end.port->data, end.port->eventFlag, type, send.port, send.flagged,
                                     carry};
    }
  };
  for (uint32_t n = 0; n < composition.nodes.size(); ++n)
    sendEnds(n, composition.nodes[n].firstSend, composition.nodes[n].sends);
  for (const ResolvedTrigger &trigger : composition.triggers)
    if (!trigger.sends.empty()) sendEnds(trigger.node, trigger.firstSend, trigger.sends);
  record->triggerPorts.resize(composition.triggers.size());
  for (size_t t = 0; t < composition.triggers.size(); ++t) {
    const ResolvedTrigger &trigger = composition.triggers[t];
    NodeContext *node = trigger.node < record->nodes.size() ? record->nodes[trigger.node] : nullptr;
    if (!node || trigger.port >= node->portContextCount) continue;
    const PortContext *port = node->portContexts[trigger.port];
    record->triggerPorts[t] = {port->triggerQueue, port->triggerSemaphore};
    dispatch::retain(port->triggerQueue);
    dispatch::retain(port->triggerSemaphore);
  }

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

namespace {

// Claims the entering set for the parent's event, stores the inputs, fires
// "fired" and waits until the event has reached PublishedOutputs.
InstanceRecord *enter(const CompositionTable &table, ZemCompositionState *state, const void *const *publishedInputs) {
  InstanceRecord *record = requireRecord(table, state, "An entering event");
  if (!record || !record->context) return nullptr;
  const ResolvedComposition &composition = *record->composition;
  uint64_t eventId = zemGetNodeContextExecutingEventId(record->context);
  claimNodes(*record, composition.enteringSet, eventId);
  record->noteRequest(eventId, runtime::currentRequest);
  storePublishedInputs(*record, publishedInputs);
  PortContext *fired = composition.publishedInputsNode >= 0
                           ? record->nodes[composition.publishedInputsNode]->portContexts
                                 [composition.nodes[composition.publishedInputsNode].ports.size() - 1]
                           : nullptr;
  if (!fired || !fired->triggerFunction) {
    ZEM_LOG("Error: %s has no trigger function for PublishedInputs__fired; its event is not run.", record->identifier);
    releaseNodes(*record, composition.enteringSet);
    return nullptr;
  }
  dispatch::Group *group = record->context->executingGroup;
  dispatch::groupEnter(group);
  reinterpret_cast<void (*)()>(fired->triggerFunction)();
  // Done already when it ran here; else it waits on its queue.
  dispatch::groupWait(group, dispatch::kTimeForever);
  return record;
}

}  // namespace

void instanceEvent(const CompositionTable &table, ZemCompositionState *state, void **,
                   const void *const *publishedInputs) {
  InstanceRecord *record = enter(table, state, publishedInputs);
  if (!record) return;
  releaseNode(record->nodes[record->composition->publishedOutputsNode]);
}

void statelessEvent(const CompositionTable &table, ZemCompositionState *state, const void *const *publishedInputs,
                    void *const *publishedOutputs) {
  InstanceRecord *record = enter(table, state, publishedInputs);
  if (!record) return;
  const ResolvedComposition &composition = *record->composition;
  NodeContext *outputs = record->nodes[composition.publishedOutputsNode];
  for (size_t k = 0; k < composition.publishedOutputCount(); ++k) {
    const TypeDescriptor *type = composition.table->publishedOutputs[k].type;
    if (type && publishedOutputs && publishedOutputs[k])
      memcpy(publishedOutputs[k], outputs->portContexts[1 + k]->data, type->size);
  }
  releaseNode(outputs);
}

// ---- Event flow --------------------------------------------------------------------

namespace {

void startEvent(Event *event);

void passTakenTurn(Event *event);

inline void passTurn(Event *event) {
  if (event->turns) passTakenTurn(event);
}

// True when the event may be scheduled now; otherwise it waits for the
// events its node fired before it.
bool takeTurn(Event *event) {
  TriggerTurns *turns = event->turns;
  if (!turns) return true;
  int seen = TriggerTurns::kFree;
  if (turns->state.compare_exchange_strong(seen, TriggerTurns::kHeld, std::memory_order_acq_rel)) return true;
  std::lock_guard lock(turns->mutex);
  for (;;) {
    seen = turns->state.load(std::memory_order_acquire);
    // Passed meanwhile: taken as a free turn. Held: marked as waited for,
    // unless it was passed between the two steps.
    int next = seen == TriggerTurns::kFree ? TriggerTurns::kHeld : TriggerTurns::kWaitedFor;
    if (seen != TriggerTurns::kWaitedFor &&
        !turns->state.compare_exchange_strong(seen, next, std::memory_order_acq_rel))
      continue;
    if (next == TriggerTurns::kHeld) return true;
    turns->waiting.push_back(event);
    return false;
  }
}

// The event has taken its claim set, or is discarded: the next one goes.
// Out of line, for the few events whose trigger takes turns.
[[gnu::noinline]] void passTakenTurn(Event *event) {
  TriggerTurns *turns = event->turns;
  int seen = TriggerTurns::kHeld;
  if (turns->state.compare_exchange_strong(seen, TriggerTurns::kFree, std::memory_order_acq_rel)) return;
  Event *next;
  {
    std::lock_guard lock(turns->mutex);
    if (turns->waiting.empty()) {
      turns->state.store(TriggerTurns::kFree, std::memory_order_release);
      return;
    }
    next = static_cast<Event *>(turns->waiting.front());
    turns->waiting.pop_front();
    if (turns->waiting.empty()) turns->state.store(TriggerTurns::kHeld, std::memory_order_release);
  }
  startEvent(next);
}

// The worker that runs an event with no chains fired outside the pool, on
// the firing thread, when its claim set is free at once.
void runEventAtOnce(void *context);

// Where an event goes once its turn has come. Granted its threads at once,
// it goes onto its trigger queue, which runs it after the work already
// there; else it waits in the thread manager's list, behind the events of
// its port that wait there, and the manager puts it on the queue once its
// threads are granted. A subcomposition's entering event, which its caller
// waits for, runs right here, nested in the caller's chain, when its queue
// is free. One exception, for the display clock's frame request and a sound
// device's request, which come many times a second while the program
// otherwise rests: an event with no chains, fired by a thread that runs no
// queue's work, runs on that thread when its queue and its claim set are
// free at once, instead of waking a pool thread for a few microseconds of
// work.
void startEvent(Event *event) {
  const ResolvedTrigger &trigger = *event->trigger;
  if (trigger.isFired) {
    if (!dispatch::trySyncF(event->queue, event, trigger.worker))
      dispatch::asyncF(event->queue, &event->queued, event, trigger.worker);
    return;
  }
  TriggerLine *line = event->line;
  int threads = 0;
  if (line->waiting.load(std::memory_order_acquire) == 0 &&
      threads::tryGrantWholeEvent(&event->state, trigger.threads.minimum, trigger.threads.maximum,
                                  trigger.largestChainMinimum, threads)) {
    event->threads = threads;
    if (trigger.chains.empty() && !dispatch::currentQueue() && dispatch::trySyncF(event->queue, event, runEventAtOnce))
      return;
    dispatch::asyncF(event->queue, &event->queued, event, trigger.worker);
    return;
  }
  line->waiting.fetch_add(1, std::memory_order_acq_rel);
  event->isWaiting = true;
  // The manager's loop writes its threads before the worker starts.
  threads::scheduleWholeEventWorker(&event->state, event->queue, event, trigger.worker, trigger.threads.minimum,
                                    trigger.threads.maximum, trigger.largestChainMinimum, event->eventId,
                                    &event->threads);
}

}  // namespace

void fireTrigger(InstanceRecord *record, uint32_t triggerIndex, const void *value) {
  if (!record) {
    ZEM_LOG("Warning: A trigger fired while its composition instance was not set up; the event is dropped.");
    return;
  }
  const ResolvedTrigger &trigger = record->composition->triggers[triggerIndex];
  if (!trigger.worker) {
    ZEM_LOG("Error: Trigger %s of %s has no trigger worker; the event is dropped.", trigger.portIdentifier.c_str(),
            record->identifier);
    return;
  }
  const InstanceRecord::TriggerPortHandles &port = record->triggerPorts[triggerIndex];
  if (!port.queue) {
    // Scheduled, it would never leave the group of scheduled workers, and
    // every stop would wait for it.
    ZEM_LOG("Error: %s of %s is no trigger port; the event is dropped.", trigger.portIdentifier.c_str(),
            record->identifier);
    return;
  }
  const TypeDescriptor *type = trigger.type;
  ZemCompositionState state{zemRuntimeState, record->identifier};

  // A drop trigger whose previous event still holds its node gives up.
  if (trigger.throttling == Throttling::kDrop &&
      dispatch::semaphoreWait(port.semaphore, dispatch::kTimeNow) != 0) {
    if (type && type->isRetained()) {
      type->retain(value);
      type->release(value);
    }
    zemSendEventDropped(&state, trigger.portIdentifier.c_str());
    return;
  }
  // What zemGetTriggerWorkersScheduled and zemGetNextEventId would each look
  // up behind a call: every event reads both.
  ZemRuntimePersistentState &persistent = *runtimeOf(&state).getPersistentState();
  dispatch::groupEnter(persistent.getTriggerWorkersScheduled());
  uint64_t eventId =
      trigger.isFired ? zemGetNodeContextExecutingEventId(record->context) : persistent.getNextEventId();
  // An entering event starts a request: its id is its caller's event's.
  uint64_t request = trigger.isFired ? eventId : runtime::currentRequest;
  // An answer of a subcomposition instance brings this composition's event
  // that asked; what follows it serves what that event served.
  uint64_t serves = request;
  if (!trigger.isFired && trigger.node < record->children.size())
    if (InstanceRecord *answering = record->children[trigger.node]) serves = answering->servedBy(request);
  if (type && type->isRetained()) type->retain(value);
  Event *event = makeEvent(record, triggerIndex, eventId, request, serves, value);
  if (takeTurn(event)) startEvent(event);
}

namespace {

// Discards an event before its claims (the composition is paused): its port
// takes the next one, and it holds nothing.
void discard(Event *event, dispatch::Group *scheduled) {
  const ResolvedTrigger &trigger = *event->trigger;
  if (trigger.type && trigger.type->isRetained()) trigger.type->release(event->value);
  if (event->dropSemaphore) dispatch::semaphoreSignal(event->dropSemaphore);
  passTurn(event);
  dispatch::groupLeave(scheduled);
  letGoOfEvent(event);
}

// Claims the event's claim set in ascending node order, waiting for each
// node another event holds; with `atOnce`, only when every node is free now
// (false, holding none, when one was not).
bool claimSet(Event &event, bool atOnce) {
  const ResolvedTrigger &trigger = *event.trigger;
  InstanceRecord &record = *event.record;
  if (!atOnce) {
    claimNodes(record, trigger.claims, event.eventId);
    return true;
  }
  // Read once: each claim's atomic steps would have them read again per node.
  const uint32_t *claims = trigger.claims.data();
  size_t count = trigger.claims.size();
  NodeContext *const *nodes = record.nodes.data();
  size_t taken = 0;
  while (taken < count && claimUnheld(nodes[claims[taken]], event.eventId)) ++taken;
  if (taken == count) return true;
  for (size_t i = 0; i < taken; ++i) releaseNode(nodes[claims[i]]);
  return false;
}

// The composition's check of a fired event, after its claims; false when it
// refused the event, which then holds nothing more. A subcomposition whose
// answer was refused is told.
bool admitted(Event &event) {
  const ResolvedTrigger &trigger = *event.trigger;
  InstanceRecord &record = *event.record;
  if (trigger.isFired) {
    // Its entering ports' events first: its check may give more.
    for (bool *flag : record.enteringFlags) *flag = true;
    if (trigger.admit) {
      CheckContext check(record, nullptr, event.eventId, event.request);
      trigger.admit(check);
    }
    return true;
  }
  if (!trigger.admit) return true;
  CheckContext check(record, event.value, event.eventId, event.request, record.children[trigger.node]);
  if (trigger.admit(check)) return true;
  if (InstanceRecord *answering = record.children[trigger.node]) {
    const CompositionChecks *checks = answering->composition->table->checks;
    if (checks && checks->answerRefused) {
      std::string_view port = trigger.portIdentifier;
      CheckContext inner(*answering, event.value);
      checks->answerRefused(inner, port.substr(port.rfind("__") + 2));
    }
  }
  if (trigger.type && trigger.type->isRetained()) trigger.type->release(event.value);
  releaseNodes(record, trigger.claims);
  return false;
}

// The fired value into the trigger's port, which takes over the reference
// the trigger function took, and along the port's cables. An entering
// event's port carries nothing.
void storeFiredValue(Event &event) {
  const ResolvedTrigger &trigger = *event.trigger;
  InstanceRecord &record = *event.record;
  if (trigger.isFired) return;
  PortContext *port = record.nodes[trigger.node]->portContexts[trigger.port];
  if (trigger.type && trigger.type->size == sizeof(uint64_t)) {
    // Nearly every fired value is one word: swapped without a call to copy it.
    uint64_t old, now;
    memcpy(&old, port->data, sizeof(old));
    memcpy(&now, event.value, sizeof(now));
    memcpy(port->data, &now, sizeof(now));
    if (trigger.type->isRetained()) trigger.type->release(&old);
  } else if (trigger.type) {
    const TypeDescriptor &type = *trigger.type;
    alignas(16) unsigned char oldBuffer[kValueBytes];
    unsigned char *old = type.size <= sizeof(oldBuffer) ? oldBuffer : static_cast<unsigned char *>(malloc(type.size));
    memcpy(old, port->data, type.size);
    memcpy(port->data, event.value, type.size);
    if (type.isRetained()) type.release(old);
    if (old != oldBuffer) free(old);
  }
  transmitTrigger(record, &event.state, trigger);
}

// The trigger worker: unless the composition is paused, claims the event's
// claim set, passes its node's turn, asks the composition's check, stores
// and carries the fired value, lets go of the trigger's node, leaves the
// group of scheduled workers and runs its chains.
void runEvent(Event *event, bool atOnce) {
  const ResolvedTrigger &trigger = *event->trigger;
  if (event->isWaiting) {
    event->isWaiting = false;
    event->line->waiting.fetch_sub(1, std::memory_order_acq_rel);
  }
  // zemGetTriggerWorkersScheduled and zemIsPaused, without their calls.
  ZemRuntimeState &runtimeState = runtimeOf(&event->state);
  dispatch::Group *scheduled = runtimeState.getPersistentState()->getTriggerWorkersScheduled();
  if (!trigger.isFired && runtimeState.isPaused()) return discard(event, scheduled);
  if (!claimSet(*event, atOnce)) {
    // First on the queue it holds now: it waits there for its nodes.
    dispatch::asyncF(event->queue, &event->queued, event, trigger.worker);
    return;
  }
  passTurn(event);
  bool admit = admitted(*event);
  if (admit) {
    storeFiredValue(*event);
    if (!trigger.isFeedback) releaseNode(event->record->nodes[trigger.node]);
  }
  if (event->dropSemaphore) dispatch::semaphoreSignal(event->dropSemaphore);
  dispatch::groupLeave(scheduled);
  if (admit)
    runChains(event);
  else
    letGoOfEvent(event);
}

void runEventAtOnce(void *context) { runEvent(static_cast<Event *>(context), true); }

}  // namespace

void runTriggerWorker(void *context) { runEvent(static_cast<Event *>(context), false); }

// ---- Top-level entry points ------------------------------------------------------

void fireTriggerPortEvent(const CompositionTable &table, const char *portIdentifier) {
  if (!portIdentifier) return;
  ZemCompositionState *state = zemCreateCompositionState(zemRuntimeState, "Top");
  InstanceRecord *record = findRecord("Top");
  if (record && record->composition->table == &table) {
    const ResolvedComposition &composition = *record->composition;
    // The list is in ascending byte order.
    auto found = std::lower_bound(composition.fireableTriggers.begin(), composition.fireableTriggers.end(),
                                  portIdentifier, [&](uint32_t t, const char *identifier) {
                                    return strcmp(composition.triggers[t].portIdentifier.c_str(), identifier) < 0;
                                  });
    if (found != composition.fireableTriggers.end() &&
        composition.triggers[*found].portIdentifier == portIdentifier) {
      const ResolvedTrigger &trigger = composition.triggers[*found];
      NodeContext *node = record->nodes[trigger.node];
      PortContext *port = node->portContexts[trigger.port];
      if (!port->triggerFunction) {
        ZEM_LOG("Error: Trigger port %s has no trigger function.", trigger.portIdentifier.c_str());
      } else if (trigger.type) {
        claim(node, zemGetNextEventId(state), true);
        trigger.type->fire(port->triggerFunction, port->data);
        releaseNode(node);
      } else {
        reinterpret_cast<void (*)()>(port->triggerFunction)();
      }
    }
  }
  zemFreeCompositionState(state);
}

// ---- Metadata ------------------------------------------------------------------------

namespace {

std::string jsonString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      snprintf(escape, sizeof(escape), "\\u%04x", c);
      quoted += escape;
      continue;
    }
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

const char *describeComposition(const CompositionTable &table, bool isInterface) {
  // Made before main(), while trigger workers may still be registering: a
  // resolution of its own, not the one the engine keeps.
  std::unique_ptr<ResolvedComposition> resolved = resolveFresh(table);
  const ResolvedComposition &composition = *resolved;
  std::set<std::string> dependencies;
  for (const ResolvedNode &node : composition.nodes)
    if (node.role == NodeRole::kStock || node.role == NodeRole::kSubcomposition)
      dependencies.insert(std::string(node.nodeClass->identifier));
  std::string text = "{\"title\":" + jsonString(table.title) + ",\"description\":" + jsonString(table.description) +
                     ",\"dependencies\":[";
  bool first = true;
  for (const std::string &dependency : dependencies) {
    text += (first ? "" : ",") + jsonString(dependency);
    first = false;
  }
  text += "],\"node\":{\"isInterface\":";
  text += isInterface ? "true" : "false";
  if (composition.publishedInputsNode >= 0) {
    text += ",\"triggers\":[";
    bool firstTrigger = true;
    // Ordered by node identifier, then port; a nested instance's carry its
    // class and node, and count their nodes and ports inside it.
    auto describeTriggers = [&](const ResolvedComposition &owner, const std::string &nested) {
      std::vector<const ResolvedTrigger *> triggers;
      for (const ResolvedTrigger &trigger : owner.triggers) triggers.push_back(&trigger);
      std::sort(triggers.begin(), triggers.end(), [&](const ResolvedTrigger *a, const ResolvedTrigger *b) {
        const std::string &nodeA = owner.nodes[a->node].identifier, &nodeB = owner.nodes[b->node].identifier;
        return nodeA != nodeB ? nodeA < nodeB : a->port < b->port;
      });
      for (const ResolvedTrigger *trigger : triggers) {
        const ResolvedNode &node = owner.nodes[trigger->node];
        text += std::string(firstTrigger ? "" : ",") + "{\"nodeIndex\":" + std::to_string(trigger->node) +
                ",\"nodeIdentifier\":" + jsonString(node.identifier) +
                ",\"portName\":" + jsonString(node.ports[trigger->port].name) +
                ",\"portContextIndex\":" + std::to_string(trigger->port) + ",\"eventThrottling\":" +
                (trigger->throttling == Throttling::kDrop ? "\"drop\"" : "\"enqueue\"") +
                ",\"dataType\":" + jsonString(trigger->type ? trigger->type->name : "event") +
                ",\"minWorkerThreadsNeeded\":" + std::to_string(trigger->threads.minimum) +
                ",\"maxWorkerThreadsNeeded\":" + std::to_string(trigger->threads.maximum) +
                ",\"chainCount\":" + std::to_string(trigger->chains.size()) + nested + "}";
        firstTrigger = false;
      }
    };
    describeTriggers(composition, "");
    for (const ResolvedNode &node : composition.nodes) {
      if (node.role != NodeRole::kSubcomposition || !node.subcomposition) continue;
      std::unique_ptr<ResolvedComposition> inner = resolveFresh(*node.subcomposition);
      describeTriggers(*inner, ",\"subcompositionNodeClassName\":" + jsonString(node.nodeClass->identifier) +
                                   ",\"subcompositionNodeIdentifier\":" + jsonString(node.identifier));
    }
    text += "]";
  }
  text += "}}";
  return strdup(text.c_str());
}

}  // namespace zem::engine
