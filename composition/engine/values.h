#pragma once
// What every part of an event's path does to nodes and values: claiming and
// letting go of nodes, storing values into cells, calling a node's class,
// and carrying outputs along their cables with the top level's telemetry.
// The steps each event takes many times are inline here; the rest is in
// values.cc.

#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "composition/engine/instance_record.h"
#include "framework/app.h"
#include "platform/dispatch/dispatch.h"

namespace zem::engine {

// Values are copied through buffers on the stack, which hold every record
// type (a layer's scene object is some 300 bytes); bigger ones take the heap.
constexpr size_t kValueBytes = 1024;

// ---- Claims -------------------------------------------------------------------

// The wait for a node another event holds, every millisecond until it is
// free; out of line, as most claims find the node free.
bool claimWhenFree(NodeContext *node, uint64_t eventId);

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

inline void releaseNode(NodeContext *node) {
  node->claimingEventId.store(0, std::memory_order_release);
  dispatch::semaphoreSignal(node->semaphore);
}

// The contexts are read once: each claim's and release's atomic steps would
// have them read again per node.
void claimNodes(InstanceRecord &record, const std::vector<uint32_t> &nodes, uint64_t eventId);
void releaseNodes(InstanceRecord &record, const std::vector<uint32_t> &nodes);
void claimAll(InstanceRecord &record, uint64_t eventId);
void releaseAll(InstanceRecord &record);
// Every node of the instance, then of its subcomposition instances in
// ascending node order, depth first: the order in which any event of the tree
// acquires nodes (a parent's node before the nodes inside it).
void claimTree(InstanceRecord &record, uint64_t eventId);
void releaseTree(InstanceRecord &record);

// ---- Values -------------------------------------------------------------------

// A value wider than a word: kept out of line, so that the word path (nearly
// every store) is inlined where it is used. The old value is let go of in
// the cell itself, before the new one is copied over it, rather than from a
// copy: the event holds the cell's node, so nothing reads the cell between
// the two (the replace retains the new value first, so storing a value
// over itself keeps it alive).
void storeWide(const TypeDescriptor &type, void *cell, const void *value);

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

// The same with the caller's state put into thread-local storage for the call.
void *callClass(InstanceRecord &record, uint32_t nodeIndex, const Adapter &adapter,
                const ZemCompositionState *callerState, bool *outputEvents = nullptr);

// Stores the published inputs into PublishedInputs and the inner ports cabled
// from them.
void storePublishedInputs(InstanceRecord &record, const void *const *inputs);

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

// transmitPort with the output and input telemetry of the top-level
// composition, for a flow listener.
void transmitPortReporting(InstanceRecord &record, ZemCompositionState *state, uint32_t nodeIndex, uint32_t portIndex,
                           bool setEvents);
// Whether the transmits of a node report to a flow listener: asked once per
// node (a listener that comes meanwhile gets the next node's whole).
bool reportsFlow(const InstanceRecord &record, ZemCompositionState *state);
// Carries an output's value (if any) and event along its cables, with the
// top-level composition's telemetry. `setEvents` false hands a maker's list
// on without an event.
void transmitPort(InstanceRecord &record, ZemCompositionState *state, uint32_t nodeIndex, uint32_t portIndex,
                  bool setEvents);
// transmitPort for a trigger's port, with its event: through its send ends
// when no flow listener takes reports.
void transmitTrigger(InstanceRecord &record, ZemCompositionState *state, const ResolvedTrigger &trigger);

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
void transmitNode(InstanceRecord &record, ZemCompositionState *state, uint32_t nodeIndex, const ResolvedNode &node,
                  const NodeContext &context, Reached reached, const bool *flags, bool reporting);

// Runs a maker with its current inputs and hands its list to the inputs it
// feeds, without an event. Makers run at set-up and when a port of theirs is
// set from outside; the latter claims the maker's receiving nodes and reports
// telemetry. `eventId` is the event an update claims for (nodes it already
// holds pass at once).
void runMaker(InstanceRecord &record, ZemCompositionState *state, const ResolvedMaker &maker, bool isUpdate,
              uint64_t eventId = 0);

}  // namespace zem::engine
