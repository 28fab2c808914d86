#pragma once
// The composition engine: the one implementation of what every compiled
// composition does, run over its tables.
//
// - Contexts: registering a composition's nodes and ports with the runtime,
//   creating and destroying node and port contexts, the init-time makers,
//   claiming and releasing nodes.
// - Port values: setting a port from JSON text (re-running a maker, or
//   handing a node its new inputs through its trigger-update entry point),
//   reading one as text, releasing one.
// - The instance lifecycle: instance init and fini, trigger start and stop,
//   and for subcompositions trigger update and the entering event.
// - The event flow: trigger functions, trigger workers, chains, execute and
//   transmit with their telemetry.
//
// The exported C functions of a composition are thin wrappers around these
// (exports.h, program.h). Each composition instance (the top-level one,
// "Top", and every subcomposition instance, "Top__Node") has a run-time
// record that caches its node contexts; it is rebuilt whenever the instance's
// context is set up, so that no registry lookup happens on the event path.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "composition/engine/resolve.h"
#include "composition/engine/table.h"
#include "framework/app.h"
#include "runtime/node_context.h"

namespace zem::engine {

struct InstanceRecord;

// ---- Contexts ---------------------------------------------------------------

NodeContext *contextInit(const CompositionTable &table, ZemCompositionState *state);
NodeContext *createNodeContexts(const CompositionTable &table, ZemCompositionState *state, uint64_t nodeIndex);
void destroyNodeContext(const CompositionTable &table, ZemCompositionState *state, const char *nodeIdentifier,
                        NodeContext *nodeContext);
void contextFini(const CompositionTable &table, ZemCompositionState *state);
// The claim of node `nodeIndex` of the state's composition, through the
// registry (the exported claim function; the engine itself claims through
// its record).
bool waitForNode(ZemCompositionState *state, uint64_t nodeIndex, uint64_t eventId, bool shouldBlock);

// ---- Port values ------------------------------------------------------------

void setPortValue(const CompositionTable &table, ZemCompositionState *state, const char *portIdentifier,
                  const char *valueAsJson, bool isThreadSafe, bool shouldUpdateTriggers, bool shouldSendTelemetry,
                  bool hasOldValue, bool hasNewValue);
// serializationKind 0: summary; 1: JSON text; other: interprocess JSON text
// where the type has one. Newly allocated, or null.
char *getPortValue(const CompositionTable &table, ZemCompositionState *state, const char *portIdentifier,
                   int serializationKind, bool isThreadSafe);
void releasePortData(const CompositionTable &table, void *portData, uint64_t typeIndex);

// ---- Instance lifecycle -----------------------------------------------------
//
// `publishedInputs` points to one value per published input, in order (none
// for the top-level composition). The top-level composition (an identifier
// without "__") asks the live-edit guards in init and fini, and waits for the
// events still under way at the end of trigger stop.

void *instanceInit(const CompositionTable &table, ZemCompositionState *state, const void *const *publishedInputs);
void instanceFini(const CompositionTable &table, ZemCompositionState *state, void **instanceData);
void instanceTriggerStart(const CompositionTable &table, ZemCompositionState *state, void **instanceData,
                          const void *const *publishedInputs);
void instanceTriggerUpdate(const CompositionTable &table, ZemCompositionState *state, void **instanceData,
                           const void *const *publishedInputs);
void instanceTriggerStop(const CompositionTable &table, ZemCompositionState *state, void **instanceData);
// The entering event of a stateful subcomposition: runs the parent's event
// through the inner graph and returns when it has reached PublishedOutputs.
void instanceEvent(const CompositionTable &table, ZemCompositionState *state, void **instanceData,
                   const void *const *publishedInputs);
// The same for a stateless subcomposition, which writes its published
// outputs through `publishedOutputs` (one cell per output) without retaining.
void statelessEvent(const CompositionTable &table, ZemCompositionState *state, const void *const *publishedInputs,
                    void *const *publishedOutputs);

// ---- Event flow -------------------------------------------------------------

// What a trigger function does: starts an event of trigger `trigger` of the
// instance with the value (null for an event-only trigger), carried by the
// composition's exported trigger worker for it. Returns at once.
void fireTrigger(InstanceRecord *record, uint32_t trigger, const void *value);
// What a trigger worker does with the context fireTrigger handed it.
void runTriggerWorker(void *context);

// ---- Checks -----------------------------------------------------------------

// A port of a composition that its checks read, named once beside them:
//
//   const CheckPort<ZemInteger> kLine(kTable, "PublishedInputs__Line");
//   ... check.at(kLine) ...
//
// Every one is registered with its table before main() runs and resolved
// with the table's names, so a name that is no port, or a port that holds
// another type, fails the consistency test and is logged at set-up.
class CheckPortBase {
 public:
  CheckPortBase(const CompositionTable &table, std::string_view port, TypeKey type)
      : table_(&table), slot_(registerCheckPort(&table, port, type)) {}
  const CompositionTable *table() const { return table_; }
  size_t slot() const { return slot_; }

