// The composition's description for the runtime (describeComposition):
// its title, its dependencies and its trigger ports, nested instances' too.

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "composition/engine/engine.h"

namespace zem::engine {

namespace {

std::string jsonString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
    // escaped as control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      snprintf(escape, sizeof(escape), "\\u%04x", c);
      quoted += escape;
      continue;
    }
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

const char *describeComposition(const CompositionTable &table, bool isInterface) {
  // Made before main(), while trigger workers may still be registering: a
  // resolution of its own, not the one the engine keeps.
  std::unique_ptr<ResolvedComposition> resolved = resolveFresh(table);
  const ResolvedComposition &composition = *resolved;
  // A set, so that a class used by several nodes is listed once, and the list comes out in sorted
  // order whatever the order of the nodes.
  std::set<std::string> dependencies;
  for (const ResolvedNode &node : composition.nodes)
    if (node.role == NodeRole::kStock || node.role == NodeRole::kSubcomposition)
      dependencies.insert(std::string(node.nodeClass->identifier));
  std::string text = "{\"title\":" + jsonString(table.title) + ",\"description\":" + jsonString(table.description) +
                     ",\"dependencies\":[";
  bool first = true;
  for (const std::string &dependency : dependencies) {
    text += (first ? "" : ",") + jsonString(dependency);
    first = false;
  }
  text += "],\"node\":{\"isInterface\":";
  text += isInterface ? "true" : "false";
  if (composition.publishedInputsNode >= 0) {
    text += ",\"triggers\":[";
    // Shared by every call of the lambda below, so that the commas run on correctly from the
    // composition's own triggers to those of its subcompositions.
    bool firstTrigger = true;
    // Ordered by node identifier, then port; a nested instance's carry its
    // class and node, and count their nodes and ports inside it.
    auto describeTriggers = [&](const ResolvedComposition &owner, const std::string &nested) {
      // Pointers are sorted rather than the triggers themselves, since the owner is const and its
      // own order must stay. They point into the owner, which has to outlive the call.
      std::vector<const ResolvedTrigger *> triggers;
      for (const ResolvedTrigger &trigger : owner.triggers) triggers.push_back(&trigger);
      std::sort(triggers.begin(), triggers.end(), [&](const ResolvedTrigger *a, const ResolvedTrigger *b) {
        const std::string &nodeA = owner.nodes[a->node].identifier, &nodeB = owner.nodes[b->node].identifier;
        return nodeA != nodeB ? nodeA < nodeB : a->port < b->port;
      });
      for (const ResolvedTrigger *trigger : triggers) {
        const ResolvedNode &node = owner.nodes[trigger->node];
        text += std::string(firstTrigger ? "" : ",") + "{\"nodeIndex\":" + std::to_string(trigger->node) +
                ",\"nodeIdentifier\":" + jsonString(node.identifier) +
                ",\"portName\":" + jsonString(node.ports[trigger->port].name) +
                ",\"portContextIndex\":" + std::to_string(trigger->port) + ",\"eventThrottling\":" +
                (trigger->throttling == Throttling::kDrop ? "\"drop\"" : "\"enqueue\"") +
                ",\"dataType\":" + jsonString(trigger->type ? trigger->type->name : "event") +
                ",\"minWorkerThreadsNeeded\":" + std::to_string(trigger->threads.minimum) +
                ",\"maxWorkerThreadsNeeded\":" + std::to_string(trigger->threads.maximum) +
                ",\"chainCount\":" + std::to_string(trigger->chains.size()) + nested + "}";
        firstTrigger = false;
      }
    };
    describeTriggers(composition, "");
    for (const ResolvedNode &node : composition.nodes) {
      if (node.role != NodeRole::kSubcomposition || !node.subcomposition) continue;
      // Resolved afresh for each node, even when two nodes share a class. The node's class and
      // identifier in the added fields tell their otherwise equal entries apart.
      std::unique_ptr<ResolvedComposition> inner = resolveFresh(*node.subcomposition);
      describeTriggers(*inner, ",\"subcompositionNodeClassName\":" + jsonString(node.nodeClass->identifier) +
                                   ",\"subcompositionNodeIdentifier\":" + jsonString(node.identifier));
    }
    text += "]";
  }
  text += "}}";
  // The text is copied to the heap with strdup because the string ends with this call; the copy is
  // the caller's.
  return strdup(text.c_str());
}


}  // namespace zem::engine
