/*
 * Turns a composition table, whose parts refer to each other by text, into a ResolvedComposition
 * whose parts refer to each other by index. Resolver appends the nodes first, then what is looked
 * up through them: types, cables, sends, triggers with their chains, checks and quick steps. A bad
 * entry adds a line to the problems list instead of stopping the run. Trigger workers and check
 * ports come from registries keyed by the table's address. Since resolve keeps its first result
 * for each table, registrations have to come before that call.
 */
#include "composition/engine/resolve.h"

#include "composition/engine/program.h"
#include "runtime/node_context.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace zem::engine {

namespace {

bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\n' || c == '\t' || c == '\r'; }

bool isNumber(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

using CheckPortList = std::vector<std::pair<std::string_view, TypeKey>>;

// A function-local static exists from its first use on, so a registration may run during another
// source file's static initialization.
std::mutex &checkPortsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unordered_map<const CompositionTable *, CheckPortList> &checkPorts() {
  static std::unordered_map<const CompositionTable *, CheckPortList> registered;
  return registered;
}

// Returns a copy, so that the caller walks the list without holding the lock.
CheckPortList registeredCheckPorts(const CompositionTable *table) {
  std::lock_guard lock(checkPortsMutex());
  auto found = checkPorts().find(table);
  return found == checkPorts().end() ? CheckPortList() : found->second;
}

class Resolver {
 public:
  Resolver(const CompositionTable &table, ResolvedComposition &out) : table_(table), out_(out) {}

  // The order matters: name lookups need the nodes, sends are built from the cables on each port,
  // and checks and the fireable list search the triggers. Each step appends to out_, which
  // therefore has to start empty.
  void run() {
    out_.table = &table_;
    resolveNodes();
    resolveInitialValues();
    resolveTypes();
    resolveCables();
    resolveSends();
    resolvePublishedInputCables();
    resolveMakers();
    out_.statefulOrder = nodeList(table_.statefulOrder, "the stateful order");
    out_.enteringSet = nodeList(table_.enteringSet, "the entering set");
    resolveTriggers();
    resolveChecks();
    resolveCheckPorts();
    resolveFireableTriggers();
    resolveTriggerSends();
    resolveQuickSteps();
  }

 private:
  void problem(std::string text) { out_.problems.push_back(std::move(text)); }

  void resolveNodes() {
    for (const NodeEntry &entry : table_.nodes) {
      ResolvedNode node;
      node.identifier = entry.identifier;
      if (!entry.nodeClass) {
        problem("node " + quoted(entry.identifier) + " has no class");
        // An empty class keeps nodeClass non-null for the code below and for later steps. The node
        // itself stays in the list, so that numeric node references in the table still fit.
        static constexpr NodeClassDescriptor kNone = {"(none)", {}};
        node.nodeClass = &kNone;
      } else {
        node.nodeClass = entry.nodeClass;
      }
      const NodeClassDescriptor &nodeClass = *node.nodeClass;
      node.role = nodeClass.role;
      node.subcomposition = nodeClass.subcomposition;
      node.isStateful = nodeClass.role == NodeRole::kSubcomposition
                            ? (nodeClass.subcomposition && nodeClass.subcomposition->hasInstanceData)
                            : nodeClass.isStateful;
      node.isMaker = nodeClass.isMaker;

      // Port 0 of every node is refresh, so published port k sits at 1 + k. With two published
      // inputs, PublishedInputs has refresh at 0, the inputs at 1 and 2, and fired at 3.
      std::vector<PortDescriptor> ports = {input("refresh")};
      if (node.role == NodeRole::kPublishedInputs) {
        for (const PublishedPort &published : table_.publishedInputs) ports.push_back(publishedPort(published, PortKind::kInput));
        ports.push_back(triggerOutput("fired"));
      } else if (node.role == NodeRole::kPublishedOutputs) {
        for (const PublishedPort &published : table_.publishedOutputs)
          ports.push_back(publishedPort(published, PortKind::kInput));
      } else {
        std::vector<PortDescriptor> declared = classPorts(nodeClass);
        ports.insert(ports.end(), declared.begin(), declared.end());
      }

      // The node's position once it is pushed at the end of this pass. On a duplicate identifier
      // emplace keeps the first entry, so the name finds the first node and the second is
      // reachable by number only.
      uint32_t index = static_cast<uint32_t>(out_.nodes.size());
      if (!out_.nodeIndices.emplace(node.identifier, index).second)
        problem("node identifier " + quoted(node.identifier) + " is used twice");
      for (uint32_t p = 0; p < ports.size(); ++p) {
        const PortDescriptor &descriptor = ports[p];
        ResolvedPort port;
        port.name = descriptor.name;
        port.identifier = node.identifier + "__" + port.name;
        port.type = descriptor.type;
        port.kind = descriptor.kind;
        port.passing = descriptor.passing;
        port.setsEventFlag = descriptor.setsEventFlag;
        if (port.isInput()) {
          // inputEnd is one past the last input seen. With inputs at 0 and 1, an output at 2 and
          // an input at 3, inputEnd is still 2 when port 3 comes, which is reported; it then
          // becomes 4 and spans the output too.
          if (p != node.inputEnd && p != 0)
            problem("port " + quoted(port.identifier) + ": inputs come before outputs");
          if (p != 0) node.inputEnd = p + 1;
          if (port.passing == Passing::kThrough) node.throughInputs.push_back(p);
          if (port.passing == Passing::kDecided) node.decidedInputs.push_back(p);
        } else if (!port.isTrigger()) {
          // Trigger ports enter neither list, so their cables get no node sends;
          // resolveTriggerSends handles them.
          node.outputs.push_back(p);
          if (port.setsEventFlag) node.flaggedOutputs.push_back(p);
        }
        if (!out_.portIndices.emplace(port.identifier, std::pair{index, p}).second)
          problem("port identifier " + quoted(port.identifier) + " is used twice");
        node.ports.push_back(std::move(port));
      }
      node.portCount = static_cast<uint32_t>(node.ports.size());
      // Indexed by port, not by output. Slots of inputs, triggers and outputs without a retained
      // type stay null.
      node.replacers.assign(node.ports.size(), nullptr);
      for (uint32_t p : node.outputs)
        if (const TypeDescriptor *type = node.ports[p].type; type && type->isRetained())
          node.replacers[p] = type->replace;
      // Sized to the inputs' range even for ports out of order (a problem
      // above), whose events then count only as the node's running.
      for (uint32_t p = 0; p < node.inputEnd; ++p)
        node.inputPassing.push_back(node.ports[p].isInput() ? node.ports[p].passing : Passing::kBlocked);
      // Builds masks with one byte per port, so that all input flags can be tested as one word. If
      // port 1 is kThrough, port 2 kDecided and port 0 neither, the bytes start ff ff ff in all,
      // 00 ff 00 in through and 00 00 ff in decided. The memcpy keeps port p at byte p in memory
      // whatever the machine's byte order.
      if (node.inputEnd <= kEventFlagWord) {
        node.inputsInOneWord = true;
        unsigned char all[kEventFlagWord] = {}, through[kEventFlagWord] = {}, decided[kEventFlagWord] = {};
        for (uint32_t p = 0; p < node.inputEnd; ++p) {
          all[p] = 0xff;
          if (node.inputPassing[p] == Passing::kThrough) through[p] = 0xff;
          if (node.inputPassing[p] == Passing::kDecided) decided[p] = 0xff;
        }
        memcpy(&node.inputFlags, all, sizeof(all));
        memcpy(&node.throughFlags, through, sizeof(through));
        memcpy(&node.decidedFlags, decided, sizeof(decided));
      }
      if (node.role == NodeRole::kPublishedInputs) out_.publishedInputsNode = static_cast<int>(index);
      if (node.role == NodeRole::kPublishedOutputs) out_.publishedOutputsNode = static_cast<int>(index);
      out_.nodes.push_back(std::move(node));
    }
    // A published input's initial value is its port's on PublishedInputs.
    if (out_.publishedInputsNode >= 0) {
      ResolvedNode &inputs = out_.nodes[out_.publishedInputsNode];
      for (size_t k = 0; k < table_.publishedInputs.size(); ++k)
        inputs.ports[1 + k].initialValue = table_.publishedInputs[k].initialValue;
    }
  }

  // Runs after the published inputs' values are set, so an entry here for the same port replaces
  // that value. Among several entries for one port the last one wins.
  void resolveInitialValues() {
    for (const InitialValue &value : table_.initialValues) {
      uint32_t node, port;
      if (!out_.findPort(value.port, node, port)) {
        problem("initial value for unknown port " + quoted(value.port));
        continue;
      }
      ResolvedPort &resolved = out_.nodes[node].ports[port];
      if (!resolved.type) problem("initial value for event-only port " + quoted(value.port));
      resolved.initialValue = value.json;
    }
  }

  // A type's index is its place in the table's list. Without a list, types are numbered as the
  // ports first show them: ports of types A, B, A get 0, 1, 0. A type missing from a given list is
  // reported but still appended, so that its ports have a valid index.
  void resolveTypes() {
    for (const TypeDescriptor *type : table_.types) out_.types.push_back(type);
    bool explicitOrder = !table_.types.empty();
    for (ResolvedNode &node : out_.nodes)
      for (ResolvedPort &port : node.ports) {
        if (!port.type) continue;
        auto found = std::find(out_.types.begin(), out_.types.end(), port.type);
        if (found == out_.types.end()) {
          if (explicitOrder) problem("port " + quoted(port.identifier) + "'s type is not in the type list");
          out_.types.push_back(port.type);
          // push_back invalidated the end iterator and may have moved the storage.
          found = out_.types.end() - 1;
        }
        port.typeIndex = static_cast<uint64_t>(found - out_.types.begin());
      }
    // A separate pass, so that the event-only index is asked for once the type list is complete.
    for (ResolvedNode &node : out_.nodes)
      for (ResolvedPort &port : node.ports)
        if (!port.type) port.typeIndex = out_.eventOnlyTypeIndex();
  }

  void resolveCables() {
    for (const Cable &cable : table_.cables) {
      uint32_t fromNode, fromPort, toNode, toPort;
      bool from = out_.findPort(cable.from, fromNode, fromPort);
      bool to = out_.findPort(cable.to, toNode, toPort);
      if (!from) problem("cable from unknown port " + quoted(cable.from));
      if (!to) problem("cable to unknown port " + quoted(cable.to));
      if (!from || !to) continue;
      const ResolvedPort &source = out_.nodes[fromNode].ports[fromPort];
      const ResolvedPort &destination = out_.nodes[toNode].ports[toPort];
      // The ports of PublishedInputs are inputs by kind, yet inside the composition they are
      // sources. Its refresh port, at 0, is not. For the same reason no cable may end at that
      // node.
      bool fromOutput = !source.isInput() ||
                        (static_cast<int>(fromNode) == out_.publishedInputsNode && fromPort > 0);
      if (!fromOutput) {
        problem("cable " + quoted(cable.from) + " -> " + quoted(cable.to) + " leaves an input");
        continue;
      }
      if (!destination.isInput() || static_cast<int>(toNode) == out_.publishedInputsNode) {
        problem("cable " + quoted(cable.from) + " -> " + quoted(cable.to) + " does not end at an input");
        continue;
      }
      // Types have to match only where data flows. A cable between ports of two different types is
      // accepted when it is marked eventOnly, and a cable with an untyped end carries the event
      // alone.
      bool carriesData = source.type && destination.type && !cable.eventOnly;
      if (carriesData && source.type != destination.type) {
        problem("cable " + quoted(cable.from) + " -> " + quoted(cable.to) + " joins " +
                std::string(source.type->name) + " to " + std::string(destination.type->name));
        continue;
      }
      // Counts accepted cables, not table rows: if the second of three cables is rejected, the
      // third gets index 1.
      uint32_t index = static_cast<uint32_t>(out_.cables.size());
      out_.cables.push_back({fromNode, fromPort, toNode, toPort, carriesData});
      out_.nodes[fromNode].ports[fromPort].cables.push_back(index);
    }
  }

  void resolveSends() {
    // Numbers the sends of all nodes in one run, so that firstSend plus a send's place in its node
    // is unique. If node 0 has two sends and node 1 has one, their firstSend values are 0 and 2
    // and sendCount ends at 3.
    uint32_t sends = 0;
    for (ResolvedNode &node : out_.nodes) {
      node.firstSend = sends;
      for (uint32_t p : node.outputs)
        for (uint32_t c : node.ports[p].cables)
          node.sends.push_back({p, c, node.ports[p].type, node.ports[p].setsEventFlag});
      sends += static_cast<uint32_t>(node.sends.size());
    }
    out_.sendCount = sends;
  }

  // After the nodes' sends, which the triggers' follow.
  void resolveTriggerSends() {
    for (ResolvedTrigger &trigger : out_.triggers) {
      trigger.firstSend = out_.sendCount;
      // A trigger skipped here keeps an empty range at firstSend. The range checks matter for rows
      // whose port was not found, since findPort then leaves node and port unset.
      if (trigger.isFired || trigger.node >= out_.nodes.size()) continue;
      const ResolvedNode &node = out_.nodes[trigger.node];
      if (trigger.port >= node.ports.size()) continue;
      const ResolvedPort &port = node.ports[trigger.port];
      for (uint32_t c : port.cables) trigger.sends.push_back({trigger.port, c, port.type, false});
      out_.sendCount += static_cast<uint32_t>(trigger.sends.size());
    }
  }

  // After every node is whole: the quick steps point into their nodes.
  void resolveQuickSteps() {
    for (ResolvedTrigger &trigger : out_.triggers)
      for (ResolvedChain &chain : trigger.chains) {
        chain.quickSteps.resize(chain.steps.size());
        for (size_t s = 0; s < chain.steps.size(); ++s) {
          const ResolvedStep &step = chain.steps[s];
          const ResolvedNode &node = out_.nodes[step.node];
          QuickStep &quick = chain.quickSteps[s];
          quick.node = step.node;
          // What the quick record's narrow count holds; a node beyond it
          // takes the full path.
          quick.usual = step.usual && node.sends.size() <= UINT16_MAX;
          // The other fields are filled for usual steps only, so a reader has to test usual first.
          if (!quick.usual) continue;
          quick.inputFlags = node.inputFlags;
          quick.throughFlags = node.throughFlags;
          quick.decidedFlags = node.decidedFlags;
          quick.invoke = node.nodeClass->event.invoke;
          // Points into the node's own vector, which must not be resized from here on.
          quick.replacers = node.replacers.data();
          quick.firstSend = node.firstSend;
          quick.sendCount = static_cast<uint16_t>(node.sends.size());
        }
      }
  }

  void resolvePublishedInputCables() {
    out_.publishedInputCables.resize(table_.publishedInputs.size());
    if (out_.publishedInputsNode < 0) {
      if (!table_.publishedInputs.empty()) problem("published inputs without a PublishedInputs node");
      return;
    }
    const ResolvedNode &inputs = out_.nodes[out_.publishedInputsNode];
    for (size_t k = 0; k < table_.publishedInputs.size(); ++k)
      out_.publishedInputCables[k] = inputs.ports[1 + k].cables;
    // An explicit list replaces the derived one entirely. Without it, the entering events are the
    // ports that the published inputs' cables end at, once per cable.
    if (table_.enteringEvents.empty()) {
      for (const std::vector<uint32_t> &cables : out_.publishedInputCables)
        for (uint32_t c : cables) out_.enteringEvents.push_back({out_.cables[c].toNode, out_.cables[c].toPort});
      return;
    }
    for (std::string_view name : splitNames(table_.enteringEvents)) {
      uint32_t node, port;
      if (!out_.findPort(name, node, port)) {
        problem("the entering events name unknown port " + quoted(name));
        continue;
      }
      out_.enteringEvents.push_back({node, port});
    }
  }

  void resolveMakers() {
    for (const Maker &maker : table_.makers) {
      int node = nodeIndex(maker.node, "the maker list");
      if (node < 0) continue;
      const ResolvedNode &resolved = out_.nodes[node];
      int output = -1;
      // No break, so the last typed output wins: with typed outputs at 2 and 4, the maker's output
      // is 4.
      for (uint32_t p : resolved.outputs)
        if (resolved.ports[p].type) output = static_cast<int>(p);
      if (output < 0) {
        problem("maker " + quoted(maker.node) + " has no data output");
        continue;
      }
      out_.makers.push_back(
          {static_cast<uint32_t>(node), static_cast<uint32_t>(output), nodeList(maker.claims, "a maker's claims")});
    }
  }

  // One resolved trigger per row, so that indices stay those of the table;
  // a row whose port is unknown gets no worker and fires nothing.
  void resolveTriggers() {
    for (size_t t = 0; t < table_.triggers.size(); ++t) {
      const TriggerTable &table = table_.triggers[t];
      ResolvedTrigger trigger;
      trigger.portIdentifier = table.port;
      trigger.threads = table.threads;
      trigger.throttling = table.throttling;
      if (!out_.findPort(table.port, trigger.node, trigger.port)) {
        problem("trigger at unknown port " + quoted(table.port));
        out_.triggers.push_back(std::move(trigger));
        continue;
      }
      const ResolvedPort &port = out_.nodes[trigger.node].ports[trigger.port];
      if (!port.isTrigger()) problem("trigger at " + quoted(table.port) + ", which is not a trigger port");
      trigger.type = port.type;
      // Workers are registered by the row in the table, which equals the index in out_.triggers
      // because bad rows are kept too.
      trigger.worker = registeredTriggerWorker(&table_, t);
      if (!trigger.worker) problem("trigger " + quoted(table.port) + " has no trigger worker");
      trigger.isFired = static_cast<int>(trigger.node) == out_.publishedInputsNode;
      trigger.claims = nodeList(table.claims, "the claims of " + std::string(table.port));
      for (const ChainTable &chain : table.chains) trigger.chains.push_back(resolveChain(table, chain));
      // Needs all chains in place, since a chain may wait for one listed after it. planStepOrder
      // below uses the inline chain and the downstream lists this sets.
      planChains(trigger);
      for (const ResolvedChain &chain : trigger.chains)
        for (const ResolvedStep &step : chain.steps)
          if (step.node == trigger.node) trigger.isFeedback = true;
      for (const ResolvedChain &chain : trigger.chains) {
        trigger.largestChainMinimum = std::max(trigger.largestChainMinimum, chain.threads.minimum);
        trigger.largestPortCount = std::max(trigger.largestPortCount, chain.largestPortCount);
      }
      planStepOrder(trigger);
      for (const ResolvedChain &chain : trigger.chains)
        trigger.upstreamCounts.push_back(static_cast<uint32_t>(chain.upstream.size()));
      if (trigger.isFired) out_.firedTrigger = static_cast<int>(out_.triggers.size());
      out_.triggers.push_back(std::move(trigger));
    }
    // Events that one node fires through different ports keep the order it
    // fired them in: a drag's end must not take its nodes before its start.
    for (ResolvedTrigger &trigger : out_.triggers) {
      // Needs every row resolved, since a later row can make an earlier one take turns. Rows
      // without a worker count on neither side.
      if (trigger.isFired || !trigger.worker) continue;
      for (const ResolvedTrigger &other : out_.triggers)
        if (&other != &trigger && other.node == trigger.node && !other.isFired && other.worker)
          trigger.takesTurns = true;
    }
  }

  void resolveChecks() {
    if (!table_.checks) return;
    for (const TriggerCheck &check : table_.checks->triggers) {
      int trigger = out_.findTrigger(check.port);
      if (trigger < 0) {
        problem("a check names " + quoted(check.port) + ", which is no trigger");
        continue;
      }
      if (out_.triggers[trigger].admit) problem("trigger " + quoted(check.port) + " has two checks");
      out_.triggers[trigger].admit = check.admit;
    }
  }

  void resolveCheckPorts() {
    for (const auto &[name, type] : registeredCheckPorts(&table_)) {
      // Appended before the lookup, so that a failed entry still holds its place and the index
      // registerCheckPort returned stays right. Only an entry that passes every test below gets
      // found set.
      ResolvedCheckPort &resolved = out_.checkPorts.emplace_back();
      if (!out_.findPort(name, resolved.node, resolved.port)) {
        problem("a check reads " + quoted(name) + ", which is no port");
        continue;
      }
      const ResolvedPort &port = out_.nodes[resolved.node].ports[resolved.port];
      if (!port.type) {
        problem("a check reads " + quoted(name) + ", which carries no value");
        continue;
      }
      if (port.type->key != type) {
        problem("a check reads " + quoted(name) + " as another type than its " + std::string(port.type->name));
        continue;
      }
      resolved.found = true;
    }
  }

  // Parses one chain. The steps text "3[1,2](keep) mixer" gives a step at node 3 that claims nodes
  // 1 and 2 and is marked keep, then a step at node mixer without claims. Unknown nodes are
  // reported and left out of the steps.
  ResolvedChain resolveChain(const TriggerTable &trigger, const ChainTable &chain) {
    ResolvedChain resolved;
    resolved.threads = chain.threads;
    std::string where = "a chain of " + std::string(trigger.port);
    for (std::string_view token : splitNames(chain.upstream)) {
      if (!isNumber(token)) {
        problem(where + " names upstream chain " + quoted(token));
        continue;
      }
      uint64_t upstream = std::stoull(std::string(token));
      // Dropping an index past the end keeps planChains from reading outside its dependents list.
      if (upstream >= trigger.chains.size()) {
        problem(where + " waits for chain " + std::string(token) + ", which does not exist");
        continue;
      }
      resolved.upstream.push_back(upstream);
    }
    std::string_view text = chain.steps;
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && isSeparator(text[i])) ++i;
      if (i >= text.size()) break;
      size_t start = i;
      while (i < text.size() && !isSeparator(text[i]) && text[i] != '[' && text[i] != '(') ++i;
      std::string_view name = text.substr(start, i - start);
      // Then, in either order, the claims in brackets and a mark in
      // parentheses.
      std::string_view claims;
      bool keep = false;
      // Blanks may stand before a bracket but a comma may not: "a [b]" gives a the claim b, while
      // in "a, [b]" the comma ends the step and the bracket becomes a step without a name.
      for (;;) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
        if (i >= text.size() || (text[i] != '[' && text[i] != '(')) break;
        char closing = text[i] == '[' ? ']' : ')';
        size_t close = text.find(closing, i);
        if (close == std::string_view::npos) {
          problem(where + ": a step's " + (closing == ']' ? "claims lack their ']'" : "mark lacks its ')'"));
          // The rest of the text counts as the inside, which ends the chain. close + 1 is then
          // past the end, hence the min below.
          close = text.size();
        }
        std::string_view inside = text.substr(i + 1, close - i - 1);
        if (closing == ']') {
          claims = inside;
        } else if (splitNames(inside) == std::vector<std::string_view>{"keep"}) {
          keep = true;
        } else {
          problem(where + ": a step is marked " + quoted(inside) + "; the only mark is \"keep\"");
        }
        i = std::min(close + 1, text.size());
      }
      if (name.empty()) {
        problem(where + ": a step names no node");
        continue;
      }
      int node = nodeIndex(name, where);
      if (node < 0) continue;
      const ResolvedNode &resolvedNode = out_.nodes[node];
      ResolvedStep &step = resolved.steps.emplace_back(ResolvedStep{static_cast<uint32_t>(node), nodeList(claims, where),
                                                                    keep, resolvedNode.role == NodeRole::kPublishedOutputs});
      // Marks steps that need no special handling: a stock node with an event function, its input
      // flags in one word, no claims and no keep. resolveQuickSteps fills its records for these.
      step.usual = resolvedNode.role == NodeRole::kStock && resolvedNode.inputsInOneWord && step.claims.empty() &&
                   !step.keep && resolvedNode.nodeClass && resolvedNode.nodeClass->event;
      resolved.largestPortCount = std::max(resolved.largestPortCount, resolvedNode.portCount);
    }
    return resolved;
  }

  // The first chain with the highest index runs inline; the others are
  // scheduled by the trigger worker. Each dependent chain is scheduled by the
  // first chain that reaches it in a walk that visits the first chains in
  // ascending order and, from each chain, the chains that depend on it.
  void planChains(ResolvedTrigger &trigger) {
    // Turns the upstream lists around. Say chain 2 waits for 0 and 1, and chain 3 waits for 1: the
    // dependents of 0 are 2, those of 1 are 2 and 3. The first chains are 0 and 1, so 1 runs
    // inline. The walk lets 0 schedule 2 and 1 schedule only 3, while downstream keeps the full
    // lists.
    std::vector<std::vector<uint32_t>> dependents(trigger.chains.size());
    for (uint32_t c = 0; c < trigger.chains.size(); ++c)
      for (uint64_t upstream : trigger.chains[c].upstream) dependents[upstream].push_back(c);
    for (uint32_t c = 0; c < trigger.chains.size(); ++c) trigger.chains[c].downstream = dependents[c];
    std::vector<bool> given(trigger.chains.size(), false);
    std::vector<uint32_t> firstChains;
    for (uint32_t c = 0; c < trigger.chains.size(); ++c)
      if (trigger.chains[c].upstream.empty()) firstChains.push_back(c);
    if (!firstChains.empty()) {
      trigger.inlineChain = static_cast<int>(firstChains.back());
      trigger.otherFirstChains.assign(firstChains.begin(), firstChains.end() - 1);
    }
    for (uint32_t c : firstChains) given[c] = true;
    auto visit = [&](auto &self, uint32_t chain) -> void {
      std::vector<uint32_t> mine;
      for (uint32_t dependent : dependents[chain])
        if (!given[dependent]) {
          given[dependent] = true;
          mine.push_back(dependent);
        }
      // All free dependents were taken before the walk goes deeper. If 1 waits for 0, and 2 for
      // both, chain 0 schedules 1 and 2, and 1 schedules nothing. The given marks also end the
      // recursion in a cycle.
      trigger.chains[chain].schedules = mine;
      for (uint32_t dependent : mine) self(self, dependent);
    };
    for (uint32_t c : firstChains) visit(visit, c);
  }

  // The order in which one thread runs an event's chains one after the
  // other, as an entering event's run nested in its caller's chain: the
  // first chains, the inline one last, then each chain's dependents as its
  // end readies them, behind what was ready before. Empty when some chain
  // never becomes ready (a cycle, which the consistency test reports).
  void planStepOrder(ResolvedTrigger &trigger) {
    size_t count = trigger.chains.size();
    if (trigger.inlineChain < 0) return;
    std::vector<uint32_t> order(trigger.otherFirstChains);
    order.push_back(static_cast<uint32_t>(trigger.inlineChain));
    std::vector<size_t> left(count);
    // Counts the upstream chains still to finish. With chain 2 waiting for 0 and 1, and 3 for 1,
    // left is 0, 0, 2, 1; running 0 then 1 brings 2 and 3 to zero, so the order is 0, 1, 2, 3. An
    // upstream chain named twice counts twice here and is listed twice downstream, so zero is
    // still reached.
    for (size_t c = 0; c < count; ++c) left[c] = trigger.chains[c].upstream.size();
    // order is the result and the queue at once and grows during the loop, hence the index instead
    // of iterators.
    for (size_t next = 0; next < order.size(); ++next)
      for (uint32_t dependent : trigger.chains[order[next]].downstream)
        if (--left[dependent] == 0) order.push_back(dependent);
    if (order.size() == count) trigger.stepOrder = std::move(order);
  }

  void resolveFireableTriggers() {
    for (std::string_view name : splitNames(table_.fireableTriggers)) {
      int trigger = out_.findTrigger(name);
      if (trigger < 0) {
        problem("the fireable list names " + quoted(name) + ", which is no trigger");
        continue;
      }
      out_.fireableTriggers.push_back(static_cast<uint32_t>(trigger));
    }
  }

  // Text made of digits is taken as an index and never looked up as an identifier: with 12 nodes,
  // "12" is reported even if a node bears that name. Returns -1 after reporting a problem.
  int nodeIndex(std::string_view name, const std::string &where) {
    if (isNumber(name)) {
      size_t index = std::stoull(std::string(name));
      if (index < out_.nodes.size()) return static_cast<int>(index);
      problem(where + " names node " + std::string(name) + ", which does not exist");
      return -1;
    }
    int node = out_.findNode(name);
    if (node < 0) problem(where + " names unknown node " + quoted(name));
    return node;
  }

  std::vector<uint32_t> nodeList(std::string_view text, const std::string &where) {
    std::vector<uint32_t> nodes;
    for (std::string_view name : splitNames(text)) {
      int node = nodeIndex(name, where);
      if (node >= 0) nodes.push_back(static_cast<uint32_t>(node));
    }
    return nodes;
  }

  const CompositionTable &table_;
  ResolvedComposition &out_;
};

}  // namespace

