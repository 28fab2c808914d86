#pragma once
// The run-time record of a composition instance: what the engine fixes once
// when the instance's contexts are set up (its node contexts, its cables'
// ends, its trigger ports' queues, the turns and lines its events share), so
// that no registry lookup happens on an event's path. Made and found by
// instance.cc; read by every part of the engine.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "composition/engine/engine.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/node_context.h"
#include "runtime/runtime_state.h"

namespace zem::engine {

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

// The record a subcomposition entry point is about to be called for, set by
// the engine's own call so that the callee finds its record without a lookup.
extern thread_local InstanceRecord *enteringRecord;

// The runtime state behind a composition state, for the looks every event
// takes at it (its pause, its scheduled workers' group, its next event id),
// read here rather than behind a flat call each.
inline ZemRuntimeState &runtimeOf(const ZemCompositionState *state) {
  return *static_cast<ZemRuntimeState *>(state->runtimeState);
}

InstanceRecord *recordFor(ZemCompositionState *state);
// The record of the state's instance for `table`; null, logged, when there
// is none.
InstanceRecord *requireRecord(const CompositionTable &table, ZemCompositionState *state, const char *operation);
bool isTopLevelIdentifier(const char *identifier);

// Fires the trigger port of the instance's node in the parent that its
// published output `k` feeds (chains.cc).
void firePublishedOutput(const InstanceRecord &record, size_t k, const void *value);

// The instance's trigger lines, turns and port handles, kept until no event
// that may point at them is left (events.cc).
void retireTriggerState(InstanceRecord &record);

}  // namespace zem::engine
