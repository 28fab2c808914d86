/*
 * Checks composition tables against the rules the engine relies on and collects one text per
 * breach instead of stopping at the first. checkProgram gathers the root and the subcompositions
 * nested in it, runs checkComposition on each, and then compares thread minimums across the border
 * between a parent's chain and the subcomposition it runs. Within one composition the checker
 * works on a freshly resolved copy: table-wide checks come first, then each trigger gets a plan of
 * its run order and claims, which the checks on holding, releasing and event order share. Class
 * descriptors are checked on their own by checkNodeClass. An empty result means that no check
 * found a breach.
 */
#include "composition/engine/consistency.h"

#include "composition/engine/program.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "composition/engine/resolve.h"

#include "composition/engine/program.h"

namespace zem::engine {

namespace {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The text ends up in checkNodeClass's messages. A kind outside the listed ones falls out of the
// switch and gives "?", so a new enumerator needs a case here to be readable.
const char *sourceName(Source::Kind kind) {
  switch (kind) {
    case Source::kState: return "state";
    case Source::kSlot: return "slot";
    case Source::kIn: return "in";
    case Source::kInEvent: return "inEvent";
    case Source::kOut: return "out";
    case Source::kOutEvent: return "outEvent";
    case Source::kTrigger: return "trigger";
  }
  return "?";
}

// A null type stands for a port that carries an event but no data, hence the word "event".
std::string typeName(const TypeDescriptor *type) { return type ? std::string(type->name) : "event"; }

class CompositionChecker {
 public:
  CompositionChecker(const CompositionTable &table, bool isTopLevel, std::vector<std::string> &problems)
      : table_(table), isTopLevel_(isTopLevel), problems_(problems), resolved_(resolveFresh(table)), c_(*resolved_) {}

  // Problems met while resolving are copied first and do not end the run, so one pass reports as
  // much as it can. The checks after them use node, port, cable and chain numbers as indexes
  // without testing them, so resolving must leave those numbers in range even for a table with
  // problems.
  void run() {
    for (const std::string &problem : c_.problems) report(problem);
    checkNames();
    checkClasses();
    checkMakers();
    checkStatefulOrder();
    checkSubcomposition();
    checkTriggerRows();
    for (size_t t = 0; t < c_.triggers.size(); ++t) checkTrigger(c_.triggers[t]);
    checkFireable();
  }

 private:
  void report(const std::string &problem) {
    problems_.push_back(std::string(table_.identifier) + ": " + problem);
  }

  const std::string &nodeName(uint32_t node) const { return c_.nodes[node].identifier; }

  void checkNames() {
    for (const ResolvedNode &node : c_.nodes) {
      if (node.identifier.empty() || node.identifier.find("__") != std::string::npos)
        report("node identifier " + quoted(node.identifier) + " is empty or holds \"__\"");
      // Starts at 1 because port 0 is the node's built-in "refresh" port. That is also why a
      // declared port may not take the name: a lookup by name could not tell the two apart.
      for (size_t p = 1; p < node.ports.size(); ++p)
        if (node.ports[p].name.empty() || node.ports[p].name == "refresh")
          report("node " + quoted(node.identifier) + " declares a port named " + quoted(node.ports[p].name));
    }
    // Types are compared by address, so this finds the same descriptor listed twice, not two
    // descriptors that happen to share a name.
    std::set<const TypeDescriptor *> listed;
    for (const TypeDescriptor *type : table_.types)
      if (!listed.insert(type).second) report("type " + typeName(type) + " is listed twice");
  }

  void checkClasses() {
    // Many nodes can share one class. Remembering the descriptors seen keeps a faulty class from
    // being reported again for each node that uses it.
    std::set<const NodeClassDescriptor *> seen;
    for (const ResolvedNode &node : c_.nodes)
      if (node.role == NodeRole::kStock || node.role == NodeRole::kSubcomposition)
        if (seen.insert(node.nodeClass).second)
          for (const std::string &problem : checkNodeClass(*node.nodeClass)) report(problem);
  }

  void checkMakers() {
    std::map<uint32_t, int> listed;
    for (const ResolvedMaker &maker : c_.makers) {
      // Counted before the maker is judged, so a row for a node that is no maker still lands in
      // the map. checkListedOnce looks just at nodes of the kind and passes over it, which is why
      // the next test reports it here.
      ++listed[maker.node];
      if (!c_.nodes[maker.node].isMaker) report("maker " + quoted(nodeName(maker.node)) + " is of no maker class");
      checkAscending(maker.claims, "the claims of maker " + quoted(nodeName(maker.node)));
      // A set from outside already holds the maker's node when it re-runs it.
      if (std::find(maker.claims.begin(), maker.claims.end(), maker.node) != maker.claims.end())
        report("maker " + quoted(nodeName(maker.node)) + " claims its own node");
      // Only the top level re-runs makers while events run: what a re-run
      // stores into must be held for it.
      if (isTopLevel_)
        for (uint32_t cable : c_.nodes[maker.node].ports[maker.output].cables) {
          uint32_t to = c_.cables[cable].toNode;
          if (std::find(maker.claims.begin(), maker.claims.end(), to) == maker.claims.end())
            report("maker " + quoted(nodeName(maker.node)) + " feeds " + quoted(nodeName(to)) +
                   ", which it does not claim");
        }
    }
    checkListedOnce(listed, &ResolvedNode::isMaker, "maker", "maker order");
  }

  // Every node of the kind stands in its order once: `listed` counts them.
  void checkListedOnce(const std::map<uint32_t, int> &listed, bool ResolvedNode::*isOfKind, const char *kind,
                       const char *order) {
    for (uint32_t n = 0; n < c_.nodes.size(); ++n) {
      auto found = listed.find(n);
      int count = found == listed.end() ? 0 : found->second;
      // One comparison covers both mistakes: a node left out of the order has count 0, a node
      // listed twice has count 2.
      if (c_.nodes[n].*isOfKind && count != 1)
        report(std::string(kind) + " node " + quoted(nodeName(n)) + " is listed " + std::to_string(count) +
               " times in the " + order + ", not once");
    }
  }