// The names are views into text, which has to outlive them. Runs of separators yield no empty
// names: "a,, b" gives a and b.
std::vector<std::string_view> splitNames(std::string_view text) {
  std::vector<std::string_view> names;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSeparator(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isSeparator(text[i])) ++i;
    if (i > start) names.push_back(text.substr(start, i - start));
  }
  return names;
}

PortDescriptor publishedPort(const PublishedPort &published, PortKind kind) {
  return {published.name, published.type, kind, Passing::kThrough, false, published.type != nullptr};
}

// A subcomposition's ports come from its own table, inputs before outputs as resolveNodes
// requires. With instance data its outputs become trigger ports, so they get no sends of the node
// but those of a trigger row that names them.
std::vector<PortDescriptor> classPorts(const NodeClassDescriptor &nodeClass) {
  if (nodeClass.role != NodeRole::kSubcomposition || !nodeClass.subcomposition)
    return {nodeClass.ports.begin(), nodeClass.ports.end()};
  const CompositionTable &sub = *nodeClass.subcomposition;
  std::vector<PortDescriptor> ports;
  for (const PublishedPort &published : sub.publishedInputs) ports.push_back(publishedPort(published, PortKind::kInput));
  for (const PublishedPort &published : sub.publishedOutputs)
    ports.push_back(publishedPort(published, sub.hasInstanceData ? PortKind::kTrigger : PortKind::kOutput));
  return ports;
}

