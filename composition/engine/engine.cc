#include "composition/engine/engine.h"

#include "composition/engine/program.h"
#include "composition/engine/record_cache.h"

#include <json-c/json.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "framework/app.h"
#include "framework/flow_idle.h"
#include "framework/heap.h"
#include "platform/cpu/relax.h"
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
// fired on their way to the trigger queue.
//
// `waiting` counts those in the thread manager's lists or on their way from
// there to the queue: while any is, a later event of the port goes the same
// way, behind it; only when none is may the port's next event start at once
// (straight onto the queue, or on the thread that fired it).
//
// An event fired inside an event may wait on its worker thread to start
// there once that event is done with its nodes. It then holds the port's
// reservation, and the events of the port fired meanwhile (from other
// threads, or by the node's next event) park behind it, in order, until it
// has taken its place on the queue.
struct TriggerLine {
  std::atomic<uint32_t> waiting{0};
  // kReserved: an event holds the reservation; kParked: `parked` holds
  // events. One word, so that taking a free reservation and letting go of
  // one nobody parked behind are one atomic step each, with no mutex: those
  // are what nearly every reserved event does. kParked changes only under
  // the mutex, with `parked`, and only while the port is reserved; a parker
  // sets it in the same step that sees the reservation, so a holder letting
  // go either sees it (and takes the mutex) or the parker sees no
  // reservation. Every event started from outside a flow reads the word
  // first and takes the mutex only when the port is reserved (a
  // reservation made before the event was fired is always seen).
  static constexpr uint32_t kReserved = 1, kParked = 2;
  std::atomic<uint32_t> state{0};
  std::mutex mutex;
  std::vector<void *> parked;  // the events, in the order fired

  bool isReserved() const { return state.load(std::memory_order_acquire) & kReserved; }
  // Whether `parked` holds any, for the reserving thread's look before each
  // item of a loop it runs in a row.
  bool anyParked() const { return state.load(std::memory_order_acquire) & kParked; }
  bool tryReserve() {
    uint32_t free = 0;
    return state.compare_exchange_strong(free, kReserved, std::memory_order_acq_rel, std::memory_order_relaxed);
  }
  // The holder lets go when nobody parked behind it; false when some did.
  bool tryLetGo() {
    uint32_t alone = kReserved;
    return state.compare_exchange_strong(alone, 0, std::memory_order_acq_rel, std::memory_order_relaxed);
  }
  // Under the mutex, by the holder, after it changed `parked`.
  void noteParked() { state.store(parked.empty() ? kReserved : kReserved | kParked, std::memory_order_release); }
  // Under the mutex, by an event of the port: parks it behind the
  // reservation when there is one.
  bool parkIfReserved(void *event) {
    uint32_t seen = state.load(std::memory_order_acquire);
    do {
      if (!(seen & kReserved)) return false;
    } while (!state.compare_exchange_weak(seen, seen | kParked, std::memory_order_acq_rel, std::memory_order_acquire));
    parked.push_back(event);
    return true;
  }
};

