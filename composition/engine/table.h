#pragma once
// The tables that describe one composition (the top-level composition or a
// subcomposition), as constant data the engine runs.
//
// Everything is named, never numbered by hand: nodes by identifier, ports by
// port identifier ("Node__port"), chains by their position in the trigger's
// chain list. The engine resolves the names to indices once, when the
// composition's first instance is set up; the consistency test
// (consistency.h) resolves and checks every table of a program.
//
// Lists of names inside one field are texts: names separated by spaces or
// commas. Where a list names nodes, a number stands for the node of that
// index, so that a list copied from a source that numbers its nodes can be
// checked against it line by line. A chain's steps are one text too: the
// nodes it executes in order, separated by commas, each followed by the nodes
// it claims before its transmit in brackets:
//
//   .steps = "FetchImage [MapImageColors], MapImageColors [MakeButton], MakeButton"
//
// A step marked "(keep)" leaves its node held after the transmit: the node
// runs again later in the same event (a feedback cable reaches it), and that
// last run releases it:
//
//   .steps = "HoldList8 (keep)"      ...      .steps = "HoldList8"
//
// See README.md in this folder for a worked example.

#include <span>
#include <string_view>

#include "descriptor/node_class.h"
#include "descriptor/types.h"

namespace zem::engine {

struct NodeEntry {
  std::string_view identifier;
  const NodeClassDescriptor *nodeClass;
};

// A port's initial value as JSON text; ports not listed start from their
// type's default (the empty text).
struct InitialValue {
  std::string_view port;
  std::string_view json;
};

// An output (or trigger) port to an input port. The cable carries the value
// when both ends carry data, else only the event; a cable marked event-only
// carries only the event between two data ports, of any types. Cables leave
// each output in the order they are listed.
struct Cable {
  std::string_view from;
  std::string_view to;
  bool eventOnly = false;
};
// {"SelectOutput6__trueOption", "SelectLatest4__option2", kEventOnly}
inline constexpr bool kEventOnly = true;

// An init-time maker: run once, in list order, when the composition's
// context is set up; and run again when one of its ports is set from outside,
// claiming the listed nodes (those its list flows into) for the run.
struct Maker {
  std::string_view node;
  std::string_view claims = {};
};

struct Threads {
  int minimum = 1;
  int maximum = 1;
};

struct ChainTable {
  std::string_view steps = {};
  Threads threads = {};
  std::string_view upstream = {};  // indices of the chains this one waits for
};

enum class Throttling : uint8_t { kEnqueue, kDrop };

struct TriggerTable {
  std::string_view port = {};
  Threads threads = {};
  Throttling throttling = Throttling::kEnqueue;
  // The nodes an event claims before it stores anything (none for a
  // subcomposition's "PublishedInputs__fired": its entering set is held).
  std::string_view claims = {};
  std::span<const ChainTable> chains = {};
};

// A published port of a subcomposition: a port of its PublishedInputs or
// PublishedOutputs pseudo-node, and of the node that stands for it in a
// parent.
struct PublishedPort {
  std::string_view name;
  const TypeDescriptor *type = nullptr;
  std::string_view initialValue = {};  // inputs: JSON text, empty for the type's default
};

// The functions a composition exports for its context set-up and tear-down;
// the runtime's helpers call them. composition/engine/exports.h declares and
// defines them from the table.
struct CompositionFunctions {
  NodeContext *(*contextInit)(ZemCompositionState *state);
  NodeContext *(*createNodeContexts)(ZemCompositionState *state, uint64_t nodeIndex);
  void (*destroyNodeContext)(ZemCompositionState *state, const char *nodeIdentifier, NodeContext *nodeContext);
  void (*setPortValue)(ZemCompositionState *state, const char *portIdentifier, const char *valueAsJson,
                       bool isThreadSafe, bool shouldUpdateTriggers, bool shouldSendTelemetry, bool hasOldValue,
                       bool hasNewValue);
  char *(*getPortValue)(ZemCompositionState *state, const char *portIdentifier, int serializationKind,
                        int isThreadSafe);
  void (*releasePortData)(void *portData, uint64_t typeIndex);
  void (*contextFini)(ZemCompositionState *state);
  bool (*waitForNode)(ZemCompositionState *state, uint64_t nodeIndex, uint64_t eventId, bool shouldBlock);
};

class CheckContext;

// A composition's own check in the worker of one of its triggers: run after
// the trigger's claims and before the fired value is stored or anything runs
// (for a subcomposition's "PublishedInputs__fired", after the entering
// event's input events are set). False discards the event: its nodes are let
// go and nothing runs. The entering event is never discarded.
struct TriggerCheck {
  std::string_view port;
  bool (*admit)(CheckContext &context) = nullptr;
};

// What a composition keeps for its checks: a state per instance, made when
// the instance's context is set up and freed with it; a check at every
// trigger start of the instance (all its nodes held); and the trigger checks.
struct CompositionChecks {
  void *(*makeState)() = nullptr;
  void (*freeState)(void *state) = nullptr;
  void (*triggerStart)(CheckContext &context) = nullptr;
  std::span<const TriggerCheck> triggers = {};
  // For a subcomposition: its parent's check refused an answer it fired
  // through the published output `output`, the context's value (under the
  // claims of the refused event, its node in the parent among them, none of
  // the instance's). The parent never takes that answer up.
  void (*answerRefused)(CheckContext &context, std::string_view output) = nullptr;
};

struct CompositionTable {
  // The class identifier of a subcomposition ("tolvanrik.calculateCenters");
  // the top-level composition's module name.
  std::string_view identifier = {};
  // The prefix of the exported functions ("tolvanrik_calculateCenters").
  std::string_view prefix = {};
  std::string_view title = {};
  std::string_view description = {};
  // Whether the composition keeps instance data: every composition with a
  // stateful node does; one without is a stateless subcomposition.
  bool hasInstanceData = true;
  std::span<const NodeEntry> nodes = {};
  std::span<const InitialValue> initialValues = {};
  std::span<const Cable> cables = {};
  std::span<const Maker> makers = {};
  // The stateful nodes in the order instance init, fini, trigger start and
  // trigger stop treat them (each takes those of them whose class has the
  // entry point).
  std::string_view statefulOrder = {};
  // In the order the set-up installs their trigger functions.
  std::span<const TriggerTable> triggers = {};
  // Top-level only: the triggers fireTriggerPortEvent fires, in ascending
  // byte order of their port identifiers.
  std::string_view fireableTriggers = {};
  // Subcompositions only.
  std::span<const PublishedPort> publishedInputs = {};
  std::span<const PublishedPort> publishedOutputs = {};
  // The nodes an entering event claims before it stores the published inputs.
  std::string_view enteringSet = {};
  // Optional: the input ports (port identifiers) whose events an entering
  // event sets, in order. Without it, every port a published input feeds;
  // with it, those and the event-only inputs that every entering event
  // reaches whatever input brought it ("AllowFirstEvent__event").
  std::string_view enteringEvents = {};
  // Optional: the order of the composition's type indices. Without it the
  // data types of the ports are numbered in order of first use.
  std::span<const TypeDescriptor *const> types = {};
  const CompositionFunctions *functions = nullptr;
  // Optional: checks of the composition's own, beyond what its tables say.
  const CompositionChecks *checks = nullptr;
};

}  // namespace zem::engine