int ResolvedComposition::findNode(std::string_view identifier) const {
  auto found = nodeIndices.find(std::string(identifier));
  return found == nodeIndices.end() ? -1 : static_cast<int>(found->second);
}

// Leaves node and port untouched on failure, so callers have to test the result before using them.
bool ResolvedComposition::findPort(std::string_view identifier, uint32_t &node, uint32_t &port) const {
  auto found = portIndices.find(std::string(identifier));
  if (found == portIndices.end()) return false;
  node = found->second.first;
  port = found->second.second;
  return true;
}

// Matches the text of the row, so a row whose port is unknown is found too. The first matching row
// wins.
int ResolvedComposition::findTrigger(std::string_view portIdentifier) const {
  for (size_t t = 0; t < triggers.size(); ++t)
    if (triggers[t].portIdentifier == portIdentifier) return static_cast<int>(t);
  return -1;
}

namespace {

std::mutex &workersMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unordered_map<const CompositionTable *, std::vector<WorkerFunction>> &workers() {
  static std::unordered_map<const CompositionTable *, std::vector<WorkerFunction>> registered;
  return registered;
}

}  // namespace

bool registerTriggerWorker(const CompositionTable *table, size_t trigger, WorkerFunction worker) {
  std::lock_guard lock(workersMutex());
  std::vector<WorkerFunction> &list = workers()[table];
  // Rows may be registered in any order. Registering row 2 first leaves null at 0 and 1, which
  // resolveTriggers reports if they are never filled.
  if (list.size() <= trigger) list.resize(trigger + 1);
  list[trigger] = worker;
  return true;
}