struct InstanceRecord {
  const ResolvedComposition *composition = nullptr;
  const char *identifier = nullptr;  // interned: lives as long as the process
  // The identifier's key with the thread manager, which every chain's grant
  // and return would otherwise hash anew.
  threads::CompositionHash threadsKey{};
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
  // The threads its next entering event runs on as a whole event of its own
  // (its caller's chain is part of one, and its chains run one after the
  // other within those threads); -1: on its event pool. Written by the
  // caller's chain, which holds the entering set, just before it fires.
  int enteringThreads = -1;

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
// (eventOf): no pointer of its own, so that the tickets of a wide event (an
// item of twenty chains) are one word each and its record fits a cached
// block.
struct ChainTicket {
  uint32_t chain;
  // Upstream chains not yet done: the one that brings it to 0 starts it.
  std::atomic<uint32_t> upstreamLeft;
};

void chainWorker(void *context);

// One event's shared record: what its trigger worker and chain workers need.
// Made by the trigger function in one block with the fired value and one
// ticket per chain, from the firing thread's record cache; given back when
// the last of the workers lets go.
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
  bool holdsReservation;               // of its line, while it waits on the thread that fired it
  bool inlineChainGranted;             // with its trigger's threads, when granted at once
  int wholeThreads;                    // granted as a whole event: its threads; else -1
  int enteringThreads;                 // an entering event's InstanceRecord::enteringThreads
  // A step list's threads became its event pool (poolStepList): from then
  // on its chains claim and return theirs as chains of any event do.
  std::atomic<bool> pooled;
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
  // event woke whatever else slept on a futex of the same slot (the flow
  // watcher did, a wake-up and a spin per event). Its own line: read by
  // every lowering, written only by waiters.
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

// Whether the event's chains run on its whole grant, one at a time: not once
// a step list's threads became its pool.
bool runsWhole(const Event &event) {
  return event.wholeThreads >= 0 && !event.pooled.load(std::memory_order_acquire);
}

// An event's record: the event, its tickets, its value.
constexpr size_t kEventHeaderSize = (sizeof(Event) + 15) / 16 * 16;

Event *eventOf(ChainTicket *ticket) {
  return reinterpret_cast<Event *>(reinterpret_cast<unsigned char *>(ticket - ticket->chain) - kEventHeaderSize);
}

// Each chain's ticket, at its count of upstream chains. A step list's are
// written only once its threads become its pool (poolStepList): until then
// one thread runs its chains and nobody reads them, and most lists end so.
void startTickets(Event &event) {
  const std::vector<uint32_t> &upstream = event.trigger->upstreamCounts;
  for (size_t c = 0; c < upstream.size(); ++c)
    new (&event.tickets[c]) ChainTicket{static_cast<uint32_t>(c), upstream[c]};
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
  if (!trigger.isStepList) startTickets(*event);
  event->value = nullptr;
  event->dropSemaphore = nullptr;
  event->queue = record->triggerPorts[triggerIndex].queue;
  event->turns = fire.turns;
  event->line = fire.line;
  event->isWaiting = false;
  event->holdsReservation = false;
  event->inlineChainGranted = false;
  event->wholeThreads = -1;
  event->enteringThreads = trigger.isFired ? record->enteringThreads : -1;
  event->pooled.store(false, std::memory_order_relaxed);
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
                                                  NodeContext *context, uint64_t chainIndex, bool *outputEvents) {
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
  if (child) {
    zemSetNodeContextExecutingEventId(context, event.eventId);
    child->enteringThreads = -1;
    if (runsWhole(event)) {
      // The chain's share of what its event holds, as its claim on an event
      // pool would have taken. The entering event needs no pool of its own
      // when its chains, one after the other, each fit in it.
      int chainMaximum = event.trigger->chains[chainIndex].threads.maximum;
      int threads = std::max(0, std::min(chainMaximum, event.wholeThreads));
      const ResolvedComposition &inner = *child->composition;
      const ResolvedTrigger *fired = inner.firedTrigger >= 0 ? &inner.triggers[inner.firedTrigger] : nullptr;
      if (fired && (fired->chainsInSequence || fired->isStepList) && fired->largestChainMinimum <= threads)
        child->enteringThreads = threads;
      else
        zemGrantThreadsToSubcompositionOfWholeEvent(state, event.eventId, child->identifier, threads);
    } else {
      zemGrantThreadsToSubcomposition(state, event.eventId, chainIndex, child->identifier);
    }
  }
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

void startFired();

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
// chain, or once for a step list's chains run here one after the other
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
[[gnu::noinline]] void runStep(Event &event, uint32_t chainIndex, const ResolvedStep &step, const ResolvedNode &node,
                               NodeContext *context, bool *outputEvents) {
  InstanceRecord &record = *event.record;
  ZemCompositionState *state = &event.state;
  Reached reached = executeNode(event, step.node, node, context, chainIndex, outputEvents);
  // What was fired here does not wait while the chain waits for a node
  // another event holds. The nodes the event holds already pass without
  // a call.
  bool startedFired = false;
  for (uint32_t claimed : step.claims) {
    NodeContext *claimedNode = record.nodes[claimed];
    if (claimedNode->claimingEventId.load(std::memory_order_acquire) == event.eventId) continue;
    if (!startedFired) startFired();
    startedFired = true;
    claim(claimedNode, event.eventId, true);
  }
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
// all). Read once per chain, or once for a step list's chains, which hold
// the nodes of the chains still to come.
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
// for every chain of a step list.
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
      runStep(event, chainIndex, step, nodes[step.node], contexts[step.node], outputEvents);
    return;
  }
  const InstanceRecord::SendEnd *sendEnds = reads.sendEnds;
  const QuickStep *first = chain.quickSteps.data();
  for (const QuickStep &step : chain.quickSteps) {
    NodeContext *context = contexts[step.node];
    if (!step.usual) {
      runStep(event, chainIndex, chain.steps[&step - first], nodes[step.node], context, outputEvents);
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

// ---- Running work where it became ready ---------------------------------------------
//
// Work that becomes ready on a worker thread may run on that thread, after
// the work that made it ready, instead of a new trip through the thread
// manager and the pool: one dependent chain once its threads are granted, or
// else one event fired from inside the work once that work has let go of its
// nodes. What else became ready starts beside it at once, as before. The
// README's "Running work where it became ready" tells why this keeps the
// order the event flow promises.
//
// Work parked so waits behind the piece of work the thread is running. When
// that piece takes long (a node waiting inside its run for something that
// needs the parked work, or just a slow node), the flow watcher hands what is
// parked there to the pool, as it would have gone without the flow.

// Events fired here that one flow starts on this thread in a row while other
// work waits, before it hands the next ones to the pool, so that the other
// work gets its turn.
constexpr int kTriggerContinuations = 64;

// The flow watcher looks this often while it saw work parked; a thread that
// started no new piece of work from one look to the next, with work parked
// at both, has that work handed on.
constexpr auto kFlowWatchTick = std::chrono::milliseconds(2);
// Once a look finds nothing parked it looks this seldom, for this many looks
// (about a second), without being woken; then it sleeps until work parks.
// Events that come often (a sound's buffers, a drag) so cost a look per slow
// tick instead of a wake-up each; a piece held up meanwhile waits for the
// next slow look and one tick more.
constexpr auto kFlowWatchSlowTick = std::chrono::milliseconds(16);
constexpr int kFlowWatchSlowLooks = 64;

struct ChainItem {
  Event *event;  // with a reference of the item's own
  uint32_t chain;
  bool granted;  // holds its threads
};

// The chain of an item that stands for its event's whole step list, none of
// it started yet.
constexpr uint32_t kStepList = ~uint32_t(0) - 1;

void poolStepList(Event &event, size_t running);

// The chains of an event that are ready and not yet run, from position
// `from` of its step list on, as items of their own. They ask for their
// threads as any chain does: handed on, they may run beside one another,
// and only the event's pool says how many may. The chains before `done`
// are done: while one thread runs the list, nobody reads its tickets, so
// their ends are counted down only now, when someone will.
void readyStepChains(Event &event, size_t done, size_t from, std::vector<ChainItem> &chains) {
  const ResolvedTrigger &trigger = *event.trigger;
  const std::vector<uint32_t> &order = trigger.stepOrder;
  for (size_t p = 0; p < done; ++p)
    for (uint32_t dependent : trigger.chains[order[p]].downstream)
      event.tickets[dependent].upstreamLeft.fetch_sub(1, std::memory_order_acq_rel);
  for (size_t p = from; p < order.size(); ++p)
    if (event.tickets[order[p]].upstreamLeft.load(std::memory_order_acquire) == 0) {
      holdEvent(&event);
      chains.push_back({&event, order[p], false});
    }
}

// A parked step list, as the chains that are ready in it: the first chains.
void splitStepList(const ChainItem &item, std::vector<ChainItem> &chains) {
  poolStepList(*item.event, item.event->trigger->stepOrder.size());
  readyStepChains(*item.event, 0, 0, chains);
  letGoOfEvent(item.event);  // the item's own: the chains hold it now
}

struct FlowHome;

// What became ready on this thread while it ran a piece of work. The
// outermost flow of a thread is that of the worker the pool started; an
// entering event run here has a flow of its own inside it, for its inner
// chains. The lists are its home's, under the home's lock.
struct Flow {
  FlowHome *home = nullptr;
  // Chains ready to run here, in the order they became ready.
  std::vector<ChainItem> ready;
  size_t nextReady = 0;
  // Ready chains refused threads while this thread's chains held them; they
  // ask again when one of those is done, and go to the thread manager when
  // nothing is left to run here.
  std::vector<ChainItem> blocked;
  std::vector<Event *> fired;   // events fired by the work, in order
  // The first ready chain, taken off `ready` by the chain before it, which
  // asked for its threads as it gave its own back; or a step list its
  // worker began here with nothing before it (beginStepList). The drain runs
  // it next. The owner's alone.
  ChainItem taken{};
  bool hasTaken = false;
  // Whether `fired` holds any, for the owner's look before each item of a
  // loop it runs in a row; written under the lock with `fired`.
  std::atomic<bool> anyFired{false};
  int triggersLeft = 0;         // the owner's alone
  // The step list this flow runs and its length (both set under the lock
  // as it starts), and the position in it of the first chain not started:
  // the ready chains from there on count as parked. The owner moves the
  // position on after each chain with one compare-and-swap instead of a
  // hold of the lock per chain; the watcher takes the rest under the lock
  // with one that marks it `kStepsTaken`. Whichever comes first wins, so no
  // chain runs twice and none is left. Once taken, the chain that runs ends
  // as chains do, and the list with it. A list run to its end leaves the
  // position at its length: nothing is left to take, and `stepEvent` is
  // never read again until the next list replaces it.
  static constexpr size_t kStepsTaken = size_t(1) << (sizeof(size_t) * 8 - 1);
  Event *stepEvent = nullptr;
  size_t stepCount = 0;
  std::atomic<size_t> stepNext{0};

  void noteFired() { anyFired.store(!fired.empty(), std::memory_order_release); }
  // Under the lock. A taken list's position is beyond every length.
  bool stepsLeft() const { return stepEvent && stepNext.load(std::memory_order_acquire) < stepCount; }
  bool hasParked() const { return nextReady < ready.size() || !blocked.empty() || !fired.empty() || stepsLeft(); }
  // Moves every parked item out, for the watcher to hand on.
  void takeParked(std::vector<ChainItem> &chains, std::vector<Event *> &events) {
    for (size_t i = nextReady; i < ready.size(); ++i) {
      if (ready[i].chain == kStepList)
        splitStepList(ready[i], chains);
      else
        chains.push_back(ready[i]);
    }
    if (stepEvent) {
      size_t next = stepNext.load(std::memory_order_acquire);
      while (next < stepCount && !stepNext.compare_exchange_weak(next, next | kStepsTaken, std::memory_order_acq_rel,
                                                                 std::memory_order_acquire)) {
      }
      if (next < stepCount) {
        poolStepList(*stepEvent, next - 1);
        readyStepChains(*stepEvent, next - 1, next, chains);
      }
    }
    chains.insert(chains.end(), blocked.begin(), blocked.end());
    events.insert(events.end(), fired.begin(), fired.end());
    ready.clear();
    nextReady = 0;
    blocked.clear();
    fired.clear();
    noteFired();
  }
};

// Guards a thread's flows. The owner takes it for a few instructions to add
// or take an item, the watcher to look and to take what is parked: it is
// nearly always free, and cheaper than a mutex on a path run per item.
class FlowLock {
 public:
  // The free lock is taken where it is asked for; only waiting is a call.
  void lock() {
    if (held_.exchange(true, std::memory_order_acquire)) lockWhenFree();
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  [[gnu::noinline]] void lockWhenFree() {
    for (unsigned spins = 0;;) {
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins % 256 == 0)
          std::this_thread::yield();  // the holder may be off its core
        else
          cpu::relax();
      }
      if (!held_.exchange(true, std::memory_order_acquire)) return;
    }
  }

  std::atomic<bool> held_{false};
};

// The flows of one thread, as the watcher sees them.
struct FlowHome {
  FlowLock lock;
  pid_t tid = 0;  // the owner thread's
  // Pieces of work started here (the owner's writes alone): unchanged over a
  // whole tick with work parked means the thread is held up in one piece.
  std::atomic<uint64_t> pieces{0};
  Flow outer;
  std::vector<std::unique_ptr<Flow>> nested;  // grown under the lock
  size_t nestedDepth = 0;                     // the owner's alone
  // The watcher's, from its last look.
  uint64_t seenPieces = 0;
  bool seenParked = false;

  bool hasParked() const {
    if (outer.hasParked()) return true;
    for (const auto &flow : nested)
      if (flow->hasParked()) return true;
    return false;
  }
  void beginPiece() { pieces.store(pieces.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
};

// The threads' homes and the watcher's state. Never destroyed: pool threads
// and the watcher may outlive static destruction.
struct FlowWatch {
  std::mutex mutex;  // guards homes and started
  std::vector<FlowHome *> homes;
  bool started = false;
  // True while the watcher sleeps until woken: a thread that parks work then
  // wakes it. It ticks while work is parked, and slowly for a while after.
  // It sleeps on a condition variable of its own, not on the atomic: see
  // SplitCount's waiters.
  std::atomic<bool> asleep{true};
  std::mutex sleepMutex;
  std::condition_variable woken;
  std::atomic<size_t> handedOn{0}, wakeUps{0};
};

FlowWatch &flowWatch() {
  static FlowWatch *watch = new FlowWatch;
  return *watch;
}

void watchFlows();

thread_local FlowHome *threadHome = nullptr;

// Retires the thread's home when the thread ends (pool threads end when idle).
struct HomeSlot {
  FlowHome *home = nullptr;
  ~HomeSlot() {
    if (!home) return;
    // A later thread-local destructor that waits for the main thread would
    // otherwise hand on from the home deleted here.
    threadHome = nullptr;
    FlowWatch &watch = flowWatch();
    std::lock_guard lock(watch.mutex);
    std::erase(watch.homes, home);
    delete home;
  }
};

thread_local HomeSlot threadHomeSlot;
thread_local Flow *innermostFlow = nullptr;
thread_local Flow *outermostFlow = nullptr;

void handOnParkedWorkHere();

FlowHome &homeOfThisThread() {
  if (threadHome) return *threadHome;
  static const bool hooked = (dispatch::setMainQueueWaitHook(&handOnParkedWorkHere), true);
  (void)hooked;
  auto *home = new FlowHome;
  home->outer.home = home;
  home->tid = gettid();
  FlowWatch &watch = flowWatch();
  {
    std::lock_guard lock(watch.mutex);
    watch.homes.push_back(home);
    if (!watch.started) {
      // Without it, work parked behind a held-up thread waits for that
      // thread, as before there was a watcher; the next thread tries again.
      try {
        std::thread(watchFlows).detach();
        watch.started = true;
      } catch (const std::system_error &error) {
        ZEM_LOG("Warning: The flow watcher thread couldn't start: %s", error.what());
      }
    }
  }
  threadHome = threadHomeSlot.home = home;
  return *home;
}

// After work was parked (with the home's lock let go since): a sleeping
// watcher is woken. The lock orders this with the watcher's last look: either
// that look saw the work, or this sees the watcher asleep.
[[gnu::noinline]] void wakeSleepingWatcher(FlowWatch &watch) {
  if (watch.asleep.exchange(false, std::memory_order_acq_rel)) {
    std::lock_guard lock(watch.sleepMutex);
    watch.woken.notify_one();
  }
}

// Inline: it follows every item parked, and the watcher is nearly always
// awake while work comes.
inline void wakeWatcher() {
  FlowWatch &watch = flowWatch();
  if (watch.asleep.load(std::memory_order_relaxed)) [[unlikely]]
    wakeSleepingWatcher(watch);
}

// Whether the flow may run one more event fired here. Once it has run its
// share in a row it goes on only while nothing else waits for a thread:
// handing on then would cost a hand-off and let nobody in. Work waiting for
// threads the thread manager holds back is not seen here; the next event's
// grant, refused while a trigger worker waits there, sends it through the
// manager behind that one.
bool mayRunAnotherHere(Flow &flow) {
  if (flow.triggersLeft > 0) return true;
  if (dispatch::poolHasQueuedWork()) return false;
  flow.triggersLeft = kTriggerContinuations;
  return true;
}

void parkChain(Flow &flow, const ChainItem &item) {
  {
    std::lock_guard lock(flow.home->lock);
    flow.ready.push_back(item);
  }
  wakeWatcher();
}

// Work started on this thread ends here when it throws, as the thread
// manager's worker boundary would end it, and the flow goes on.
template <typename Work>
void guarded(Work work) {
  try {
    work();
  } catch (const std::exception &exception) {
    ZEM_LOG("Error: %s", exception.what());
  } catch (...) {
    ZEM_LOG("Error: A worker ended with an exception that carries no message.");
  }
}

inline bool startTrigger(Event *event, bool here);
inline bool launch(Event *event, bool here, bool held);
void startParked(TriggerLine *line);
bool passReservationHere(TriggerLine *line);

class FlowScope {
 public:
  FlowScope() : outer_(innermostFlow) {
    FlowHome &home = homeOfThisThread();
    if (!outermostFlow) {
      flow_ = &home.outer;
      outermostFlow = flow_;
      flow_->triggersLeft = kTriggerContinuations;
      home.beginPiece();
    } else {
      if (home.nestedDepth == home.nested.size()) {
        auto flow = std::make_unique<Flow>();
        flow->home = &home;
        std::lock_guard lock(home.lock);
        home.nested.push_back(std::move(flow));
      }
      flow_ = home.nested[home.nestedDepth++].get();
    }
    innermostFlow = flow_;
  }
  ~FlowScope() {
    innermostFlow = outer_;
    if (flow_ == outermostFlow)
      outermostFlow = nullptr;
    else
      --flow_->home->nestedDepth;
  }
  FlowScope(const FlowScope &) = delete;
  FlowScope &operator=(const FlowScope &) = delete;

  // Runs what became ready here, one piece after the other, until nothing
  // is left to run here.
  void drain();
  bool hasWork() const {
    std::lock_guard lock(flow_->home->lock);
    return flow_->hasTaken || flow_->nextReady < flow_->ready.size() || !flow_->blocked.empty() ||
           (flow_ == outermostFlow && !flow_->fired.empty());
  }

 private:
  Flow *outer_;
  Flow *flow_;
};

// Hands a chain to the thread manager, which starts it on the pool once its
// upstream chains are done and its threads are there.
void scheduleChain(const ChainItem &item) {
  Event &event = *item.event;
  const ResolvedChain &chain = event.trigger->chains[item.chain];
  auto *upstream = static_cast<uint64_t *>(malloc(std::max<size_t>(1, chain.upstream.size()) * sizeof(uint64_t)));
  std::copy(chain.upstream.begin(), chain.upstream.end(), upstream);
  zemScheduleChainWorker(&event.state, dispatch::globalQueue(), &event.tickets[item.chain], chainWorker,
                         chain.threads.minimum, chain.threads.maximum, event.eventId, item.chain, upstream,
                         static_cast<int>(chain.upstream.size()));
}

bool tryGrantChain(const ChainItem &item) {
  Event &event = *item.event;
  // Its chains run one at a time, each within what the event holds.
  if (runsWhole(event)) return true;
  const ResolvedChain &chain = event.trigger->chains[item.chain];
  return threads::tryGrantChainWorker(&event.state, event.record->threadsKey, chain.threads.minimum,
                                      chain.threads.maximum, event.eventId, item.chain, chain.upstream.data(),
                                      static_cast<int>(chain.upstream.size()));
}

constexpr uint32_t kNoChain = ~uint32_t(0);

// The first dependent, in the order they are readied, for which the chain
// that is ending is the last upstream chain not done: that chain's end makes
// it ready for certain (the others have counted down already, each after
// returning its threads).
uint32_t lastWaiterOn(const Event &event, const ResolvedChain &ending) {
  for (uint32_t dependent : ending.downstream)
    if (event.tickets[dependent].upstreamLeft.load(std::memory_order_acquire) == 1) return dependent;
  return kNoChain;
}

ZemThreadManager::ChainRequest requestOf(const ChainItem &item) {
  const Event &event = *item.event;
  const ResolvedChain &chain = event.trigger->chains[item.chain];
  return {chain.threads.minimum, chain.threads.maximum, event.eventId, event.record->threadsKey,
          item.chain, chain.upstream.data(), static_cast<int>(chain.upstream.size())};
}

// The event's threads become its pool (ZemThreadManager::poolWholeEvent)
// before any chain of its step list leaves the thread that runs the list:
// from then on its chains may run beside one another, each on a claim of its
// own, as a trigger worker's chains do. `running` is the position of the
// chain that thread runs now, or the list's size when none runs.
void poolStepList(Event &event, size_t running) {
  startTickets(event);
  const ResolvedTrigger &trigger = *event.trigger;
  const std::vector<uint32_t> &order = trigger.stepOrder;
  bool runs = running < order.size();
  ZemThreadManager::ChainRequest request{};
  if (runs) request = requestOf({&event, order[running], true});
  threads::poolWholeEvent(&event.state, event.record->threadsKey, event.wholeThreads, event.eventId,
                          static_cast<int>(trigger.chains.size()), order.data(), runs ? running : 0,
                          runs ? &request : nullptr, !trigger.isFired);
  event.pooled.store(true, std::memory_order_release);
}

// Runs an event's step list (ResolvedTrigger::isStepList) in the flow: its
// chains one after the other, each a piece of work of its own, on the
// event's whole grant. Once the watcher has taken the ready chains after the
// one running, that one ends as any chain does, and the list with it.
// Under the home's lock, as the list is taken off the ready list (in the
// same hold), or as its worker readies it when the drain runs it next: from
// here on its first chain counts as running, the rest as parked.
void beginStepList(Flow &flow, Event &event) {
  flow.stepEvent = &event;
  flow.stepCount = event.trigger->stepOrder.size();
  flow.stepNext.store(1, std::memory_order_relaxed);
}

// The list was begun (beginStepList).
void runStepList(Flow &flow, Event &event) {
  FlowHome &home = *flow.home;
  const ResolvedTrigger &trigger = *event.trigger;
  const std::vector<uint32_t> &order = trigger.stepOrder;
  size_t position = 0;
  bool handedOn = false;
  {
    ChainScope scope(event);
    // Read once for the list: what its chains share, and the list itself.
    ChainReads reads(event);
    CallFrame frame{nullptr, nullptr, scope.flags.reserved(trigger.largestPortCount), nullptr, nullptr, nullptr};
    const uint32_t *chains = order.data();
    size_t last = order.size() - 1;
    for (;;) {
      uint32_t chain = chains[position];
      try {
        runChain(event, chain, reads, frame);
      } catch (...) {
        // The watcher must not look at an event it may outlive.
        std::lock_guard lock(home.lock);
        flow.stepEvent = nullptr;
        throw;
      }
      // Nothing of the event runs elsewhere: its dependents are counted
      // down by whoever takes the rest of the list (readyStepChains). The
      // last chain ran with the position at the list's end: nothing was
      // left to take.
      if (position == last) break;
      size_t next = position + 1;
      if (!flow.stepNext.compare_exchange_strong(next, position + 2, std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
        // Taken: the watcher made the tickets and the pool under the lock,
        // which this hold orders before what follows here.
        std::lock_guard lock(home.lock);
        flow.stepEvent = nullptr;
        handedOn = true;
        break;
      }
      ++position;
      home.beginPiece();
    }
  }
  if (!handedOn) {
    // An entering event's threads are its caller's chain's.
    if (!trigger.isFired) threads::returnWholeEvent(&event.state, event.wholeThreads);
  } else {
    // Handed on: this chain's threads are its claim on the event's pool
    // now. They go back first, as any chain's do, and the dependents its
    // end readies ask for theirs here.
    uint32_t chain = order[position];
    threads::returnThreadsForChainWorker(&event.state, event.record->threadsKey, event.eventId, chain);
    for (uint32_t dependent : trigger.chains[chain].downstream)
      if (event.tickets[dependent].upstreamLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        holdEvent(&event);
        parkChain(flow, {&event, dependent, false});
      }
  }
  letGoOfEvent(&event);
}

// A chain that holds its threads: runs it, returns them, and readies each
// chain for which it was the last upstream chain to be done, to run here.
// With `drainsNext` the caller drains the innermost flow next, so the chain
// run after this one is known now (the first ready there, else the first
// this one readies) and asks for its threads in the same trip through the
// thread manager as this one gives its own back.
void runChainItem(const ChainItem &item, bool drainsNext) {
  Event &event = *item.event;
  runChain(event, item.chain);
  const ResolvedChain &ending = event.trigger->chains[item.chain];
  Flow *flow = innermostFlow;
  ChainItem next{nullptr, 0, false};
  bool nextTaken = false;
  bool whole = runsWhole(event);
  if (!whole && drainsNext && flow) {
    std::lock_guard lock(flow->home->lock);
    if (flow->nextReady < flow->ready.size()) {
      // Off the list it goes, or the watcher could hand it on with its
      // threads granted but not marked so, and have them granted twice.
      const ChainItem &head = flow->ready[flow->nextReady];
      if (!head.granted && !runsWhole(*head.event)) {
        next = head;
        nextTaken = true;
        if (++flow->nextReady == flow->ready.size()) {
          flow->ready.clear();
          flow->nextReady = 0;
        }
      }
    } else if (uint32_t dependent = lastWaiterOn(event, ending); dependent != kNoChain) {
      next = {&event, dependent, false};
    }
  }
  if (nextTaken) {
    // Run next even when the return below throws: then it asks as usual.
    flow->taken = next;
    flow->hasTaken = true;
  }
  if (whole) {
    if (!event.trigger->isFired) threads::returnWholeEvent(&event.state, event.wholeThreads);
  } else if (!next.event) {
    threads::returnThreadsForChainWorker(&event.state, event.record->threadsKey, event.eventId, item.chain);
  } else {
    next.granted = threads::returnThreadsForChainWorkerAndGrant(&event.state, event.record->threadsKey,
                                                                event.eventId, item.chain, requestOf(next));
    if (nextTaken) flow->taken.granted = next.granted;
  }
  // The one asked for first, so that it runs next even when a chain ending
  // elsewhere just now let this one ready an earlier one too.
  uint32_t readiedFirst = next.event && !nextTaken ? next.chain : kNoChain;
  if (readiedFirst != kNoChain &&
      event.tickets[readiedFirst].upstreamLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    holdEvent(&event);
    parkChain(*flow, next);
  }
  for (uint32_t dependent : ending.downstream)
    if (dependent != readiedFirst &&
        event.tickets[dependent].upstreamLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      holdEvent(&event);
      parkChain(*flow, {&event, dependent, false});
    }
  letGoOfEvent(&event);
}

// Starts events that waited in a flow, in order, elsewhere.
void startEvents(const std::vector<Event *> &events) {
  for (Event *event : events) guarded([event] { startTrigger(event, false); });
}

// Starts the events fired on this thread that wait in its flow, in order.
void startFired() {
  Flow *flow = outermostFlow;
  if (!flow) return;
  thread_local std::vector<Event *> events;
  {
    std::lock_guard lock(flow->home->lock);
    if (flow->fired.empty()) return;
    events.swap(flow->fired);
    flow->noteFired();
  }
  startEvents(events);
  events.clear();
}

// A parked chain the watcher took: it runs on the pool, at once when its
// threads are granted now, else once the thread manager grants them.
void handOffChain(ChainItem item) {
  if (!item.granted) item.granted = tryGrantChain(item);
  if (item.granted)
    dispatch::asyncF(dispatch::globalQueue(), &item.event->tickets[item.chain], chainWorker);
  else
    scheduleChain(item);
}

// A thread about to wait for the main thread's turn (a node's work done
// there) hands on what is parked in its flows, as the watcher would once it
// saw the thread asleep: that wait lasts as long as the main thread is busy
// with the user interface, and what waits here need not wait for it.
void handOnParkedWorkHere() {
  FlowHome *home = threadHome;
  if (!home) return;
  std::vector<ChainItem> chains;
  std::vector<Event *> events;
  {
    std::lock_guard lock(home->lock);
    if (!home->hasParked()) return;
    home->outer.takeParked(chains, events);
    for (const auto &flow : home->nested) flow->takeParked(chains, events);
  }
  flowWatch().handedOn.fetch_add(events.size() + chains.size(), std::memory_order_relaxed);
  // The events first, as the watcher starts them.
  startEvents(events);
  for (const ChainItem &item : chains) guarded([&] { handOffChain(item); });
}

// One look at every thread's flows. With `handOff`, takes the parked work of
// each thread held up in one piece since the last look and asleep in the
// kernel now (waiting for something: a thread merely slow, or waiting for a
// processor on a busy machine, keeps its work); else only tells whether any
// work is parked.
bool lookAtFlows(bool handOff, std::vector<ChainItem> &chains, std::vector<Event *> &events) {
  FlowWatch &watch = flowWatch();
  std::lock_guard lock(watch.mutex);
  bool anyParked = false;
  for (FlowHome *home : watch.homes) {
    std::lock_guard flowLock(home->lock);
    bool parked = home->hasParked();
    anyParked |= parked;
    if (!handOff) continue;
    uint64_t pieces = home->pieces.load(std::memory_order_relaxed);
    if (parked && home->seenParked && pieces == home->seenPieces && dispatch::threadSleeps(home->tid)) {
      home->outer.takeParked(chains, events);
      for (const auto &flow : home->nested) flow->takeParked(chains, events);
      parked = false;
    }
    home->seenParked = parked;
    home->seenPieces = pieces;
  }
  return anyParked;
}

// The flow watcher's thread: ticks while work is parked somewhere, slowly
// for a while after, and then sleeps until work parks.
void watchFlows() {
  pthread_setname_np(pthread_self(), "zem-flow-watch");
  FlowWatch &watch = flowWatch();
  std::vector<ChainItem> chains;
  std::vector<Event *> events;
  for (;;) {
    {
      std::unique_lock lock(watch.sleepMutex);
      watch.woken.wait(lock, [&] { return !watch.asleep.load(std::memory_order_acquire); });
    }
    for (int emptyLooks = 0;;) {
      watch.wakeUps.fetch_add(1, std::memory_order_relaxed);
      bool parked = true;
      guarded([&] { parked = lookAtFlows(true, chains, events); });
      // The events first: they hold their ports, and the chains may be
      // what they wait behind no longer.
      watch.handedOn.fetch_add(events.size() + chains.size(), std::memory_order_relaxed);
      startEvents(events);
      for (const ChainItem &item : chains) guarded([&] { handOffChain(item); });
      chains.clear();
      events.clear();
      if (parked) {
        emptyLooks = 0;
      } else if (++emptyLooks < kFlowWatchSlowLooks) {
        std::this_thread::sleep_for(kFlowWatchSlowTick);
        continue;
      } else {
        watch.asleep.store(true, std::memory_order_seq_cst);
        // Work parked before that store was seen by nobody: look again.
        bool parkedMeanwhile = true;
        guarded([&] { parkedMeanwhile = lookAtFlows(false, chains, events); });
        if (!parkedMeanwhile) break;
        watch.asleep.store(false, std::memory_order_relaxed);
        emptyLooks = 0;
      }
      std::this_thread::sleep_for(kFlowWatchTick);
    }
  }
}

void FlowScope::drain() {
  Flow &flow = *flow_;
  FlowHome &home = *flow.home;
  // Whether `blocked` may hold chains: only this thread adds to it (the
  // watcher only takes), so while this thread has added none since it last
  // emptied it, it is empty, and a chain's end needs no hold of the lock to
  // move it back.
  bool mayHaveBlocked = true;
  for (;;) {
    ChainItem item;
    bool haveItem = false, blocked = false;
    Event *here = nullptr;
    bool startRest = false;
    if (flow.hasTaken) {
      // A chain taken so asks for its own threads; a step list holds its
      // whole grant and was begun already.
      item = flow.taken;
      flow.hasTaken = false;
      haveItem = true;
    } else {
      std::lock_guard lock(home.lock);
      if (flow.nextReady < flow.ready.size()) {
        item = flow.ready[flow.nextReady++];
        haveItem = true;
        if (flow.nextReady == flow.ready.size()) {
          flow.ready.clear();
          flow.nextReady = 0;
        }
        // A step list holds its whole grant already.
        if (item.chain == kStepList) beginStepList(flow, *item.event);
      } else if (!flow.blocked.empty()) {
        blocked = true;
      } else {
        // This thread's events hold no nodes now: the events fired here run
        // here, one after the other in the order fired, until the thread has
        // run its share; then the rest start elsewhere, in that order.
        if (&flow != outermostFlow || flow.fired.empty()) return;
        if (mayRunAnotherHere(flow)) {
          here = flow.fired.front();
          flow.fired.erase(flow.fired.begin());
          flow.noteFired();
        } else {
          startRest = true;
        }
      }
    }
    if (haveItem) {
      // What the pieces fired waits until the chains here are done and then
      // runs here too (above): started beside the chain that follows, each
      // would cost a hand-off to another thread.
      if (!item.granted) guarded([&] { item.granted = tryGrantChain(item); });
      if (!item.granted) {
        std::lock_guard lock(home.lock);
        flow.blocked.push_back(item);
        mayHaveBlocked = true;
        continue;
      }
      home.beginPiece();
      if (item.chain == kStepList)
        guarded([&] { runStepList(flow, *item.event); });
      else
        guarded([&] { runChainItem(item, true); });
      // What it returned may be what the refused chains wait for.
      if (mayHaveBlocked) {
        std::lock_guard lock(home.lock);
        flow.ready.insert(flow.ready.end(), flow.blocked.begin(), flow.blocked.end());
        flow.blocked.clear();
        mayHaveBlocked = false;
      }
      continue;
    }
    // Those wait for threads that chains on other threads hold: the thread
    // manager starts them once those are back. An event run here next must
    // not wait for nodes their events hold.
    if (blocked) {
      thread_local std::vector<ChainItem> refused;
      {
        std::lock_guard lock(home.lock);
        refused.swap(flow.blocked);
        mayHaveBlocked = false;
      }
      for (const ChainItem &chain : refused) guarded([&] { scheduleChain(chain); });
      refused.clear();
      continue;
    }
    if (startRest) {
      startFired();
      continue;
    }
    bool ranHere = false;
    home.beginPiece();
    guarded([&] { ranHere = startTrigger(here, true); });
    if (ranHere) --flow.triggersLeft;
  }
}

void chainWorker(void *context) {
  auto *ticket = static_cast<ChainTicket *>(context);
  FlowScope flow;
  guarded([&] { runChainItem({eventOf(ticket), ticket->chain, true}, true); });
  flow.drain();
}

}  // namespace

FlowWatchCounts flowWatchCounts() {
  FlowWatch &watch = flowWatch();
  return {watch.handedOn.load(std::memory_order_relaxed), watch.wakeUps.load(std::memory_order_relaxed)};
}

namespace {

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
  record->threadsKey = ZemThreadManager::hashOf(record->identifier);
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
  // Unless it ran here, this thread now waits for another one: what was
  // fired here must not wait for it too.
  if (dispatch::groupWait(group, dispatch::kTimeNow) != 0) {
    startFired();
    dispatch::groupWait(group, dispatch::kTimeForever);
  }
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

bool triggerWorkerBody(Event *event, bool claimAtOnce);

bool grantAtOnce(Event *event);

// A loop's next item. While an event run here holds its port's reservation
// and does all its work in its worker (one chain), the port's next event
// fired on this thread meanwhile (a build loop asking for its next item)
// waits here, when it is the port's next in order (nothing parked behind the
// reservation) and nothing else fired on this thread waits before it. Once
// the event is done it runs here, on the trigger queue the event held, as
// the flow would have run it: the same grant, pause test, claims, stores,
// telemetry and releases, without the trips through the flow's list, the
// port's parked list and the queue.
struct LoopTurn {
  TriggerLine *line;
  Event *next;
};
thread_local LoopTurn *loopTurn = nullptr;

bool waitsForLoopTurn(Event *event) {
  LoopTurn *turn = loopTurn;
  Flow *flow = outermostFlow;
  if (!turn || turn->next || turn->line != event->line || !flow) return false;
  if (flow->anyFired.load(std::memory_order_acquire)) return false;
  if (turn->line->anyParked()) return false;
  turn->next = event;
  return true;
}

// Makes the loop turn of the event run here current for its worker, and
// hands an item that could not run here to the port's parked list, first,
// where the reservation passes to it.
class LoopTurnScope {
 public:
  LoopTurnScope(TriggerLine *line, bool loops) : turn_{line, nullptr}, outer_(loopTurn) {
    loopTurn = loops ? &turn_ : nullptr;
  }
  ~LoopTurnScope() {
    loopTurn = outer_;
    if (turn_.next) giveBack(turn_.next);
  }
  LoopTurnScope(const LoopTurnScope &) = delete;
  LoopTurnScope &operator=(const LoopTurnScope &) = delete;
  Event *takeNext() { return std::exchange(turn_.next, nullptr); }
  void giveBack(Event *event) {
    std::lock_guard lock(turn_.line->mutex);
    turn_.line->parked.insert(turn_.line->parked.begin(), event);
    turn_.line->noteParked();
  }

 private:
  LoopTurn turn_;
  LoopTurn *outer_;
};

// Runs the event's worker here and after it, in turn, the loop's items it
// fired (LoopTurn) while this thread may run more in a row and their threads
// are granted at once and nothing waits on the queue before them. False when
// the last one could not take its claim set at once: it went onto its
// queue, first behind this.
bool runLoopHere(Event *event, TriggerLine *reserved) {
  const ResolvedTrigger &trigger = *event->trigger;
  LoopTurnScope scope(reserved, reserved && !trigger.isFired && trigger.chains.size() == 1);
  for (;;) {
    if (!triggerWorkerBody(event, true)) {
      dispatch::asyncF(event->queue, &event->queued, event, event->trigger->worker);
      return false;
    }
    event = scope.takeNext();
    if (!event) return true;
    Flow *flow = outermostFlow;
    if (dispatch::serialQueueHasWaitingWork(event->queue) || !mayRunAnotherHere(*flow) || !grantAtOnce(event)) {
      scope.giveBack(event);
      return true;
    }
    --flow->triggersLeft;
    flow->home->beginPiece();
  }
}

// The worker of an event started on the thread that was running when it
// became ready, holding the trigger queue, inside the flow already there. It
// waits for no node here: when its claim set is not free at once, it goes
// onto its queue, first behind this, with the threads it was granted.
void runTriggerWorkerHere(void *context) {
  auto *event = static_cast<Event *>(context);
  guarded([event] {
    // Only startTrigger launches an event that holds its reservation, and it
    // holds the event for the whole launch, this call included: the line
    // outlives the event's other holders here without a reference of its own.
    TriggerLine *reserved = nullptr;
    if (event->holdsReservation) {
      event->holdsReservation = false;
      reserved = event->line;
    }
    bool ranHere;
    try {
      ranHere = runLoopHere(event, reserved);
    } catch (...) {
      // The port must not stay reserved for an event that failed (an
      // allocation): its later events would park behind it for good.
      if (reserved) startParked(reserved);
      throw;
    }
    // Its place on the queue is taken: what parked behind it follows.
    if (reserved && !(ranHere && passReservationHere(reserved))) startParked(reserved);
  });
}

// The threads of the event's worker (and of its inline chain, under the same
// lock), when they are granted at once: nothing waits before it in the thread
// manager and no event of its port waits for them there.
bool grantAtOnce(Event *event) {
  const ResolvedTrigger &trigger = *event->trigger;
  TriggerLine *line = event->line;
  if (!line || line->waiting.load(std::memory_order_acquire) != 0) return false;
  if (event->enteringThreads >= 0) {
    // On its caller's chain's threads: nothing to take, only the test every
    // grant made now begins with.
    if (!zemIsSchedulingWorkers(&event->state)) return false;
    event->wholeThreads = event->enteringThreads;
    event->inlineChainGranted = true;
    return true;
  }
  if (trigger.isWholeEvent) {
    int threads = 0;
    if (!threads::tryGrantWholeEvent(&event->state, trigger.threads.minimum, trigger.threads.maximum,
                                     trigger.largestChainMinimum, threads))
      return false;
    event->wholeThreads = threads;
    event->inlineChainGranted = true;
    return true;
  }
  int chains = static_cast<int>(trigger.chains.size());
  if (trigger.inlineChain < 0)
    return threads::tryGrantTriggerWorker(&event->state, event->record->threadsKey, trigger.threads.minimum,
                                          trigger.threads.maximum, event->eventId, chains);
  const ResolvedChain &inlineChain = trigger.chains[trigger.inlineChain];
  ZemThreadManager::ChainGrant grant{inlineChain.threads.minimum, inlineChain.threads.maximum,
                                     static_cast<uint64_t>(trigger.inlineChain), false};
  bool granted = threads::tryGrantTriggerWorker(&event->state, event->record->threadsKey, trigger.threads.minimum,
                                                trigger.threads.maximum, event->eventId, chains, &grant);
  event->inlineChainGranted = grant.granted;
  return granted;
}

// Starts the event's trigger worker: on this thread at once when `here`
// allows and nothing stands before it (no event of its port waits, its
// threads are granted now, its trigger queue is idle); else straight onto
// its trigger queue when its threads are granted now; else through the
// thread manager, behind what waits there. True when it ran here.
// `held`: the caller holds the event until this returns, and so its queue.
[[gnu::always_inline]] inline bool launch(Event *event, bool here, bool held) {
  const ResolvedTrigger &trigger = *event->trigger;
  TriggerLine *line = event->line;
  int chains = static_cast<int>(trigger.chains.size());
  auto runHere = [event, held] {
    return held ? dispatch::trySyncFKept(event->queue, event, runTriggerWorkerHere)
                : dispatch::trySyncF(event->queue, event, runTriggerWorkerHere);
  };
  if (grantAtOnce(event)) {
    if (here && trigger.isFired) {
      // Its caller waits for it: its chains run here before that wait, in a
      // flow of their own.
      FlowScope inner;
      if (runHere()) {
        inner.drain();
        return true;
      }
    } else if (here && runHere()) {
      return true;
    }
    event->holdsReservation = false;
    dispatch::asyncF(event->queue, &event->queued, event, trigger.worker);
    return false;
  }
  if (line) {
    line->waiting.fetch_add(1, std::memory_order_acq_rel);
    event->isWaiting = true;
  }
  event->holdsReservation = false;
  if (trigger.isWholeEvent) {
    // The loop writes its threads before the worker starts.
    event->inlineChainGranted = true;
    zemScheduleWholeEventWorker(&event->state, event->queue, event, trigger.worker, trigger.threads.minimum,
                                trigger.threads.maximum, trigger.largestChainMinimum, event->eventId,
                                &event->wholeThreads);
    return false;
  }
  // The manager's loop starts it on its event pool, which its caller's chain
  // left to it.
  if (event->enteringThreads >= 0)
    zemGrantThreadsToSubcompositionOfWholeEvent(&event->state, event->eventId, event->state.compositionIdentifier,
                                                event->enteringThreads);
  zemScheduleTriggerWorker(&event->state, event->queue, event, trigger.worker, trigger.threads.minimum,
                           trigger.threads.maximum, event->eventId, chains);
  return false;
}

// Starts the event in its port's order: an event that holds the port's
// reservation goes, then lets the events parked behind it go; any other
// parks behind a reservation. True when it ran here.
[[gnu::always_inline]] inline bool startTrigger(Event *event, bool here) {
  TriggerLine *line = event->line;
  if (event->holdsReservation) {
    // The event may be let go once it is on its way: a hold of it until the
    // parked ones went keeps its line and its queue, which go only once no
    // event is left (retireTriggerState).
    holdEvent(event);
    bool ranHere;
    try {
      ranHere = launch(event, here, true);
    } catch (...) {
      // The port must not stay reserved for an event that never went.
      startParked(line);
      letGoOfEvent(event);
      throw;
    }
    if (!ranHere) startParked(line);  // else its worker let the parked ones go
    letGoOfEvent(event);
    return ranHere;
  }
  if (line && line->isReserved()) {
    std::lock_guard lock(line->mutex);
    if (line->parkIfReserved(event)) return false;
  }
  return launch(event, here, false);
}

// Lets go of the port's reservation, which the caller holds: the events
// parked behind it start in order (those that park meanwhile too).
void startParked(TriggerLine *line) {
  for (;;) {
    if (line->tryLetGo()) return;
    std::vector<void *> parked;
    {
      std::lock_guard lock(line->mutex);
      parked.swap(line->parked);
      line->noteParked();
    }
    for (void *event : parked) guarded([event] { launch(static_cast<Event *>(event), false, false); });
  }
}

// After the port's reserved event ran here (its chains too, when it had one
// first chain, which may have fired the port again): the first event parked
// behind it takes the reservation over and waits in this thread's flow to
// run here in turn, instead of a hand-off to the pool; the others stay
// parked behind it. False when nothing is parked or this thread has run its
// share: the caller lets the reservation go.
bool passReservationHere(TriggerLine *line) {
  // Nothing parked: the caller's one atomic step lets the reservation go
  // (one that parks meanwhile is started from there, as if it had come a
  // moment later).
  if (!line->anyParked()) return false;
  Flow *flow = outermostFlow;
  if (!flow || !mayRunAnotherHere(*flow)) return false;
  Event *next;
  {
    std::lock_guard lock(line->mutex);
    if (line->parked.empty()) return false;
    next = static_cast<Event *>(line->parked.front());
    line->parked.erase(line->parked.begin());
    line->noteParked();
  }
  next->holdsReservation = true;
  {
    std::lock_guard lock(flow->home->lock);
    flow->fired.push_back(next);
    flow->noteFired();
  }
  wakeWatcher();
  return true;
}

// An event whose turn has come. One fired from a node's event function on
// a worker thread reserves its port and waits in the thread's outermost flow
// until the work under way there is done with its nodes; the rest start at
// once. A subcomposition's entering event, which its
// caller waits for, starts at once, here when it may.
[[gnu::always_inline]] inline void scheduleTriggerWorker(Event *event, bool firedByNode) {
  if (event->trigger->isFired) {
    startTrigger(event, innermostFlow != nullptr);
    return;
  }
  if (firedByNode && waitsForLoopTurn(event)) return;
  Flow *flow = outermostFlow;
  // An event with no chains, fired by a thread that runs no event (a display
  // clock's tick, a sound device asking for samples), is done once it has
  // taken and let go of its claim set: it runs here when it can at once,
  // rather than waking a pool thread for a few microseconds' work. Such
  // events come many times a second while the program otherwise rests, and
  // on a busy machine each wake-up costs far more processor time than that.
  if (!flow && event->trigger->chains.empty()) {
    startTrigger(event, true);
    return;
  }
  TriggerLine *line = event->line;
  if (firedByNode && flow && line && mayRunAnotherHere(*flow)) {
    if (line->waiting.load(std::memory_order_acquire) == 0 && line->tryReserve()) {
      event->holdsReservation = true;
      {
        std::lock_guard lock(flow->home->lock);
        flow->fired.push_back(event);
        flow->noteFired();
      }
      wakeWatcher();
      return;
    }
  }
  startTrigger(event, false);
}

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
  scheduleTriggerWorker(next, false);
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
  if (takeTurn(event)) scheduleTriggerWorker(event, true);
}

namespace {

// The event's threads back, when no chain of it ran.
void returnTriggerThreads(Event &event) {
  if (event.wholeThreads < 0)
    zemReturnThreadsForTriggerWorker(&event.state, event.eventId);
  else if (!event.trigger->isFired)
    threads::returnWholeEvent(&event.state, event.wholeThreads);
}

// `claimAtOnce`: the worker runs where the event was fired, and only if it
// can take its claim set at once; false when it could not and did nothing.
bool triggerWorkerBody(Event *event, bool claimAtOnce) {
  const ResolvedTrigger &trigger = *event->trigger;
  if (event->isWaiting) {
    event->isWaiting = false;
    event->line->waiting.fetch_sub(1, std::memory_order_acq_rel);
  }
  ZemCompositionState *state = &event->state;
  // zemGetTriggerWorkersScheduled and zemIsPaused, without their calls.
  ZemRuntimeState &runtimeState = runtimeOf(state);
  dispatch::Group *scheduled = runtimeState.getPersistentState()->getTriggerWorkersScheduled();

  if (!trigger.isFired && runtimeState.isPaused()) {
    if (trigger.type && trigger.type->isRetained()) trigger.type->release(event->value);
    returnTriggerThreads(*event);
    if (event->dropSemaphore) dispatch::semaphoreSignal(event->dropSemaphore);
    passTurn(event);
    dispatch::groupLeave(scheduled);
    letGoOfEvent(event);
    return true;
  }

  InstanceRecord &record = *event->record;
  NodeContext *triggerNode = record.nodes[trigger.node];
  PortContext *port = triggerNode->portContexts[trigger.port];

  if (claimAtOnce) {
    // Read once: each claim's atomic steps would have them read again per
    // node (an item's claim set is some thirty nodes).
    const uint32_t *claims = trigger.claims.data();
    size_t count = trigger.claims.size();
    NodeContext *const *nodes = record.nodes.data();
    uint64_t eventId = event->eventId;
    size_t taken = 0;
    if (trigger.isFired)
      while (taken < count && claim(nodes[claims[taken]], eventId, false)) ++taken;
    else
      while (taken < count && claimUnheld(nodes[claims[taken]], eventId)) ++taken;
    if (taken < count) {
      for (size_t i = 0; i < taken; ++i) releaseNode(nodes[claims[i]]);
      return false;
    }
  } else {
    claimNodes(record, trigger.claims, event->eventId);
  }
  passTurn(event);
  if (trigger.admit && !trigger.isFired) {
    CheckContext check(record, event->value, event->eventId, event->request, record.children[trigger.node]);
    if (!trigger.admit(check)) {
      if (InstanceRecord *answering = record.children[trigger.node]) {
        const CompositionChecks *checks = answering->composition->table->checks;
        if (checks && checks->answerRefused) {
          std::string_view port = trigger.portIdentifier;
          CheckContext inner(*answering, event->value);
          checks->answerRefused(inner, port.substr(port.rfind("__") + 2));
        }
      }
      if (trigger.type && trigger.type->isRetained()) trigger.type->release(event->value);
      releaseNodes(record, trigger.claims);
      if (event->dropSemaphore) dispatch::semaphoreSignal(event->dropSemaphore);
      returnTriggerThreads(*event);
      dispatch::groupLeave(scheduled);
      letGoOfEvent(event);
      return true;
    }
  }
  if (trigger.isFired) {
    for (bool *flag : record.enteringFlags) *flag = true;
    if (trigger.admit) {
      CheckContext check(record, nullptr, event->eventId, event->request);
      trigger.admit(check);
    }
  } else {
    if (trigger.type && trigger.type->size == sizeof(uint64_t)) {
      // The port takes over the reference the trigger function took. Nearly
      // every fired value is one word: swapped without a call to copy it.
      uint64_t old, now;
      memcpy(&old, port->data, sizeof(old));
      memcpy(&now, event->value, sizeof(now));
      memcpy(port->data, &now, sizeof(now));
      if (trigger.type->isRetained()) trigger.type->release(&old);
    } else if (trigger.type) {
      // The port takes over the reference the trigger function took.
      const TypeDescriptor &type = *trigger.type;
      alignas(16) unsigned char oldBuffer[kValueBytes];
      unsigned char *old = type.size <= sizeof(oldBuffer) ? oldBuffer : static_cast<unsigned char *>(malloc(type.size));
      memcpy(old, port->data, type.size);
      memcpy(port->data, event->value, type.size);
      if (type.isRetained()) type.release(old);
      if (old != oldBuffer) free(old);
    }
    transmitTrigger(record, state, trigger);
  }
  if (!trigger.isFeedback) releaseNode(triggerNode);
  if (event->dropSemaphore) dispatch::semaphoreSignal(event->dropSemaphore);
  dispatch::groupLeave(scheduled);

  if (trigger.chains.empty() || trigger.inlineChain < 0) {
    if (!trigger.chains.empty())
      ZEM_LOG("Error: Trigger %s of %s has no first chain; its chains are not run.", trigger.portIdentifier.c_str(),
              record.identifier);
    returnTriggerThreads(*event);
  } else {
    const ResolvedChain &inlineChain = trigger.chains[trigger.inlineChain];
    if (!event->inlineChainGranted)
      zemGrantThreadsToChain(state, inlineChain.threads.minimum, inlineChain.threads.maximum, event->eventId,
                             trigger.inlineChain);
    if (trigger.isStepList && event->wholeThreads < 0) startTickets(*event);
    if (trigger.isStepList && event->wholeThreads >= 0) {
      // Its chains run after the worker, as chains readied here do, on the
      // worker's reference. With nothing readied before it, the drain runs
      // it next: it begins in this hold of the lock instead of a trip
      // through the ready list and a hold more to take it off.
      Flow &flow = *innermostFlow;
      {
        std::lock_guard lock(flow.home->lock);
        if (!flow.hasTaken && flow.nextReady == flow.ready.size()) {
          beginStepList(flow, *event);
          flow.taken = {event, kStepList, true};
          flow.hasTaken = true;
        } else {
          flow.ready.push_back({event, kStepList, true});
        }
      }
      wakeWatcher();
      return true;
    }
    ChainItem inlineItem{event, static_cast<uint32_t>(trigger.inlineChain), true};
    if (trigger.otherFirstChains.empty()) {
      // The one first chain runs in the worker, as the inline chain always
      // did, on the worker's own reference: nothing here reads the event
      // after it, and a hold and a let-go more would be two atomic steps on
      // every event's path to its end.
      runChainItem(inlineItem, false);
      return true;
    }
    // First chains that would run beside one another run here one after the
    // other, after the worker (which lets the port's next event go first),
    // the inline one (granted its threads above) last, so that none waits
    // for a node the inline chain waits for.
    Flow &flow = *innermostFlow;
    {
      std::lock_guard lock(flow.home->lock);
      for (uint32_t chain : trigger.otherFirstChains) {
        holdEvent(event);
        flow.ready.push_back({event, chain, false});
      }
      holdEvent(event);
      flow.ready.push_back(inlineItem);
    }
    wakeWatcher();
  }
  letGoOfEvent(event);
  return true;
}

}  // namespace

void runTriggerWorker(void *context) {
  FlowScope flow;
  guarded([context] { triggerWorkerBody(static_cast<Event *>(context), false); });
  // Only this thread adds to its flows (the watcher only takes), so a flow
  // found empty here stays empty: no pass over it for a worker that readied
  // nothing, the common event's case.
  if (!flow.hasWork()) return;
  // The port's next event may start while what this one readied runs here.
  dispatch::leaveSerialQueue();
  flow.drain();
}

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