  void checkStatefulOrder() {
    std::map<uint32_t, int> listed;
    for (uint32_t n : c_.statefulOrder) {
      ++listed[n];
      if (!c_.nodes[n].isStateful) report("the stateful order lists stateless node " + quoted(nodeName(n)));
    }
    checkListedOnce(listed, &ResolvedNode::isStateful, "stateful", "stateful order");
  }

  void checkSubcomposition() {
    int inputs = 0, outputs = 0;
    for (const ResolvedNode &node : c_.nodes) {
      inputs += node.role == NodeRole::kPublishedInputs;
      outputs += node.role == NodeRole::kPublishedOutputs;
    }
    // The top level has no parent to exchange ports with, so it may have neither published ports
    // nor the nodes that stand for them. It must keep instance data, and none of the
    // subcomposition rules below apply to it.
    if (isTopLevel_) {
      if (inputs || outputs || !table_.publishedInputs.empty() || !table_.publishedOutputs.empty())
        report("the top-level composition has published ports");
      if (!table_.hasInstanceData) report("the top-level composition keeps no instance data");
      return;
    }
    // Returns early because the checks below use publishedInputsNode and publishedOutputsNode as
    // node numbers, which makes sense only when there is exactly one node of each role.
    if (inputs != 1 || outputs != 1) {
      report("a subcomposition needs exactly one PublishedInputs and one PublishedOutputs node");
      return;
    }
    // The flag must agree in both directions. One stateful node is enough to require instance
    // data, and a subcomposition counts as a stateful class by this same flag in checkNodeClass,
    // so a wrong value here would also mislead the checks of the parent's node.
    bool stateful = false;
    for (const ResolvedNode &node : c_.nodes) stateful |= node.isStateful;
    if (stateful != table_.hasInstanceData)
      report(stateful ? "has stateful nodes but keeps no instance data" : "keeps instance data but has no stateful node");
    for (const PublishedPort &port : table_.publishedOutputs)
      if (!port.type) report("published output " + quoted(port.name) + " carries no data");

    checkAscending(c_.enteringSet, "the entering set");
    // A set for quick lookups. It also drops duplicates, so the order check just above has to read
    // the original vector to notice them.
    std::set<uint32_t> entering(c_.enteringSet.begin(), c_.enteringSet.end());
    if (!entering.count(c_.publishedInputsNode)) report("the entering set lacks PublishedInputs");
    if (table_.hasInstanceData && !entering.count(c_.publishedOutputsNode))
      report("the entering set lacks PublishedOutputs");
    // An event entering through a published input is written into the nodes cabled to it, so those
    // nodes must be held by the time the event enters.
    for (const std::vector<uint32_t> &cables : c_.publishedInputCables)
      for (uint32_t cable : cables)
        if (!entering.count(c_.cables[cable].toNode))
          report("the entering set lacks " + quoted(nodeName(c_.cables[cable].toNode)) +
                 ", which a published input feeds");
    if (c_.firedTrigger < 0) report("has no trigger row for \"PublishedInputs__fired\"");
    std::set<std::pair<uint32_t, uint32_t>> reached;
    // Checks each listed entry on its own: listed once, an input of a node other than
    // PublishedInputs, and a node the entering set holds. The last two share an if-else, so an
    // entry that is no inner input is not also reported for its node.
    for (auto [node, port] : c_.enteringEvents) {
      const ResolvedPort &input = c_.nodes[node].ports[port];
      if (!reached.insert({node, port}).second) report("the entering events list " + quoted(input.identifier) + " twice");
      if (!input.isInput() || static_cast<int>(node) == c_.publishedInputsNode)
        report("the entering events list " + quoted(input.identifier) + ", which is no input of an inner node");
      else if (!entering.count(node))
        report("the entering events reach " + quoted(input.identifier) + ", whose node the entering set lacks");
    }
    // The opposite direction: each cable from a published input must have its target port among
    // the entering events. If one were missing, checkEventsReach would not see the event arrive
    // and could take the node for one that sends nothing.
    for (const std::vector<uint32_t> &cables : c_.publishedInputCables)
      for (uint32_t cable : cables)
        if (!reached.count({c_.cables[cable].toNode, c_.cables[cable].toPort}))
          report("the entering events lack " + quoted(c_.nodes[c_.cables[cable].toNode].ports[c_.cables[cable].toPort].identifier) +
                 ", which a published input feeds");
  }

  // One row per trigger port of every node, and none for another port.
  void checkTriggerRows() {
    std::map<std::pair<uint32_t, uint32_t>, int> rows;
    for (const ResolvedTrigger &trigger : c_.triggers) ++rows[{trigger.node, trigger.port}];
    for (uint32_t n = 0; n < c_.nodes.size(); ++n)
      for (uint32_t p = 0; p < c_.nodes[n].ports.size(); ++p) {
        int count = rows.count({n, p}) ? rows[{n, p}] : 0;
        if (c_.nodes[n].ports[p].isTrigger() && count != 1)
          report("trigger port " + quoted(c_.nodes[n].ports[p].identifier) + " has " + std::to_string(count) +
                 " trigger rows, not one");
      }
  }

  // Demands strictly rising numbers, so a duplicate is a breach too: in {2, 5, 5} the test at i =
  // 2 compares 5 <= 5 and reports. Stops at the first breach, since one misplaced node often
  // upsets several neighbours. Empty and single-element lists pass.
  void checkAscending(const std::vector<uint32_t> &nodes, const std::string &what) {
    for (size_t i = 1; i < nodes.size(); ++i)
      if (nodes[i] <= nodes[i - 1]) {
        report(what + " is not in ascending node order (" + quoted(nodeName(nodes[i - 1])) + " before " +
               quoted(nodeName(nodes[i])) + ")");
        return;
      }
  }

