#pragma once
// An event's record: what its trigger worker and its chains share (made by
// events.cc, its chains run by chains.cc), and the request scope its nodes
// run in.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "composition/engine/instance_record.h"
#include "platform/dispatch/dispatch.h"
#include "runtime/runtime_state.h"

namespace zem::engine {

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
  // Its chains' pool: its threads that no chain holds now, taken and given
  // back with one atomic step each; and the chains waiting for some, in the
  // order they came (their list under the mutex, their count beside it, so
  // that a chain giving threads back looks at the list only when some wait).
  std::atomic<int> threadsFree;
  std::atomic<int> chainsWaiting;
  std::mutex waitingMutex;
  ChainTicket *firstWaiting;
  ChainTicket *lastWaiting;
  // Its worker's place on the trigger queue: queuing an event allocates
  // nothing beyond its record. An event is on its queue once at a time.
  dispatch::CallRoom queued;
};

// An event's record: the event, its tickets, its value.
constexpr size_t kEventHeaderSize = (sizeof(Event) + 15) / 16 * 16;

inline Event *eventOf(ChainTicket *ticket) {
  return reinterpret_cast<Event *>(reinterpret_cast<unsigned char *>(ticket - ticket->chain) - kEventHeaderSize);
}

// The size of an event's record (the event, its tickets, its value) and
// where its value lies in it.
InstanceRecord::TriggerFire recordLayout(const ResolvedTrigger &trigger);

void holdEvent(Event *event);
// The last holder's let-go gives the event's threads back and its record to
// the cache, and counts it as let go of.
void letGoOfEvent(Event *event);
// Returns once every event made so far, and every one those make, is let go.
void waitForLiveEvents();

// An event's chains, after its worker let go of its trigger's node; the
// caller's hold on the event is let go (chains.cc).
void runChains(Event *event);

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

}  // namespace zem::engine
