#pragma once
// The checks a composition's tables must pass before the engine may run them:
// what a table slip would otherwise turn into a deadlock, a lost event, a
// value read as the wrong type or a crash. Each problem is one sentence that
// names the composition and the rows concerned; no problems means the tables
// are consistent.
//
// - names: unique node identifiers without "__", port identifiers
//   "Node__port", "refresh" first and declared by no class, cables from an
//   output to an input of the same type, initial values on data ports;
// - node classes: every adapter argument reads a port of the kind and type
//   its parameter expects, stateful classes have their instance entry points,
//   flag-setting outputs get their flag (from the event entry point alone),
//   every data output is written;
// - triggers: one row per trigger port, claims in ascending node order and
//   holding the trigger's own node, a node claimed late only after every
//   node the event may still hold, every node a chain runs claimed before
//   its step and run once (or again in a later step, when the earlier runs
//   keep it held), a step claiming only nodes that run after it, every node
//   a transmit writes into (along an output that can have an event: a
//   hold's new value passes none on) held by then, no cable sending an
//   event to a node that has already run for the last time (or runs beside
//   it) in the same event, each dependent chain scheduled by exactly one
//   upstream chain, thread minimums within what the trigger (or the
//   parent's chain) holds, a worker registered;
// - lists: makers (a top-level maker claims every node its list feeds, and
//   no maker its own node), the stateful order, the entering set, the
//   fireable list (ascending byte order, every top-level trigger once);
// - subcompositions: the pseudo-nodes, "fired" with threads -1/-1, no claims
//   and PublishedOutputs alone in its last chain; the entering events reach
//   every port a published input feeds, and only inputs of the entering set.

#include <string>
#include <vector>

#include "composition/engine/table.h"
#include "descriptor/node_class.h"

namespace zem::engine {

// One node class: its adapters against its ports.
std::vector<std::string> checkNodeClass(const NodeClassDescriptor &nodeClass);
// One composition's tables, with the classes its nodes use.
std::vector<std::string> checkComposition(const CompositionTable &table, bool isTopLevel);
// The top-level composition and every composition used in it, each once, and
// the thread minimums across the subcomposition boundaries.
std::vector<std::string> checkProgram(const CompositionTable &root);

}  // namespace zem::engine