  // One step of a chain running a node.
  struct Run {
    // The pair of chain and step identifies a run within its trigger. keep is copied from the step
    // and says that the node stays held after this run.
    size_t chain, step;
    bool keep;
  };

  // What the rules for one trigger's chains share: the order the chains run
  // in, where each node runs, and what the event holds before any chain runs.
  // A node may run more than once when every run but its last keeps it held;
  // the runs must follow one another.
  struct TriggerPlan {
    // A reference into the resolved composition, so a plan must not outlive the checker that made
    // it.
    const ResolvedTrigger &trigger;
    std::string name;
    // Per chain, every chain that finishes before it starts.
    std::vector<std::set<uint32_t>> ancestors;
    // Filled chain by chain in index order, which need not be the order of execution. Code that
    // wants the earlier of two runs must ask before() and not rely on the position in the vector.
    std::map<uint32_t, std::vector<Run>> runsAt;
    std::set<uint32_t> heldAtStart;
    // Held at some point: up front or by a step's claim.
    std::set<uint32_t> claimedAnywhere;
    // Let go by the worker before any chain runs.
    std::set<uint32_t> releasedByWorker;

    size_t chains() const { return trigger.chains.size(); }
    // Whether run `a` is over before run `b` starts: an earlier step of the
    // same chain, or a step of one of its ancestors.
    bool before(const Run &a, const Run &b) const {
      // A partial order: when neither run is before the other, they may overlap. If chain 1 waits
      // for chain 0 and chain 2 waits for nothing, a step of chain 0 is before each step of chain
      // 1, but steps of chains 1 and 2 are unordered and count as beside each other.
      return (a.chain == b.chain && a.step < b.step) || ancestors[b.chain].count(static_cast<uint32_t>(a.chain));
    }
  };

  static std::string triggerName(const ResolvedTrigger &trigger) {
    return "trigger " + quoted(trigger.portIdentifier);
  }

  void checkTrigger(const ResolvedTrigger &trigger) {
    // The two kinds get their nodes and threads differently. A fired trigger lives on what the
    // entering event holds and what the parent's chain lends; any other claims nodes and asks for
    // threads itself. The rules on chains after this branch apply to both.
    if (trigger.isFired)
      checkFiredTrigger(trigger);
    else
      checkTriggerThreadsAndClaims(trigger);
    checkChainRows(trigger);
    checkScheduling(trigger);
    TriggerPlan plan = planOf(trigger);
    checkHolds(plan);
    checkClaimsBeside(plan);
    checkReleases(plan);
    checkRepeatedRuns(plan);
    checkEventsReach(plan);
    checkTriggerCables(plan);
  }

  // A subcomposition's "fired": runs inside its parent's event.
  void checkFiredTrigger(const ResolvedTrigger &trigger) {
    std::string name = triggerName(trigger);
    size_t chains = trigger.chains.size();
    if (trigger.threads.minimum != -1 || trigger.threads.maximum != -1)
      report(name + " must ask for -1/-1 threads: it runs on the threads its parent's chain lends");
    if (!trigger.claims.empty()) report(name + " claims nodes: the entering event already holds them");
    if (chains == 0) {
      report(name + " has no chain: its PublishedOutputs never runs and the entering event waits for ever");
    } else {
      // PublishedOutputs must be the single step of the last chain, and the loop below bars it
      // from the earlier chains, so it has one run, placed in that chain. A composition's outputs
      // are thus handed over at one point of the event.
      const ResolvedChain &last = trigger.chains.back();
      if (last.steps.size() != 1 || static_cast<int>(last.steps[0].node) != c_.publishedOutputsNode)
        report(name + ": its last chain must run PublishedOutputs alone");
      for (size_t k = 0; k + 1 < chains; ++k)
        for (const ResolvedStep &step : trigger.chains[k].steps)
          if (static_cast<int>(step.node) == c_.publishedOutputsNode)
            report(name + ": only its last chain may run PublishedOutputs");
    }
  }

  void checkTriggerThreadsAndClaims(const ResolvedTrigger &trigger) {
    std::string name = triggerName(trigger);
    if (trigger.threads.minimum < 1 || trigger.threads.maximum < trigger.threads.minimum)
      report(name + " asks for " + std::to_string(trigger.threads.minimum) + "/" +
             std::to_string(trigger.threads.maximum) + " threads");
    checkAscending(trigger.claims, "the claim set of " + name);
    // planOf counts this node as held from the start because it is in the claim set, and, for a
    // trigger that is no feedback, as let go by the worker. Both assume that the claim was made.
    if (std::find(trigger.claims.begin(), trigger.claims.end(), trigger.node) == trigger.claims.end())
      report(name + " does not claim its own node " + quoted(nodeName(trigger.node)));
  }

  // Chains: upstream lists and thread minimums.
  void checkChainRows(const ResolvedTrigger &trigger) {
    std::string name = triggerName(trigger);
    for (size_t k = 0; k < trigger.chains.size(); ++k) {
      const ResolvedChain &chain = trigger.chains[k];
      std::string chainName = name + " chain " + std::to_string(k);
      for (size_t u = 0; u < chain.upstream.size(); ++u) {
        if (chain.upstream[u] == k) report(chainName + " waits for itself");
        // Strictly ascending again, so a chain listed twice as upstream is reported as well.
        if (u > 0 && chain.upstream[u] <= chain.upstream[u - 1])
          report(chainName + "'s upstream chains are not in ascending order");
      }
      if (chain.threads.minimum < 1 || chain.threads.maximum < chain.threads.minimum)
        report(chainName + " asks for " + std::to_string(chain.threads.minimum) + "/" +
               std::to_string(chain.threads.maximum) + " threads");
      // A chain must be able to start with the fewest threads the trigger may get: a trigger
      // asking for 2/4 cannot carry a chain asking for 3/4, because 3 > 2. Fired triggers ask for
      // -1 and are left out; checkProgram compares their chains with the parent's chain instead.
      if (!trigger.isFired && chain.threads.minimum > trigger.threads.minimum)
        report(chainName + " needs " + std::to_string(chain.threads.minimum) + " threads, more than the " +
               std::to_string(trigger.threads.minimum) + " its trigger is sure to hold");
    }
  }

