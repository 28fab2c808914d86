#pragma once
// A composition's tables with every name resolved to an index: what the
// engine reads on the event path. Built once per table, on first use, and
// kept for the life of the process.
//
// Resolution never fails: a name it cannot resolve is left out and noted in
// `problems`; the consistency test fails on any problem, and the engine logs
// them when it sets the composition up.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "composition/engine/table.h"
#include "descriptor/node_class.h"

namespace zem::engine {

struct ResolvedPort {
  std::string identifier;  // "Node__port"
  std::string name;
  const TypeDescriptor *type = nullptr;  // null: event only
  PortKind kind = PortKind::kInput;
  Passing passing = Passing::kThrough;
  bool setsEventFlag = false;
  std::string initialValue;  // JSON text, empty for none
  uint64_t typeIndex = 0;
  std::vector<uint32_t> cables;  // the cables that leave the port, in order

  bool isInput() const { return kind == PortKind::kInput; }
  bool isTrigger() const { return kind == PortKind::kTrigger; }
};

struct ResolvedCable {
  uint32_t fromNode, fromPort, toNode, toPort;
  // Both ends carry data of one type: the value travels; else only the event.
  bool carriesData;
};

struct ResolvedNode {
  std::string identifier;
  const NodeClassDescriptor *nodeClass = nullptr;
  NodeRole role = NodeRole::kStock;
  const CompositionTable *subcomposition = nullptr;
  bool isStateful = false;
  bool isMaker = false;
  std::vector<ResolvedPort> ports;  // index 0 is "refresh"
  uint32_t inputEnd = 1;            // ports [0, inputEnd) are the inputs
  // Inputs by passing: through ("refresh" included) and decided.
  std::vector<uint32_t> throughInputs, decidedInputs;
  // By input port, its passing: what a run reads in one pass over the inputs
  // rather than one per kind (the ports above would cost a cache line each).
  std::vector<Passing> inputPassing;
  // When the inputs fit in the first word of the node context's event flags
  // (kEventFlagWord bytes), their bytes in it, all and by passing: a run
  // tests its inputs with one read.
  bool inputsInOneWord = false;
  uint64_t inputFlags = 0, throughFlags = 0, decidedFlags = 0;
  // Data and event-only outputs (not trigger ports), and those of them whose
  // class sets their event flag.
  std::vector<uint32_t> outputs, flaggedOutputs;
  // By port, the replace function of each output whose type is retained,
  // null for the other ports: what an adapter settles an output cell with
  // (CallFrame::replacers).
  std::vector<ReplaceFunction> replacers;
  uint32_t portCount = 0;  // ports.size(), read by every run
  // The cables of its outputs, in the order a transmit takes them (outputs
  // in port order, each one's cables in order), with their output's port,
  // type and whether the class sets its event flag: a transmit without
  // telemetry walks this one list.
  struct Send {
    uint32_t port;
    uint32_t cable;
    const TypeDescriptor *type;
    bool flagged;
  };
  std::vector<Send> sends;
  // Where its sends begin among the composition's, which list every node's
  // in node order: an instance keeps their ends in that order
  // (InstanceRecord::sendEnds).
  uint32_t firstSend = 0;
};

struct ResolvedStep {
  uint32_t node;
  std::vector<uint32_t> claims;  // claimed before the node's transmit
  bool keep = false;             // the node stays held: it runs again later in the event
  // The node is PublishedOutputs, whose run ends an entering event: known
  // here so that the other steps don't read their node's role to find out.
  bool endsEntering = false;
  // The usual step, which a chain runs in a short path of its own: a stock
  // class's node (no pseudo-node, no subcomposition) whose inputs fit one
  // word of event flags, claiming nothing and let go once transmitted.
  bool usual = false;
};

// What a chain's usual step reads of its node, in one cache line of its own,
// by step: the usual path reads no ResolvedNode, whose fields lie over five
// lines and two more vectors' heads. Every other step (usual false) takes
// the full path with its ResolvedStep.
struct alignas(64) QuickStep {
  uint64_t inputFlags = 0, throughFlags = 0, decidedFlags = 0;  // as ResolvedNode's
  void *(*invoke)(const CallFrame &frame) = nullptr;              // the class's event entry point
  const ReplaceFunction *replacers = nullptr;                     // the node's (ResolvedNode::replacers)
  uint32_t node = 0;
  uint32_t firstSend = 0;
  uint16_t sendCount = 0;
  bool usual = false;
};

struct ResolvedChain {
  std::vector<ResolvedStep> steps;
  std::vector<QuickStep> quickSteps;  // by step
  // The most ports of its steps' nodes: the output-event flags it needs.
  uint32_t largestPortCount = 0;
  Threads threads;
  std::vector<uint64_t> upstream;  // ascending
  // The dependent chains this chain schedules when it is done, ascending.
  std::vector<uint32_t> schedules;
  // Every chain that waits for this one, ascending: the engine starts each
  // when the last of its upstream chains is done.
  std::vector<uint32_t> downstream;
};

using WorkerFunction = void (*)(void *context);

struct ResolvedTrigger {
  std::string portIdentifier;
  WorkerFunction worker = nullptr;  // the composition's exported trigger worker
  uint32_t node = 0, port = 0;
  const TypeDescriptor *type = nullptr;  // null: event only
  Threads threads;
  Throttling throttling = Throttling::kEnqueue;
  std::vector<uint32_t> claims;  // as listed (the consistency test wants them ascending)
  std::vector<ResolvedChain> chains;
  int inlineChain = -1;                  // the first chain the trigger worker runs itself
  std::vector<uint32_t> otherFirstChains;  // the first chains it schedules, ascending
  bool isFeedback = false;               // the trigger's own node runs in a chain
  bool (*admit)(CheckContext &context) = nullptr;  // the composition's check, if any
  bool isFired = false;                  // a subcomposition's "PublishedInputs__fired"
  // Its node has other trigger ports: its events take their turn with theirs.
  bool takesTurns = false;
  // The largest minimum of its chains, which every grant of its threads
  // must hold.
  int largestChainMinimum = 0;
  // The most ports of any of its chains' nodes (ResolvedChain::largestPortCount):
  // chains run one after the other share one set of output-event flags of
  // this size.
  uint32_t largestPortCount = 0;
  // Its chains in the order one thread runs them one after the other, each
  // readying its dependents (an entering event runs so, nested in its
  // caller's chain); empty when some chain never becomes ready.
  std::vector<uint32_t> stepOrder;
  // Each chain's count of upstream chains, which every event's tickets
  // start from.
  std::vector<uint32_t> upstreamCounts;
  // The cables of its port, in order, as the sends of a node: they follow
  // every node's among the composition's (firstSend), so that an instance
  // keeps their ends with the nodes'. None for a "fired" trigger, whose
  // port sends nothing.
  std::vector<ResolvedNode::Send> sends;
  uint32_t firstSend = 0;
};

// A port the composition's checks read (CheckPort in engine.h).
struct ResolvedCheckPort {
  uint32_t node = 0, port = 0;
  bool found = false;  // false: the name or the type is wrong (a problem)
};

struct ResolvedMaker {
  uint32_t node;
  uint32_t output;  // the port holding the made list
  std::vector<uint32_t> claims;
};

struct ResolvedComposition {
  const CompositionTable *table = nullptr;
  std::vector<ResolvedNode> nodes;
  std::vector<ResolvedCable> cables;
  // By type index; the index types.size() stands for event-only ports.
  std::vector<const TypeDescriptor *> types;
  std::vector<uint32_t> statefulOrder;
  std::vector<ResolvedMaker> makers;
  std::vector<ResolvedTrigger> triggers;
  std::vector<uint32_t> fireableTriggers;  // trigger indices, in the table's order
  std::vector<uint32_t> enteringSet;       // node indices, as listed
  int publishedInputsNode = -1;
  int publishedOutputsNode = -1;
  int firedTrigger = -1;
  // For published input k (port 1 + k of PublishedInputs): the cables it feeds.
  std::vector<std::vector<uint32_t>> publishedInputCables;
  // The input ports (node, port) whose events an entering event sets, in order.
  std::vector<std::pair<uint32_t, uint32_t>> enteringEvents;
  // The ports the composition's checks read, by the slot each was registered in.
  std::vector<ResolvedCheckPort> checkPorts;
  std::vector<std::string> problems;
  // The nodes' sends, then the triggers': the send ends an instance keeps.
  uint32_t sendCount = 0;

