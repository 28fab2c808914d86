// An event's chains: each step's node executed (a class's throw ends its
// own run, not its event), its outputs transmitted and its node let go; the
// event's threads as its chains' pool; chains submitted to the pool as their
// upstream chains end, and an entering event's chains run in step order on
// its caller's thread.

#include <string.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <set>
#include <string>

#include "composition/engine/event.h"
#include "composition/engine/values.h"
#include "runtime/runtime_communicator.h"

namespace zem::engine {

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

namespace {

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

// Takes the chain's share of what is free now, with one atomic step; false,
// taking nothing, when its minimum isn't free. Sequentially consistent with
// the count of waiting chains (takeThreads, giveBackThreads).
bool takeFreeThreads(Event &event, ChainTicket &ticket) {
  const ResolvedChain &chain = event.trigger->chains[ticket.chain];
  int free = event.threadsFree.load(std::memory_order_seq_cst);
  for (;;) {
    int share = shareOf(event, chain, free);
    if (share < 0) return false;
    if (event.threadsFree.compare_exchange_weak(free, free - share, std::memory_order_seq_cst)) {
      ticket.threads = share;
      return true;
    }
  }
}

// True when the chain holds its threads now; else it waits in the list. A
// chain counts itself as waiting before its last look: either that look
// sees threads given back meanwhile, or the chain that gave them sees it
// waiting and serves the list.
bool takeThreads(Event &event, ChainTicket &ticket) {
  if (takeFreeThreads(event, ticket)) return true;
  std::lock_guard lock(event.waitingMutex);
  event.chainsWaiting.fetch_add(1, std::memory_order_seq_cst);
  if (takeFreeThreads(event, ticket)) {
    event.chainsWaiting.fetch_sub(1, std::memory_order_relaxed);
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
  event.threadsFree.fetch_add(ticket.threads, std::memory_order_seq_cst);
  if (event.chainsWaiting.load(std::memory_order_seq_cst) == 0) return;
  ChainTicket *started = nullptr;
  {
    std::lock_guard lock(event.waitingMutex);
    ChainTicket **link = &event.firstWaiting;
    ChainTicket *last = nullptr;
    ChainTicket **startedEnd = &started;
    while (ChainTicket *waiting = *link) {
      if (!takeFreeThreads(event, *waiting)) {
        last = waiting;
        link = &waiting->nextWaiting;
        continue;
      }
      event.chainsWaiting.fetch_sub(1, std::memory_order_relaxed);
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

}  // namespace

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
    event->threadsFree.store(event->threads, std::memory_order_relaxed);
    ChainTicket &inlineTicket = event->tickets[trigger.inlineChain];
    bool holds = takeThreads(*event, inlineTicket);
    for (uint32_t chain : trigger.otherFirstChains) readyChain(*event, chain);
    if (holds) runHeldChain(*event, inlineTicket);
  }
  letGoOfEvent(event);
}

}  // namespace zem::engine