  // Every chain is scheduled: by the worker or by one chain it waits for.
  void checkScheduling(const ResolvedTrigger &trigger) {
    std::string name = triggerName(trigger);
    size_t chains = trigger.chains.size();
    // Holds -1 for a chain nobody starts, -2 for one the worker starts, and otherwise the number
    // of the chain that schedules it. Only -1 is tested afterwards; the other values just tell the
    // sources apart.
    std::vector<int> scheduledBy(chains, -1);
    for (uint32_t k : trigger.otherFirstChains) scheduledBy[k] = -2;
    if (trigger.inlineChain >= 0) scheduledBy[trigger.inlineChain] = -2;
    for (size_t k = 0; k < chains; ++k)
      for (uint32_t dependent : trigger.chains[k].schedules) scheduledBy[dependent] = static_cast<int>(k);
    for (size_t k = 0; k < chains; ++k)
      if (scheduledBy[k] == -1)
        report(name + " chain " + std::to_string(k) + " is never scheduled (its upstream chains form a cycle)");
    // Having chains means that the worker needs one to run itself as the inline chain. A trigger
    // without chains needs none.
    if (chains > 0 && trigger.inlineChain < 0) report(name + " has no first chain");
  }

  TriggerPlan planOf(const ResolvedTrigger &trigger) const {
    size_t chains = trigger.chains.size();
    // Braces fill the members in declaration order: the four empty ones are runsAt, heldAtStart,
    // claimedAnywhere and releasedByWorker. Adding or moving a member of TriggerPlan means
    // changing this line too.
    TriggerPlan plan{trigger, triggerName(trigger), std::vector<std::set<uint32_t>>(chains), {}, {}, {}, {}};
    // Walks the upstream lists depth first to get all ancestors, not just the direct ones: if
    // chain 2 waits for 1 and 1 waits for 0, chain 2 gets {0, 1}. The visited set ends the walk on
    // a cycle and spares shared ancestors a second visit. On a cycle a chain becomes its own
    // ancestor: with 0 and 1 waiting for each other, chain 0 also gets {0, 1}.
    std::function<void(size_t, std::set<uint32_t> &, std::set<size_t> &)> collect =
        [&](size_t k, std::set<uint32_t> &into, std::set<size_t> &visiting) {
          if (!visiting.insert(k).second) return;
          for (uint64_t upstream : trigger.chains[k].upstream) {
            into.insert(static_cast<uint32_t>(upstream));
            collect(upstream, into, visiting);
          }
        };
    for (size_t k = 0; k < chains; ++k) {
      std::set<size_t> visiting;
      collect(k, plan.ancestors[k], visiting);
    }
    for (size_t k = 0; k < chains; ++k)
      for (size_t s = 0; s < trigger.chains[k].steps.size(); ++s) {
        const ResolvedStep &step = trigger.chains[k].steps[s];
        plan.runsAt[step.node].push_back({k, s, step.keep});
      }
    plan.heldAtStart.insert(trigger.claims.begin(), trigger.claims.end());
    // A fired trigger should have no claims of its own, so what it holds at the start comes from
    // the entering set.
    if (trigger.isFired) plan.heldAtStart.insert(c_.enteringSet.begin(), c_.enteringSet.end());
    plan.claimedAnywhere = plan.heldAtStart;
    for (const ResolvedChain &chain : trigger.chains)
      for (const ResolvedStep &step : chain.steps) plan.claimedAnywhere.insert(step.claims.begin(), step.claims.end());
    // The worker lets go of PublishedInputs for a fired trigger and of the trigger's own node for
    // an ordinary one. A feedback trigger's node is left out and so stays held, which means that a
    // chain has to run it and let it go; checkReleases reports it otherwise.
    if (trigger.isFired)
      plan.releasedByWorker.insert(static_cast<uint32_t>(c_.publishedInputsNode));
    else if (!trigger.isFeedback)
      plan.releasedByWorker.insert(trigger.node);
    return plan;
  }