WorkerFunction registeredTriggerWorker(const CompositionTable *table, size_t trigger) {
  std::lock_guard lock(workersMutex());
  auto found = workers().find(table);
  return found == workers().end() || trigger >= found->second.size() ? nullptr : found->second[trigger];
}

// The result is the port's index in the table's list and later in checkPorts of the resolved
// composition. The name is kept as a view, so its text has to live as long as the registry.
size_t registerCheckPort(const CompositionTable *table, std::string_view port, TypeKey type) {
  std::lock_guard lock(checkPortsMutex());
  CheckPortList &list = checkPorts()[table];
  list.emplace_back(port, type);
  return list.size() - 1;
}

std::unique_ptr<ResolvedComposition> resolveFresh(const CompositionTable &table) {
  auto resolved = std::make_unique<ResolvedComposition>();
  Resolver(table, *resolved).run();
  return resolved;
}

// The lock is held while resolving, so threads that ask for the same table at once share one
// result; nothing that resolveFresh calls may come back here, as the mutex is not recursive. The
// key is the table's address, so a table must keep its place and content. The unique_ptr keeps
// returned references valid when the map grows.
const ResolvedComposition &resolve(const CompositionTable &table) {
  static std::mutex mutex;
  static std::unordered_map<const CompositionTable *, std::unique_ptr<ResolvedComposition>> resolved;
  std::lock_guard lock(mutex);
  std::unique_ptr<ResolvedComposition> &entry = resolved[&table];
  if (!entry) entry = resolveFresh(table);
  return *entry;
}

}  // namespace zem::engine