 private:
  const CompositionTable *table_;
  size_t slot_;
};

template <typename T>
class CheckPort : public CheckPortBase {
 public:
  CheckPort(const CompositionTable &table, std::string_view port) : CheckPortBase(table, port, typeKey<T>()) {}
};

// What a composition's check (table.h) works with: the instance it runs in,
// the instance's state for its checks and the fired value. It reads and
// writes the ports of the nodes its event holds.
//
// An answer of a stateful subcomposition leaves it later, on an event of its
// own, through a trigger port of its node. Which of the instance's events
// asked for it is the answer's request(); the one that asked last is
// latestRequest(). So a check matches an answer to its request by id.
class CheckContext {
 public:
  // `answering`: the subcomposition instance whose node fired the event, if
  // it was fired through a subcomposition's published output.
  CheckContext(InstanceRecord &record, const void *value, uint64_t eventId = 0, uint64_t request = 0,
               const InstanceRecord *answering = nullptr)
      : record_(record), value_(value), eventId_(eventId), request_(request), answering_(answering) {}
  void *state() const;
  const char *instance() const;
  // The fired value; null for an event-only trigger and at trigger start.
  const void *value() const { return value_; }
  // The event's identifier: events fired from outside and by nodes take
  // rising ones, in the order they are fired; 0 at trigger start.
  uint64_t eventId() const { return eventId_; }
  // The event that started the work this event continues by entering a
  // subcomposition (zemSetCurrentRequest): for an answer, the event of this
  // instance that entered the subcomposition and asked for it; for an
  // entering event, its own id; 0 for none.
  uint64_t request() const { return request_; }
  // For an answer: the event of this instance that entered the answering
  // subcomposition last since that instance's trigger start (an event whose
  // chains don't reach the subcomposition asks nothing); 0 for none, and
  // for an event that is no answer.
  uint64_t latestRequest() const;
  // The data cell of a port of the instance; null for a port of another
  // composition or one the resolution found wrong.
  void *cell(const CheckPortBase &port) const;
  // A port's value; a port found wrong (a problem logged at set-up) reads
  // as the type's zero value.
  template <typename T>
  T &at(const CheckPort<T> &port) const {
    if (void *found = cell(port)) return *static_cast<T *>(found);
    static thread_local T none;
    none = T{};
    return none;
  }
  // For a subcomposition instance: the data cell of its node's port in the
  // parent that the published output `output` fires, which holds what the
  // parent last took up through it (an answer still on its way, or one the
  // parent's check refused (CompositionChecks::answerRefused), is not in
  // it); null at the top level and for no
  // such output. The parent's events that hold the node write it, so it is
  // read only while one holds it, as an entering event's check does.
  void *parentCell(std::string_view output) const;
  // Gives an input of the instance an event.
  void setEvent(std::string_view port) const;
  // Fires a trigger port of the instance with the value (null for an
  // event-only port): a new event, as the port's node would fire it, that
  // serves `request` (an answer held back is fired again for its request).
  void fire(std::string_view triggerPort, const void *value, uint64_t request = 0) const;
  // For a stateful subcomposition instance: fires its published output
  // `output` at the parent again, with what the instance published last, as
  // its PublishedOutputs would (an answer the parent never got).
  void fireOutput(std::string_view output) const;

 private:
  InstanceRecord &record_;
  const void *value_;
  uint64_t eventId_;
  uint64_t request_;
  const InstanceRecord *answering_;
};

// ---- Instances --------------------------------------------------------------

// The record of a composition instance by its identifier; null when none is
// set up.
InstanceRecord *findRecord(const char *compositionIdentifier);
const char *recordIdentifier(const InstanceRecord *record);
NodeContext *recordNodeContext(const InstanceRecord *record, uint32_t nodeIndex);
const ResolvedComposition &recordComposition(const InstanceRecord *record);

// Events made and not yet let go of, of every instance (those an event made
// included), for tests that wait until what they fired has run to its end.
size_t liveEventCount();

// ---- Entry points of the top-level composition ------------------------------

// Fires a trigger of the top-level instance by port identifier, with the
// value its port holds; identifiers of other ports do nothing.
void fireTriggerPortEvent(const CompositionTable &table, const char *portIdentifier);

// The metadata text of a composition, newly made and never freed.
const char *describeComposition(const CompositionTable &table, bool isInterface);

}  // namespace zem::engine