  int findNode(std::string_view identifier) const;
  // Node and port of a port identifier; false when there is none.
  bool findPort(std::string_view identifier, uint32_t &node, uint32_t &port) const;
  int findTrigger(std::string_view portIdentifier) const;
  uint64_t eventOnlyTypeIndex() const { return types.size(); }
  size_t publishedInputCount() const { return table->publishedInputs.size(); }
  size_t publishedOutputCount() const { return table->publishedOutputs.size(); }

  std::unordered_map<std::string, uint32_t> nodeIndices;
  std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> portIndices;
};

// The resolution of a table, made on first use and kept.
const ResolvedComposition &resolve(const CompositionTable &table);
// A fresh resolution, not kept (for tests of tables that are meant to fail).
std::unique_ptr<ResolvedComposition> resolveFresh(const CompositionTable &table);

// The ports a node of this class has after "refresh": the class's own, or for
// a subcomposition its published inputs, then its published outputs (trigger
// ports when the subcomposition keeps instance data).
std::vector<PortDescriptor> classPorts(const NodeClassDescriptor &nodeClass);
PortDescriptor publishedPort(const PublishedPort &published, PortKind kind);

// The exported trigger worker of trigger `trigger` of a composition, which
// ZEM_TRIGGER_WORKER registers before main() runs; null when none is.
bool registerTriggerWorker(const CompositionTable *table, size_t trigger, WorkerFunction worker);
WorkerFunction registeredTriggerWorker(const CompositionTable *table, size_t trigger);

// A port that the checks of a composition read, as a value of the type with
// this key, registered before main() runs (CheckPort in engine.h); returns
// its slot. The resolution checks its name and type.
size_t registerCheckPort(const CompositionTable *table, std::string_view port, TypeKey type);

// Names in a list text ("A B, C"), in order.
std::vector<std::string_view> splitNames(std::string_view text);

}  // namespace zem::engine
