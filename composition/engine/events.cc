// An event from its trigger function to its chains: the event's record and
// the count of events alive, the turns of a node's ports, fireTrigger (the
// drop test, the event's id and request, its turn), startEvent (its threads
// granted whole, then its trigger queue, or the thread manager's list),
// runEvent on the queue (the pause test, the claim set, the check, the fired
// value stored and carried, its node let go, its chains), and the entering
// event of a subcomposition, run nested in its caller's chain.
//
//   fireTrigger -> startEvent -> [trigger queue] -> runEvent -> claimSet

#include "composition/engine/event.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "composition/engine/record_cache.h"
#include "composition/engine/values.h"
#include "framework/flow_idle.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_communicator.h"
#include "runtime/runtime_main.h"
#include "runtime/thread_manager.h"

namespace zem::engine {

namespace {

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

// Each chain's ticket, at its count of upstream chains.
void startTickets(Event &event) {
  const std::vector<uint32_t> &upstream = event.trigger->upstreamCounts;
  for (size_t c = 0; c < upstream.size(); ++c)
    new (&event.tickets[c]) ChainTicket{static_cast<uint32_t>(c), upstream[c], 0, nullptr};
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
  event->threadsFree.store(0, std::memory_order_relaxed);
  event->chainsWaiting.store(0, std::memory_order_relaxed);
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

}  // namespace

InstanceRecord::TriggerFire recordLayout(const ResolvedTrigger &trigger) {
  size_t valueSize = trigger.type ? (trigger.type->size + 15) / 16 * 16 : 0;
  size_t ticketsSize = (trigger.chains.size() * sizeof(ChainTicket) + 15) / 16 * 16;
  InstanceRecord::TriggerFire layout;
  layout.valueOffset = static_cast<uint32_t>(kEventHeaderSize + ticketsSize);
  layout.recordSize = static_cast<uint32_t>(kEventHeaderSize + ticketsSize + valueSize);
  return layout;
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

size_t liveEventCount() { return liveEvents().count(); }

void waitForLiveEvents() { liveEvents().waitForZero(); }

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

}  // namespace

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

InstanceRecord::~InstanceRecord() {
  const CompositionChecks *checks = composition ? composition->table->checks : nullptr;
  if (checkState && checks && checks->freeState) checks->freeState(checkState);
  retireTriggerState(*this);
}

// ---- Entering a subcomposition ----------------------------------------------------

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
// otherwise rests: an event with no chains, fired by a thread outside the
// pool (the sound device's fires inside its mixer's queue work), runs on
// that thread when its queue and its claim set are free at once, instead of
// waking a pool thread for a few microseconds of work.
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
    if (trigger.chains.empty() && !dispatch::onPoolWorker() &&
        dispatch::trySyncF(event->queue, event, runEventAtOnce))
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

}  // namespace zem::engine