  // What is held before each step: a step runs a node the event holds and
  // has not let go of, claims late only above every node it may still hold,
  // and its transmit writes only into nodes the event holds.
  void checkHolds(const TriggerPlan &plan) {
    const ResolvedTrigger &trigger = plan.trigger;
    size_t chains = plan.chains();
    // Worked out once for the whole trigger, since it does not depend on the chain. Outputs
    // outside this set cannot have an event here, so their cables need no held target.
    std::set<std::pair<uint32_t, uint32_t>> sending = outputsWithEvents(trigger);
    for (size_t k = 0; k < chains; ++k) {
      // Held for sure: claimed up front or by a step that is over, and not
      // yet let go. May be held: that, and what chains beside this one claim.
      std::set<uint32_t> held = plan.heldAtStart, mayHold = plan.heldAtStart, released = plan.releasedByWorker;
      // Ancestors are over before this chain starts, so their claims are sure and their releases
      // have happened. A node let go stays in held as well; the code below therefore has to look
      // in released first.
      for (uint32_t ancestor : plan.ancestors[k])
        for (const ResolvedStep &step : trigger.chains[ancestor].steps) {
          held.insert(step.claims.begin(), step.claims.end());
          if (!step.keep) released.insert(step.node);
        }
      // Adds the claims of chains that may run at the same time. Chains that have this one as an
      // ancestor are skipped: they start after it ends, so their claims cannot be held yet.
      for (size_t other = 0; other < chains; ++other)
        if (other != k && !plan.ancestors[other].count(static_cast<uint32_t>(k)))
          for (const ResolvedStep &step : trigger.chains[other].steps) mayHold.insert(step.claims.begin(), step.claims.end());
      mayHold.insert(held.begin(), held.end());
      for (size_t s = 0; s < trigger.chains[k].steps.size(); ++s) {
        const ResolvedStep &step = trigger.chains[k].steps[s];
        std::string where = plan.name + " chain " + std::to_string(k) + " step " + quoted(nodeName(step.node));
        // Tested before held because a released node is still in that set; the other way round,
        // running it again would go unnoticed.
        if (released.count(step.node))
          report(where + " runs a node that an earlier step let go of (mark that step \"(keep)\")");
        else if (!held.count(step.node))
          report(where + " runs a node it has not claimed");
        checkAscending(step.claims, "the claims of " + where);
        for (uint32_t claimed : step.claims) {
          if (released.count(claimed)) {
            report(where + " claims " + quoted(nodeName(claimed)) + " again after an earlier step let go of it");
            continue;
          }
          if (held.count(claimed)) continue;  // claimed up front: the claim only confirms it
          // A claim made late keeps the event's claims ascending only when
          // it comes after every node the event may still hold.
          uint32_t highest = 0;
          bool any = false;
          // The set is walked in ascending order, so the last node that passes is the highest.
          // With mayHold {1, 4, 7} and 7 already released, the highest is 4: a late claim of 3 is
          // reported, a claim of 5 is accepted.
          for (uint32_t node : mayHold)
            if (!released.count(node) && node != claimed) {
              highest = node;
              any = true;
            }
          if (any && highest > claimed)
            report(where + " claims " + quoted(nodeName(claimed)) + " late, while the event may still hold " +
                   quoted(nodeName(highest)) + ", a later node: its claims would not be ascending");
          // Added at once, so the step's next claim is measured against this one, and later steps
          // of the chain may run the node or send to it.
          held.insert(claimed);
          mayHold.insert(claimed);
        }
        // The transmit writes into every node that an output with an event
        // is cabled to.
        const ResolvedNode &from = c_.nodes[step.node];
        // Comes after the step's claims and before its release, because a step may claim the very
        // nodes its outputs write into. This tests holding alone; whether the target still runs
        // afterwards is left to checkEventsReach.
        for (uint32_t p : from.outputs)
          for (uint32_t cable : from.ports[p].cables)
            if (sending.count({step.node, p}) && !held.count(c_.cables[cable].toNode))
              report(plan.name + ": " + quoted(from.ports[p].identifier) + " sends its event to " +
                     quoted(nodeName(c_.cables[cable].toNode)) + ", which the event does not hold then");
        if (!step.keep) released.insert(step.node);
      }
    }
  }

  // A step's claim of a node that this event runs beside it could take the
  // node after its release and hold it for good. (A claim of a node an
  // earlier step let go of is reported by checkHolds; one that an earlier
  // run keeps held only confirms it.)
  void checkClaimsBeside(const TriggerPlan &plan) {
    const ResolvedTrigger &trigger = plan.trigger;
    for (size_t k = 0; k < plan.chains(); ++k)
      for (size_t s = 0; s < trigger.chains[k].steps.size(); ++s) {
        const ResolvedStep &step = trigger.chains[k].steps[s];
        Run self{k, s, step.keep};
        for (uint32_t claimed : step.claims) {
          auto found = plan.runsAt.find(claimed);
          if (found == plan.runsAt.end()) continue;
          // Looks for a run of the claimed node that is ordered neither before nor after this
          // step. A run that comes later is the usual case: the step claims the node for it. The
          // break leaves one report per claimed node, however many of its runs overlap.
          for (const Run &run : found->second)
            if (!(run.chain == k && run.step == s) && !plan.before(self, run) && !plan.before(run, self)) {
              report(plan.name + " chain " + std::to_string(k) + " step " + quoted(nodeName(step.node)) + " claims " +
                     quoted(nodeName(claimed)) + ", which runs beside it in this event");
              break;
            }
        }
      }
  }

  // Every node the event holds is let go: by the worker (its own node, or
  // PublishedInputs), by the last step that runs it, or by the entering
  // event (PublishedOutputs).
  void checkReleases(const TriggerPlan &plan) {
    for (uint32_t node : plan.claimedAnywhere) {
      if (plan.releasedByWorker.count(node)) continue;
      auto found = plan.runsAt.find(node);
      // A release happens when a step runs the node without keep, so a held node that no step runs
      // and the worker does not let go would stay held after the event.
      if (found == plan.runsAt.end()) {
        report(plan.name + " claims " + quoted(nodeName(node)) + " but no chain runs it, so it is never released");
        continue;
      }
      const std::vector<Run> &runs = found->second;
      bool lastKeeps = false;
      // A run is a last one when no other run of the node comes after it. Unordered runs can give
      // several last ones, and a keep on any of them is enough for a report. With runs in chains 0
      // and 1, where 1 waits for 0, a keep on the first is fine and a keep on the second is
      // reported.
      for (const Run &run : runs) {
        bool followed = false;
        for (const Run &other : runs) followed |= &other != &run && plan.before(run, other);
        if (!followed) lastKeeps |= run.keep;
      }
      if (lastKeeps)
        report(plan.name + " keeps " + quoted(nodeName(node)) + " held after its last run, so it is never released");
    }
  }

  // The runs of one node follow one another, and every run but the last
  // keeps it held.
  void checkRepeatedRuns(const TriggerPlan &plan) {
    for (const auto &[node, runs] : plan.runsAt)
      for (size_t i = 0; i < runs.size(); ++i)
        for (size_t j = i + 1; j < runs.size(); ++j) {
          // Each pair is compared, not just neighbours. For runs in chains 0, 1 and 2 that follow
          // one another, the pairs (0, 1), (0, 2) and (1, 2) require keep on the first two and
          // leave the third free. The earlier run of a pair is found with before(), as index order
          // does not decide it.
          const Run &a = runs[i], &b = runs[j];
          std::string what = plan.name + " runs " + quoted(nodeName(node)) + " in chains " +
                             std::to_string(a.chain) + " and " + std::to_string(b.chain);
          if (!plan.before(a, b) && !plan.before(b, a))
            report(what + ", which may run at the same time");
          else if (!(plan.before(a, b) ? a : b).keep)
            report(what + " and lets go of it in between (mark the first run \"(keep)\")");
        }
  }

  // An event a node sends must reach a node that runs later in the event
  // (a feedback cable reaches a node that runs again), never one that runs
  // beside it.
  void checkEventsReach(const TriggerPlan &plan) {
    const ResolvedTrigger &trigger = plan.trigger;
    // A run sees the events sent to its node since the node's previous run
    // (for its first run, those of the trigger and of the event's earlier
    // steps); when they all end at blocked inputs (a hold's new value), it
    // sends none.
    auto sendsNothing = [&](uint32_t node, const Run &run) {
      // Blocked is the one setting that stops an event; an input with any other setting counts as
      // letting it through.
      auto passes = [&](uint32_t port) { return c_.nodes[node].ports[port].passing != Passing::kBlocked; };
      const Run *previous = nullptr;
      // Finds the closest earlier run: a candidate replaces the current one if it comes after it.
      // For runs A, B, C in that order, the search for C first takes A and then moves on to B.
      for (const Run &other : plan.runsAt.at(node))
        if (plan.before(other, run) && (!previous || plan.before(*previous, other))) previous = &other;
      // The trigger's own event counts for the node's first run alone, since that run has already
      // dealt with it by the time a second one starts.
      if (!previous) {
        if (trigger.isFired) {
          for (auto [to, port] : c_.enteringEvents)
            if (to == node && passes(port)) return false;
        } else {
          for (uint32_t cable : c_.nodes[trigger.node].ports[trigger.port].cables)
            if (c_.cables[cable].toNode == node && passes(c_.cables[cable].toPort)) return false;
        }
      }
      for (const auto &[sender, senderRuns] : plan.runsAt)
        for (const Run &senderRun : senderRuns) {
          // Keeps senders that run after the node's previous run and before this one; events sent
          // earlier belonged to the previous run. A sender's cable counts without asking whether
          // that sender had an event itself, so a false result means that the run may send, not
          // that it will.
          if ((previous && !plan.before(*previous, senderRun)) || !plan.before(senderRun, run)) continue;
          for (uint32_t p : c_.nodes[sender].outputs)
            for (uint32_t cable : c_.nodes[sender].ports[p].cables)
              if (c_.cables[cable].toNode == node && passes(c_.cables[cable].toPort)) return false;
        }
      return true;
    };
    for (const auto &[node, runs] : plan.runsAt) {
      const ResolvedNode &from = c_.nodes[node];
      for (const Run &sender : runs)
        if (!sendsNothing(node, sender))
        for (uint32_t p : from.outputs)
          for (uint32_t cable : from.ports[p].cables) {
            uint32_t to = c_.cables[cable].toNode;
            auto found = plan.runsAt.find(to);
            if (found == plan.runsAt.end()) continue;  // not run by this event: the event cannot reach it
            bool later = false, beside = false;
            // Sorts the target's runs into later and beside ones. One later run is required and
            // one beside is too many: if the target runs in chain 1, which waits for the sender's
            // chain, and also in an independent chain 2, both flags are set and it is reported. An
            // earlier run does no harm as long as a later one exists. The sender's own run is not
            // counted as beside itself.
            for (const Run &run : found->second) {
              if (plan.before(sender, run))
                later = true;
              else if (!plan.before(run, sender) && !(to == node && run.chain == sender.chain && run.step == sender.step))
                beside = true;
            }
            if (!later || beside)
              report(plan.name + ": " + quoted(from.ports[p].identifier) + " sends its event to " +
                     quoted(nodeName(to)) + ", which has already run or runs beside it in this event");
          }
    }
  }

  // The trigger's own event reaches only nodes it claims.
  void checkTriggerCables(const TriggerPlan &plan) {
    const ResolvedTrigger &trigger = plan.trigger;
    // A fired trigger's events come in through the published inputs, whose targets
    // checkSubcomposition has compared with the entering set.
    if (trigger.isFired) return;
    for (uint32_t cable : c_.nodes[trigger.node].ports[trigger.port].cables) {
      uint32_t to = c_.cables[cable].toNode;
      if (!plan.runsAt.count(to) && plan.claimedAnywhere.count(to) == 0)
        report(plan.name + " sends its event to " + quoted(nodeName(to)) + ", which it does not claim");
    }
  }

  // The outputs (node, port) that can have an event when the trigger's event
  // runs its nodes: from the trigger's port (for "fired", the published
  // inputs) the event reaches inputs; a node it runs passes an event on to
  // all its outputs from an input that lets events through, and to the
  // outputs that take a flag from a deciding input; a blocking input (a
  // hold's new value) passes none on.
  std::set<std::pair<uint32_t, uint32_t>> outputsWithEvents(const ResolvedTrigger &trigger) const {
    std::set<uint32_t> runs;
    for (const ResolvedChain &chain : trigger.chains)
      for (const ResolvedStep &step : chain.steps) runs.insert(step.node);
    std::set<std::pair<uint32_t, uint32_t>> inputs, outputs;
    auto reach = [&](const std::vector<uint32_t> &cables) {
      for (uint32_t cable : cables) inputs.insert({c_.cables[cable].toNode, c_.cables[cable].toPort});
    };
    if (trigger.isFired) {
      for (const std::vector<uint32_t> &cables : c_.publishedInputCables) reach(cables);
    } else if (trigger.node < c_.nodes.size() && trigger.port < c_.nodes[trigger.node].ports.size()) {
      reach(c_.nodes[trigger.node].ports[trigger.port].cables);
    }
    // Repeats until a pass adds no output, because runs is walked in node order and not in the
    // order events flow: an output found late can feed a node already visited in this pass. It
    // ends because a pass goes on to another only after adding a new output, and there are
    // finitely many.
    for (bool grew = true; grew;) {
      grew = false;
      for (uint32_t n : runs) {
        const ResolvedNode &node = c_.nodes[n];
        bool through = false, decided = false;
        for (uint32_t p : node.throughInputs) through |= inputs.count({n, p}) > 0;
        for (uint32_t p : node.decidedInputs) decided |= inputs.count({n, p}) > 0;
        for (uint32_t p : node.outputs) {
          // An event on a through input reaches all outputs, one on a deciding input just those
          // that take a flag. The insert stands last in the condition, so an output is recorded
          // only when it qualifies, and its cables are followed just the first time.
          if (!(through || (decided && node.ports[p].setsEventFlag)) || !outputs.insert({n, p}).second) continue;
          reach(node.ports[p].cables);
          grew = true;
        }
      }
    }
    return outputs;
  }

  void checkFireable() {
    if (!isTopLevel_) {
      if (!c_.fireableTriggers.empty()) report("only the top-level composition has a fireable list");
      return;
    }
    // Compares neighbours and reports equal names too, so a trigger listed twice is caught here.
    // Byte order puts capitals before small letters: "Zoom" comes before "apply".
    for (size_t i = 1; i < c_.fireableTriggers.size(); ++i)
      if (c_.triggers[c_.fireableTriggers[i - 1]].portIdentifier >= c_.triggers[c_.fireableTriggers[i]].portIdentifier)
        report("the fireable list is not in ascending byte order at " +
               quoted(c_.triggers[c_.fireableTriggers[i]].portIdentifier));
    // Completeness is tested apart from order: each trigger of the top level has to be in the
    // list, whatever its position.
    std::set<uint32_t> listed(c_.fireableTriggers.begin(), c_.fireableTriggers.end());
    for (uint32_t t = 0; t < c_.triggers.size(); ++t)
      if (!listed.count(t)) report("the fireable list lacks " + quoted(c_.triggers[t].portIdentifier));
  }

  const CompositionTable &table_;
  bool isTopLevel_;
  std::vector<std::string> &problems_;
  // Owns the composition that c_ refers to. Members are initialised in declaration order, so this
  // one must stay above c_, or c_ would be bound through a pointer not yet set.
  std::unique_ptr<ResolvedComposition> resolved_;
  const ResolvedComposition &c_;
};

}  // namespace

std::vector<std::string> checkNodeClass(const NodeClassDescriptor &nodeClass) {
  std::vector<std::string> problems;
  std::string name = "class " + quoted(nodeClass.identifier);
  std::vector<PortDescriptor> ports = classPorts(nodeClass);
  bool isSubcomposition = nodeClass.role == NodeRole::kSubcomposition;
  // A subcomposition class has its statefulness read from its table and not from its own flag.
  // Without a table it counts as stateless, and the missing table is reported separately.
  bool stateful = isSubcomposition ? nodeClass.subcomposition && nodeClass.subcomposition->hasInstanceData
                                   : nodeClass.isStateful;
  if (isSubcomposition && !nodeClass.subcomposition) problems.push_back(name + " names no composition");

  // Only the event entry point's call is given output-event flags: the
  // others have none to hand over.
  struct Entry {
    const char *name;
    const Adapter &adapter;
    bool hasOutputEvents;
  };
  const Entry entries[] = {{"event", nodeClass.event, true},
                           {"init", nodeClass.init, false},
                           {"fini", nodeClass.fini, false},
                           {"trigger start", nodeClass.triggerStart, false},
                           {"trigger update", nodeClass.triggerUpdate, false},
                           {"trigger stop", nodeClass.triggerStop, false}};
  for (const Entry &entry : entries) {
    // Checks each argument an entry point's adapter passes against the class's ports. State and
    // slot arguments name no port, so they are settled first and skip the rest of the loop.
    for (const Argument &argument : entry.adapter.argumentList()) {
      std::string where = name + " " + entry.name + " argument " + sourceName(argument.source.kind) + "(" +
                          std::to_string(argument.source.port) + ")";
      Source::Kind kind = argument.source.kind;
      if (kind == Source::kState) {
        if (!isSubcomposition) problems.push_back(where + ": only a subcomposition takes a state");
        continue;
      }
      if (kind == Source::kSlot) {
        if (!stateful) problems.push_back(where + ": a stateless class has no instance-data slot");
        continue;
      }
      // Argument ports are numbered from 1, so 0 is invalid and the last valid number is the port
      // count: with 3 ports, 1 to 3 pass and port 3 is ports[2]. The subtraction below depends on
      // this test.
      if (argument.source.port < 1 || argument.source.port > ports.size()) {
        problems.push_back(where + ": no such port");
        continue;
      }
      const PortDescriptor &port = ports[argument.source.port - 1];
      std::string portName = " (port " + quoted(port.name) + ", " + typeName(port.type) + ")";
      // A port without a type compares as an empty TypeKey. That matters for triggers, where a
      // function for a port without data must have that empty key; the data cases rule out a null
      // type before they get here.
      auto typeDiffers = [&] { return (port.type ? port.type->key : TypeKey{}) != argument.type; };
      switch (kind) {
        case Source::kIn:
          if (port.kind != PortKind::kInput || !port.type || typeDiffers())
            problems.push_back(where + " does not read a data input of its parameter's type" + portName);
          break;
        case Source::kInEvent:
          if (port.kind != PortKind::kInput) problems.push_back(where + " reads the event of an output" + portName);
          break;
        case Source::kOut:
          if (port.kind != PortKind::kOutput || !port.type || typeDiffers())
            problems.push_back(where + " does not write a data output of its parameter's type" + portName);
          break;
        case Source::kOutEvent:
          // The flag test comes first, so an output that takes no flag is reported for that alone,
          // even when the entry point could not set events anyway.
          if (port.kind != PortKind::kOutput || !port.setsEventFlag)
            problems.push_back(where + " sets the event of a port that takes no flag" + portName);
          else if (!entry.hasOutputEvents)
            problems.push_back(where + " sets an output's event, which only the event entry point may" + portName);
          break;
        case Source::kTrigger:
          if (port.kind != PortKind::kTrigger || typeDiffers())
            problems.push_back(where + " is not a trigger function of the port's type" + portName);
          break;
        default: break;
      }
    }
  }

  if (!nodeClass.event) problems.push_back(name + " has no event entry point");
  if (stateful && (!nodeClass.init || !nodeClass.fini)) problems.push_back(name + " is stateful without init and fini");
  if (!stateful && (nodeClass.init || nodeClass.fini || nodeClass.triggerStart || nodeClass.triggerUpdate))
    problems.push_back(name + " is stateless but has instance entry points");
  // Tells whether an adapter passes a given source. The port number is ignored for a slot, so
  // callers give 0 there; for other kinds it counts from 1, which is why the calls below pass p +
  // 1.
  auto takes = [](const Adapter &adapter, Source::Kind kind, size_t port) {
    for (const Argument &argument : adapter.argumentList())
      if (argument.source.kind == kind && (kind == Source::kSlot || argument.source.port == port)) return true;
    return false;
  };
  // Must match both ways: a stateful class whose event entry point takes no slot could not reach
  // its instance data, and a stateless class has none to pass. Skipped without an event entry
  // point, as that has been reported above.
  if (nodeClass.event && stateful != takes(nodeClass.event, Source::kSlot, 0))
    problems.push_back(name + (stateful ? "'s event entry point takes no instance-data slot"
                                        : "'s event entry point takes an instance-data slot"));
  bool decides = false, flags = false;
  for (size_t p = 0; p < ports.size(); ++p) {
    const PortDescriptor &port = ports[p];
    decides |= port.kind == PortKind::kInput && port.passing == Passing::kDecided;
    flags |= port.setsEventFlag;
    // The declaration and the entry point have to agree: a flagged output needs an event argument,
    // and a data output a value argument. One output can be reported for both.
    if (port.setsEventFlag && !takes(nodeClass.event, Source::kOutEvent, p + 1))
      problems.push_back(name + "'s output " + quoted(port.name) + " takes a flag its event entry point never sets");
    if (port.kind == PortKind::kOutput && port.type && !takes(nodeClass.event, Source::kOut, p + 1))
      problems.push_back(name + "'s event entry point never writes output " + quoted(port.name));
  }
  // A deciding input passes its event on only through outputs that take a flag. With none, an
  // event arriving there could go no further.
  if (decides && !flags) problems.push_back(name + " has deciding inputs but no output takes a flag");
  return problems;
}

std::vector<std::string> checkComposition(const CompositionTable &table, bool isTopLevel) {
  std::vector<std::string> problems;
  CompositionChecker(table, isTopLevel, problems).run();
  return problems;
}

std::vector<std::string> checkProgram(const CompositionTable &root) {
  std::vector<std::string> problems;
  std::vector<const CompositionTable *> tables;
  std::function<void(const CompositionTable &)> gather = [&](const CompositionTable &table) {
    // Tables are told apart by address and added before their nodes are visited, so a composition
    // used by several nodes is checked once, and one that contains itself does not recurse without
    // end. The root comes first in the list.
    if (std::find(tables.begin(), tables.end(), &table) != tables.end()) return;
    tables.push_back(&table);
    for (const NodeEntry &entry : table.nodes)
      if (entry.nodeClass && entry.nodeClass->role == NodeRole::kSubcomposition && entry.nodeClass->subcomposition)
        gather(*entry.nodeClass->subcomposition);
  };
  gather(root);
  for (const CompositionTable *table : tables) {
    // Comparing addresses marks just the root as top level; every other table gathered was reached
    // as a subcomposition and is held to those rules.
    std::vector<std::string> found = checkComposition(*table, table == &root);
    problems.insert(problems.end(), found.begin(), found.end());
  }
  // A subcomposition's entering event runs on the threads of the parent's
  // chain that executes its node: none of its chains may need more.
  for (const CompositionTable *table : tables) {
    const ResolvedComposition &composition = resolve(*table);
    for (const ResolvedTrigger &trigger : composition.triggers)
      for (size_t k = 0; k < trigger.chains.size(); ++k)
        for (const ResolvedStep &step : trigger.chains[k].steps) {
          const CompositionTable *sub = composition.nodes[step.node].subcomposition;
          if (!sub) continue;
          const ResolvedComposition &inner = resolve(*sub);
          if (inner.firedTrigger < 0) continue;
          const ResolvedTrigger &fired = inner.triggers[inner.firedTrigger];
          // If a fired chain needs at least 3 threads and the parent's chain is sure of 2, then 3
          // > 2 is reported, once for each parent step that runs the node. The parent's own fired
          // trigger is among the triggers walked, so for deeper nesting each level is compared
          // with the one directly above it.
          for (size_t j = 0; j < fired.chains.size(); ++j)
            if (fired.chains[j].threads.minimum > trigger.chains[k].threads.minimum)
              problems.push_back(std::string(sub->identifier) + ": \"PublishedInputs__fired\" chain " +
                                 std::to_string(j) + " needs " + std::to_string(fired.chains[j].threads.minimum) +
                                 " threads, more than the " + std::to_string(trigger.chains[k].threads.minimum) +
                                 " of chain " + std::to_string(k) + " of " + quoted(trigger.portIdentifier) + " in " +
                                 std::string(table->identifier) + ", which runs its node " +
                                 quoted(composition.nodes[step.node].identifier));
        }
  }
  return problems;
}

}  // namespace zem::engine
