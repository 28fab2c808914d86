/*
 * Maps compiled compositions to their live records: node contexts by composition hash and node
 * index, port cells and semaphores by composition and port identifier. Metadata must be registered
 * before the init helper runs, which walks it to create contexts and fill the caches; the fini
 * helper walks it again to release them. In a live edit the top composition's fini helper moves
 * what is left into carried-over tables, keyed by identifier; the next init helper takes kept
 * nodes and mapped cells back under new indices, then destroys the leftovers.
 */
#include "runtime/node_registry.h"

#include <dlfcn.h>
#include <json-c/json.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "runtime/composition_diff.h"
#include "runtime/persistent_state.h"
#include "runtime/runtime_state.h"

namespace {

// Turns a null identifier into the empty text, since building a string_view from a null pointer is
// undefined.
std::string_view text(const char *characters) { return characters ? std::string_view(characters) : std::string_view(); }

// Gives a pointer to the stored value, or null for an absent key. Unlike operator[], a failed
// search adds no entry, so the lookups below leave the tables as they were.
template <typename Map>
auto findIn(Map &map, std::string_view key) -> decltype(&map.begin()->second) {
  auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// A composition's registered node list, empty when it has none.
template <typename Map>
const auto &nodesOf(const Map &nodeMetadata, const char *compositionIdentifier) {
  // Static, because the function returns a reference: a local empty list would be gone by the time
  // the caller reads it.
  static const typename Map::mapped_type kNoNodes;
  auto found = nodeMetadata.find(text(compositionIdentifier));
  return found == nodeMetadata.end() ? kNoNodes : found->second;
}

// Null means that the composition or the port is absent. A port cached with a null cell still
// gives a non-null pointer, to that null; callers rely on the difference.
template <typename Cache>
auto findInCache(Cache &cache, const char *compositionIdentifier, const char *portIdentifier)
    -> decltype(&cache.begin()->second.begin()->second) {
  auto *ports = findIn(cache, text(compositionIdentifier));
  return ports ? findIn(*ports, text(portIdentifier)) : nullptr;
}

// Erases the port but leaves the composition's row in place, even when it becomes empty, so
// pointers from portCacheRows stay valid.
template <typename Cache>
bool eraseFromCache(Cache &cache, const char *compositionIdentifier, const char *portIdentifier) {
  auto *ports = findIn(cache, text(compositionIdentifier));
  if (!ports) return false;
  auto found = ports->find(text(portIdentifier));
  if (found == ports->end()) return false;
  ports->erase(found);
  return true;
}

// Whether `compositionIdentifier` names the subcomposition instance that
// the node `nodeCompositionIdentifier` (its parent's identifier, "__" and its
// own) is, or one nested in it. A sibling whose identifier merely begins
// the same ("Top__S1" beside "Top__S") is not.
bool isWithinNode(std::string_view compositionIdentifier, std::string_view nodeCompositionIdentifier) {
  // For the node "Top__S", "Top__S" itself leaves an empty rest and "Top__S__T" leaves "__T", so
  // both count; "Top__S1" leaves "1" and does not.
  if (!compositionIdentifier.starts_with(nodeCompositionIdentifier)) return false;
  std::string_view rest = compositionIdentifier.substr(nodeCompositionIdentifier.size());
  return rest.empty() || rest.starts_with("__");
}

// Every flat function goes this way: the composition state leads to the runtime state, that to the
// persistent state, and that to the registry. No step is checked for null.
ZemNodeRegistry *registryOf(ZemCompositionState *compositionState) {
  return static_cast<ZemRuntimeState *>(compositionState->runtimeState)->getPersistentState()->nodeRegistry;
}

}  // namespace

// The four caches describe the same ports under the same keys, so a composition's row has to leave
// them together.
void ZemNodeRegistry::PortCaches::erase(const std::string &compositionIdentifier) {
  data.erase(compositionIdentifier);
  nodeSemaphores.erase(compositionIdentifier);
  nodeIndices.erase(compositionIdentifier);
  typeIndices.erase(compositionIdentifier);
}

void ZemNodeRegistry::PortCaches::clear() {
  data.clear();
  nodeSemaphores.clear();
  nodeIndices.clear();
  typeIndices.clear();
}

ZemNodeRegistry::ZemNodeRegistry(ZemRuntimePersistentState *persistentState) : persistentState_(persistentState) {}

// By name in the executable handed in: the composition is built apart from the runtime.
void ZemNodeRegistry::updateCompositionSymbols(void *executableHandle) {
  // Clears any older error, so that the message read after dlsym belongs to this search.
  dlerror();
  auto *identifier = static_cast<const char **>(dlsym(executableHandle, "zemTopLevelCompositionIdentifier"));
  if (!identifier) {
    const char *error = dlerror();
    throw std::runtime_error(
        std::string("The composition couldn't be started because its zemTopLevelCompositionIdentifier variable "
                    "couldn't be found : ") +
        (error ? error : ""));
  }
  // dlsym gives the address of a pointer variable, hence the dereference. The pointer is kept and
  // not the characters, so the text must stay loaded for as long as isTopLevelComposition is
  // asked.
  topLevelCompositionIdentifier_ = *identifier;
}

bool ZemNodeRegistry::isTopLevelComposition(const char *compositionIdentifier) const {
  return topLevelCompositionIdentifier_ && compositionIdentifier &&
         strcmp(compositionIdentifier, topLevelCompositionIdentifier_) == 0;
}

void ZemNodeRegistry::splitCompositionIdentifier(const std::string &compositionIdentifier,
                                                 std::string &parentIdentifier, std::string &nodeIdentifier) {
  // Splits at the last "__", so just the innermost node comes off: "Top__S__T" gives "Top__S" and
  // "T". A name without a separator, such as "Top", comes back whole with an empty node
  // identifier, which getNodeIndexForIdentifier reads as the composition itself. A node identifier
  // must therefore not contain "__".
  size_t separator = compositionIdentifier.rfind("__");
  if (separator == std::string::npos) {
    parentIdentifier = compositionIdentifier;
    nodeIdentifier.clear();
    return;
  }
  parentIdentifier = compositionIdentifier.substr(0, separator);
  nodeIdentifier = compositionIdentifier.substr(separator + 2);
}

std::string ZemNodeRegistry::joinCompositionIdentifier(const std::string &parentIdentifier,
                                                       const std::string &nodeIdentifier) {
  return parentIdentifier + "__" + nodeIdentifier;
}

// ---- Metadata -----------------------------------------------------------------

void ZemNodeRegistry::addNodeMetadata(const char *compositionIdentifier, const char *nodeIdentifier) {
  // A node's index is its position in this list, so nodes must be registered in the order of the
  // indices that the compiled code uses with its create function.
  nodeMetadata_[std::string(text(compositionIdentifier))].push_back({std::string(text(nodeIdentifier)), {}});
}

void ZemNodeRegistry::addPortMetadata(const char *compositionIdentifier, const char *portIdentifier,
                                      const char *portName, uint64_t typeIndex, const char *initialValue) {
  auto *nodes = findIn(nodeMetadata_, text(compositionIdentifier));
  if (!nodes || nodes->empty()) {
    ZEM_LOG("Error: Port %s:%s was registered before any node of its composition.",
            ZemLog_quote(compositionIdentifier).c_str(), ZemLog_quote(portIdentifier).c_str());
    return;
  }
  // The port goes to the node added last, so a node's ports must follow it before the next node is
  // added. Their order matters as well: port j here is matched with portContexts[j] of the node's
  // context.
  nodes->back().ports.push_back({std::string(text(portIdentifier)), std::string(text(portName)), typeIndex,
                                 std::string(text(initialValue))});
}

std::string ZemNodeRegistry::getNodeIdentifierForIndex(const char *compositionIdentifier, uint64_t nodeIndex) {
  // The composition's own context has no metadata entry; its identifier is the empty text, the
  // counterpart of the first test in getNodeIndexForIdentifier.
  if (nodeIndex == kCompositionContextIndex) return "";
  auto *nodes = findIn(nodeMetadata_, text(compositionIdentifier));
  if (!nodes || nodeIndex >= nodes->size()) {
    ZEM_LOG("Couldn't find identifier for node %s:%lu", ZemLog_quote(compositionIdentifier).c_str(),
            (unsigned long)nodeIndex);
    return "";
  }
  return (*nodes)[nodeIndex].identifier;
}

uint64_t ZemNodeRegistry::getNodeIndexForIdentifier(const char *compositionIdentifier, const char *nodeIdentifier) {
  if (text(nodeIdentifier).empty()) return kCompositionContextIndex;
  // A linear search by identifier; if two nodes had the same one, the first would be found.
  if (auto *nodes = findIn(nodeMetadata_, text(compositionIdentifier)))
    for (size_t i = 0; i < nodes->size(); ++i)
      if ((*nodes)[i].identifier == nodeIdentifier) return i;
  ZEM_LOG("Couldn't find index for node %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
          ZemLog_quote(nodeIdentifier).c_str());
  return kNotFoundIndex;
}

std::string ZemNodeRegistry::getCompositionIdentifierForHash(uint64_t compositionHash) {
  // Hashes can't be turned back, so this table remembers the identifier behind each.
  // addNodeContext and carryOverNodeContext fill it, and relocateAllNodeContexts depends on it.
  auto found = compositionIdentifiers_.find(compositionHash);
  if (found == compositionIdentifiers_.end()) {
    ZEM_LOG("Couldn't find composition identifier for hash %lu", (unsigned long)compositionHash);
    return "";
  }
  return found->second;
}

// ---- Node contexts ------------------------------------------------------------

void ZemNodeRegistry::addNodeContext(const char *compositionIdentifier, uint64_t nodeIndex,
                                     NodeContext *nodeContext) {
  uint64_t compositionHash = ZemRuntimeUtilities::hash(compositionIdentifier);
  auto &contexts = nodeContexts_[compositionHash];
  // try_emplace leaves an existing entry alone, which is how an overwrite is noticed. The pointer
  // is then replaced; the former context is not freed here.
  auto [slot, added] = contexts.try_emplace(nodeIndex, nodeContext);
  if (!added) {
    ZEM_LOG("Context overwritten for node %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
            ZemLog_quote(getNodeIdentifierForIndex(compositionIdentifier, nodeIndex)).c_str());
    slot->second = nodeContext;
  }
  compositionIdentifiers_[compositionHash] = text(compositionIdentifier);
}

void ZemNodeRegistry::removeNodeContext(const char *compositionIdentifier, uint64_t nodeIndex) {
  uint64_t compositionHash = ZemRuntimeUtilities::hash(compositionIdentifier);
  // Read while the metadata is still there. It is needed for the message and, further down, for
  // the name of the instance that the node may be.
  std::string nodeIdentifier = getNodeIdentifierForIndex(compositionIdentifier, nodeIndex);
  auto contexts = nodeContexts_.find(compositionHash);
  if (contexts == nodeContexts_.end() || !contexts->second.erase(nodeIndex)) {
    ZEM_LOG("Couldn't find context for node %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
            ZemLog_quote(nodeIdentifier).c_str());
    return;
  }
  // Drops the empty row, so that a later relocateAllNodeContexts doesn't carry over a composition
  // without contexts.
  if (contexts->second.empty()) nodeContexts_.erase(contexts);
  // The node may be a subcomposition instance, which is gone with it.
  std::string subcompositionIdentifier = joinCompositionIdentifier(std::string(text(compositionIdentifier)), nodeIdentifier);
  compositionIdentifiers_.erase(ZemRuntimeUtilities::hash(subcompositionIdentifier.c_str()));
}

NodeContext *ZemNodeRegistry::getNodeContext(const char *compositionIdentifier, uint64_t nodeIndex) {
  // Uses find and not operator[], so asking for an unknown composition doesn't create a row for
  // it. A miss is logged and gives null, which callers have to expect.
  auto contexts = nodeContexts_.find(ZemRuntimeUtilities::hash(compositionIdentifier));
  if (contexts != nodeContexts_.end()) {
    auto found = contexts->second.find(nodeIndex);
    if (found != contexts->second.end()) return found->second;
  }
  ZEM_LOG("Couldn't find context for node %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
          ZemLog_quote(getNodeIdentifierForIndex(compositionIdentifier, nodeIndex)).c_str());
  return nullptr;
}

NodeContext *ZemNodeRegistry::getCompositionContext(const char *compositionIdentifier) {
  std::string parentIdentifier, nodeIdentifier;
  // A subcomposition's context is stored as its node's context in the parent: "Top__S" is looked
  // up as node S of "Top". A name without "__" leads to the entry under kCompositionContextIndex.
  // If the node is unknown, kNotFoundIndex is passed on and the lookup ends in null.
  splitCompositionIdentifier(std::string(text(compositionIdentifier)), parentIdentifier, nodeIdentifier);
  return getNodeContext(parentIdentifier.c_str(),
                        getNodeIndexForIdentifier(parentIdentifier.c_str(), nodeIdentifier.c_str()));
}

// ---- Port caches --------------------------------------------------------------

void ZemNodeRegistry::addPortIdentifier(const char *compositionIdentifier, const char *portIdentifier, void *data,
                                        zem::dispatch::Semaphore *nodeSemaphore, uint64_t nodeIndex,
                                        uint64_t typeIndex) {
  // The count 0 skips the reservation, since a single port says nothing about how many will
  // follow.
  addPortIdentifier(portCacheRows(text(compositionIdentifier), 0), compositionIdentifier, portIdentifier, data,
                    nodeSemaphore, nodeIndex, typeIndex);
}

ZemNodeRegistry::PortCacheRows ZemNodeRegistry::portCacheRows(std::string_view compositionIdentifier,
                                                              size_t portCount) {
  // Finds or creates the composition's row in one cache. The search comes first so that a key
  // string is built just for a new row. The pointers given out last until the row is erased or the
  // caches are cleared.
  auto row = [&](auto &cache) {
    auto found = cache.find(compositionIdentifier);
    if (found == cache.end()) found = cache.try_emplace(std::string(compositionIdentifier)).first;
    // A live edit's set-up adds to the ports already there.
    if (portCount) found->second.reserve(found->second.size() + portCount);
    return &found->second;
  };
  // Rows stay where they are while other compositions' rows are added:
  // elements of an unordered_map don't move when it grows.
  return {row(portCaches_.data), row(portCaches_.nodeSemaphores), row(portCaches_.nodeIndices),
          row(portCaches_.typeIndices)};
}

void ZemNodeRegistry::addPortIdentifier(const PortCacheRows &rows, const char *compositionIdentifier,
                                        const char *portIdentifier, void *data,
                                        zem::dispatch::Semaphore *nodeSemaphore, uint64_t nodeIndex,
                                        uint64_t typeIndex) {
  // One key string serves all four caches. Only the first is checked for an older entry; the other
  // three are simply assigned, so an overwrite replaces the port's whole record.
  std::string port(text(portIdentifier));
  auto [cell, added] = rows.data->try_emplace(port, data);
  if (!added) {
    ZEM_LOG("Cache overwritten for port %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
            ZemLog_quote(portIdentifier).c_str());
    cell->second = data;
  }
  (*rows.nodeSemaphores)[port] = nodeSemaphore;
  (*rows.nodeIndices)[port] = nodeIndex;
  (*rows.typeIndices)[port] = typeIndex;
}

void ZemNodeRegistry::removePortIdentifier(const char *compositionIdentifier, const char *portIdentifier) {
  // The four caches are erased and reported one by one, so a port missing from one of them is
  // still removed from the others.
  if (!eraseFromCache(portCaches_.data, compositionIdentifier, portIdentifier))
    ZEM_LOG("Couldn't find data for port %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
            ZemLog_quote(portIdentifier).c_str());
  if (!eraseFromCache(portCaches_.nodeSemaphores, compositionIdentifier, portIdentifier))
    ZEM_LOG("Couldn't find node semaphore for port %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
            ZemLog_quote(portIdentifier).c_str());
  if (!eraseFromCache(portCaches_.nodeIndices, compositionIdentifier, portIdentifier))
    ZEM_LOG("Couldn't find node index for port %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
            ZemLog_quote(portIdentifier).c_str());
  if (!eraseFromCache(portCaches_.typeIndices, compositionIdentifier, portIdentifier))
    ZEM_LOG("Couldn't find type index for port %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
            ZemLog_quote(portIdentifier).c_str());
}

void *ZemNodeRegistry::getDataForPort(const char *compositionIdentifier, const char *portIdentifier) {
  // An event-only port is cached with a null cell and gives null without a message; an unknown
  // port also gives null, but is logged.
  if (auto *data = findInCache(portCaches_.data, compositionIdentifier, portIdentifier)) return *data;
  ZEM_LOG("Couldn't find data for port %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
          ZemLog_quote(portIdentifier).c_str());
  return nullptr;
}

zem::dispatch::Semaphore *ZemNodeRegistry::getNodeSemaphoreForPort(const char *compositionIdentifier,
                                                                  const char *portIdentifier) {
  if (auto *semaphore = findInCache(portCaches_.nodeSemaphores, compositionIdentifier, portIdentifier))
    return *semaphore;
  ZEM_LOG("Couldn't find node semaphore for port %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
          ZemLog_quote(portIdentifier).c_str());
  return nullptr;
}

uint64_t ZemNodeRegistry::getNodeIndexForPort(const char *compositionIdentifier, const char *portIdentifier) {
  if (auto *nodeIndex = findInCache(portCaches_.nodeIndices, compositionIdentifier, portIdentifier))
    return *nodeIndex;
  ZEM_LOG("Couldn't find node index for port %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
          ZemLog_quote(portIdentifier).c_str());
  // 0 is a valid node index, so a miss needs a value of its own.
  return kNotFoundIndex;
}

uint64_t ZemNodeRegistry::getTypeIndexForPort(const char *compositionIdentifier, const char *portIdentifier) {
  if (auto *typeIndex = findInCache(portCaches_.typeIndices, compositionIdentifier, portIdentifier))
    return *typeIndex;
  ZEM_LOG("Couldn't find type index for port %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
          ZemLog_quote(portIdentifier).c_str());
  // Unlike the node index, a miss gives 0 here, the same value as a port stored with type index 0;
  // the message is what tells them apart.
  return 0;
}

bool ZemNodeRegistry::isPortRegistered(const char *portIdentifier) const {
  // Looks through the rows of all compositions, as the caller names none. Being in the cache is
  // what counts, so an event-only port with a null cell is found too.
  for (const auto &[compositionIdentifier, ports] : portCaches_.data)
    if (ports.find(text(portIdentifier)) != ports.end()) return true;
  return false;
}

// ---- Context set-up and tear-down ------------------------------------------------

NodeContext *ZemNodeRegistry::compositionContextInitHelper(ZemCompositionState *compositionState,
                                                           bool hasInstanceData, uint64_t publishedOutputPortCount,
                                                           ZemCreateNodeContextFunction create,
                                                           ZemDestroyNodeContextFunction destroy,
                                                           ZemSetPortValueFunction setPortValue) {
  // Sets up one composition: gets its own context, then creates or carries over a context for each
  // registered node, caches the ports and gives them their values. It is entered again for a
  // subcomposition when the create function sets one up, so the top composition's call may be
  // halfway through its nodes while an inner one runs from start to end.
  const char *compositionIdentifier = compositionState->compositionIdentifier;
  bool isTop = isTopLevelComposition(compositionIdentifier);
  ZemCompositionDiff *diff = persistentState_->compositionDiff;

  NodeContext *compositionContext;
  if (!isTop) {
    // The parent registers it as its node's context.
    compositionContext = zemCreateNodeContext(hasInstanceData, true, publishedOutputPortCount);
  } else if (diff->isCompositionStartingOrStopping()) {
    compositionContext = zemCreateNodeContext(hasInstanceData, true, publishedOutputPortCount);
    addNodeContext(compositionIdentifier, kCompositionContextIndex, compositionContext);
  } else {
    // The top composition's own context survives a live edit. It is stored under the empty
    // identifier, so it can be taken back before any node metadata is restored.
    compositionContext = carryOverNodeContext(compositionIdentifier, kCompositionContextIndex);
    // The subcomposition instances inside kept and replaced nodes are known
    // again, so that their carried contexts find their indices.
    for (auto &[identifier, nodes] : keptNodeMetadata_) nodeMetadata_.try_emplace(identifier, nodes);
    // The lists were copied into nodeMetadata_, where a list already registered under the same
    // identifier stays as it is.
    keptNodeMetadata_.clear();
  }

  // Subcomposition set-ups that the create function runs add metadata under
  // their own identifiers only, and an unordered_map's elements stay put as
  // it grows, so this composition's list may be read in place.
  const std::vector<NodeMetadata> &nodes = nodesOf(nodeMetadata_, compositionIdentifier);
  // Summed first so that the rows are given room once: nodes with 3 and 2 ports reserve 5 more
  // places, instead of growing the tables port by port.
  size_t portTotal = 0;
  for (const NodeMetadata &node : nodes) portTotal += node.ports.size();
  const PortCacheRows rows = portCacheRows(text(compositionIdentifier), portTotal);

  for (uint64_t nodeIndex = 0; nodeIndex < nodes.size(); ++nodeIndex) {
    const NodeMetadata &node = nodes[nodeIndex];
    // Starts as null because findNode sets it only when a record names the node; json_object_put
    // accepts null, so the release at the end of the pass needs no test.
    json_object *nodeDiffInfo = nullptr;
    // The diff speaks of the top composition's nodes alone. Inside a subcomposition that is being
    // set up everything is new, so its nodes count as added without being looked up.
    int verdict = ZemCompositionDiff::kAdded;
    if (isTop) verdict = diff->findNode(node.identifier.c_str(), &nodeDiffInfo);
    bool isReplacing = verdict == ZemCompositionDiff::kReplaced;
    bool shouldCreate = verdict == ZemCompositionDiff::kStartingOrStopping || verdict == ZemCompositionDiff::kAdded ||
                        isReplacing;

    if (shouldCreate) {
      NodeContext *nodeContext = create(compositionState, nodeIndex);
      if (!nodeContext) {
        ZEM_LOG("Error: No context was made for node %s:%s.", ZemLog_quote(compositionIdentifier).c_str(),
                ZemLog_quote(node.identifier).c_str());
        // The record is released here as well, because continue skips the release at the end of
        // the pass.
        json_object_put(nodeDiffInfo);
        continue;
      }
      addNodeContext(compositionIdentifier, nodeIndex, nodeContext);
      // The shorter of the two lists limits both loops below: with 4 registered ports and 3 port
      // contexts, the first 3 are handled and the difference is logged.
      uint64_t portCount = std::min<uint64_t>(node.ports.size(), nodeContext->portContextCount);
      if (portCount != node.ports.size())
        ZEM_LOG("Error: Node %s:%s has %lu port contexts for %lu registered ports.",
                ZemLog_quote(compositionIdentifier).c_str(), ZemLog_quote(node.identifier).c_str(),
                (unsigned long)nodeContext->portContextCount, (unsigned long)node.ports.size());

      // All of the node's ports are cached before any value is set, since setPortValue is told the
      // port by its identifier and not by its cell.
      for (uint64_t j = 0; j < portCount; ++j)
        addPortIdentifier(rows, compositionIdentifier, node.ports[j].identifier.c_str(),
                          nodeContext->portContexts[j]->data, nodeContext->semaphore, nodeIndex,
                          node.ports[j].typeIndex);

      // Declared outside the loop because isPortReplacingAnother fills it from the record while
      // ports are asked about, and the name is needed once more after the last port.
      std::string oldNodeIdentifier;
      for (uint64_t j = 0; j < portCount; ++j) {
        PortContext *portContext = nodeContext->portContexts[j];
        // An event-only port has no cell, so there is neither a value to carry over nor an initial
        // one to set.
        if (!portContext->data) continue;
        const PortMetadata &port = node.ports[j];
        std::string oldPortIdentifier;
        if (isReplacing && ZemCompositionDiff::isPortReplacingAnother(port.name.c_str(), nodeDiffInfo,
                                                                      oldNodeIdentifier, oldPortIdentifier)) {
          // Remembered first, as carryOverPortData points the port context at the old cell without
          // freeing this one; afterwards nothing else would lead to it.
          void *freshData = portContext->data;
          if (carryOverPortData(compositionIdentifier, oldPortIdentifier.c_str(), port.identifier.c_str(),
                                portContext)) {
            // The fresh cell never held a value.
            free(freshData);
          } else {
            // Nothing to carry over: start from the initial value rather than
            // from an empty cell.
            setPortValue(compositionState, port.identifier.c_str(), port.initialValue.c_str(), false, false, false,
                         false, true);
          }
          // Done whether or not the cell was carried over. A second new port that names the same
          // old port then finds nothing and starts from its initial value, so no two port contexts
          // come to own one cell.
          removeCarriedOverPortIdentifier(compositionIdentifier, oldPortIdentifier.c_str());
        } else {
          // An added node, a starting composition, or a port of a replacing node that continues no
          // old port: the registered initial value applies.
          setPortValue(compositionState, port.identifier.c_str(), port.initialValue.c_str(), false, false, false,
                       false, true);
        }
      }

      // The replaced node's context went with the old code's tear-down.
      if (isReplacing && !oldNodeIdentifier.empty())
        removeCarriedOverNodeContext(compositionIdentifier, oldNodeIdentifier.c_str());
    } else {
      // A kept node is not created again: its context, and those of any instances nested in it,
      // move back from the carried-over table under this set-up's index.
      carryOverNodeContext(compositionIdentifier, nodeIndex);
      std::vector<std::string> portIdentifiers;
      std::vector<uint64_t> typeIndices;
      // Identifiers and type indices come from the new metadata. The node may have moved in the
      // list and types may be numbered differently in the new code, so the old indices can't be
      // reused.
      for (const PortMetadata &port : node.ports) {
        portIdentifiers.push_back(port.identifier);
        typeIndices.push_back(port.typeIndex);
      }
      carryOverPortIdentifiersForNode(compositionIdentifier, node.identifier.c_str(), nodeIndex, portIdentifiers,
                                      typeIndices);
    }

    json_object_put(nodeDiffInfo);
  }

  // What is still carried over now was claimed by no node. A subcomposition's set-up must not
  // clear it: it can run in the middle of the top composition's loop, when later kept nodes have
  // yet to fetch their records. After a plain start the tables are already empty.
  if (isTop) {
    removeAllCarriedOverPortIdentifiers();
    removeAllCarriedOverNodeContexts(destroy);
  }

  return compositionContext;
}

void ZemNodeRegistry::compositionContextFiniHelper(ZemCompositionState *compositionState,
                                                   ZemDestroyNodeContextFunction destroy,
                                                   ZemReleasePortDataFunction releasePortData) {
  // The counterpart of the init helper: releases port values, destroys the contexts of nodes that
  // go, and in a live edit puts aside what the next set-up will ask for. It works from the
  // metadata of the code being stopped, so that must stay registered until the end. Destroying a
  // node that is a subcomposition instance tears that instance down inside this loop.
  const char *compositionIdentifier = compositionState->compositionIdentifier;
  bool isTop = isTopLevelComposition(compositionIdentifier);
  ZemCompositionDiff *diff = persistentState_->compositionDiff;

  // Read in place: the tear-downs of subcomposition instances below remove
  // only their own identifiers' lists, which leaves this one where it is.
  const std::vector<NodeMetadata> &nodes = nodesOf(nodeMetadata_, compositionIdentifier);
  // The composition identifiers of the nodes a live edit keeps.
  std::vector<std::string> keptNodes;

  for (uint64_t nodeIndex = 0; nodeIndex < nodes.size(); ++nodeIndex) {
    const NodeMetadata &node = nodes[nodeIndex];
    json_object *nodeDiffInfo = nullptr;
    // A subcomposition is torn down as a whole, with the node that it is, so its nodes count as
    // removed without asking the diff.
    int verdict = ZemCompositionDiff::kRemoved;
    if (isTop) verdict = diff->findNode(node.identifier.c_str(), &nodeDiffInfo);
    bool isReplacing = verdict == ZemCompositionDiff::kReplaced;
    bool shouldRelease = verdict == ZemCompositionDiff::kStartingOrStopping ||
                         verdict == ZemCompositionDiff::kRemoved || isReplacing;

    if (shouldRelease) {
      NodeContext *nodeContext = getNodeContext(compositionIdentifier, nodeIndex);
      // Walks the registered ports and not the port contexts, so that cache entries are removed
      // even when the node's context is missing or holds fewer ports.
      for (uint64_t j = 0; j < node.ports.size(); ++j) {
        const PortMetadata &port = node.ports[j];
        PortContext *portContext =
            nodeContext && j < nodeContext->portContextCount ? nodeContext->portContexts[j] : nullptr;
        void *data = portContext ? portContext->data : nullptr;
        if (isReplacing && ZemCompositionDiff::isPortBeingReplaced(port.name.c_str(), nodeDiffInfo)) {
          // The cell and its value live on in the replacing node; the port
          // stays in the caches until the replacement's set-up takes it.
          if (data) zemRetainPortContextData(portContext);
        } else {
          // The value must be released while its cell still exists, before the node is destroyed
          // below. The type index is the sole hint to what the untyped cell holds.
          if (data) releasePortData(data, port.typeIndex);
          removePortIdentifier(compositionIdentifier, port.identifier.c_str());
        }
      }

      // A replaced node goes too: the cells its successor takes over are
      // kept elsewhere by now and survive, and a subcomposition inside it
      // is torn down with it, its values released, rather than carried to
      // a set-up that builds its successor afresh.
      if (nodeContext) destroy(compositionState, node.identifier.c_str(), nodeContext);
      // Comes after destroy, which was given the pointer; this merely forgets the table entry and
      // the hash of the instance that the node may have been.
      removeNodeContext(compositionIdentifier, nodeIndex);
    } else if (isTop) {
      // A kept node is left untouched here. Its full identifier is noted, since it also marks
      // which nested instances stay alive.
      keptNodes.push_back(joinCompositionIdentifier(compositionIdentifier, node.identifier));
    }

    json_object_put(nodeDiffInfo);
  }

  // An inner composition is finished once its list is gone. Its own context belongs to the
  // parent's node and is destroyed there, and the tables shared by all compositions are the top
  // one's to move or clear. The reference `nodes` must not be used after this erase.
  if (!isTop) {
    nodeMetadata_.erase(std::string(text(compositionIdentifier)));
    return;
  }

  if (diff->isCompositionStartingOrStopping()) {
    // Fetched before the entry is removed, as the table is the way to find it, and freed last.
    NodeContext *compositionContext = getCompositionContext(compositionIdentifier);
    removeNodeContext(compositionIdentifier, kCompositionContextIndex);
    zemFreeNodeContext(compositionContext);
  } else {
    // Both relocations come before any metadata is erased: turning node indices into identifiers
    // needs the old lists.
    relocateAllPortIdentifiers();
    relocateAllNodeContexts();
    nodeMetadata_.erase(std::string(compositionIdentifier));
    // The subcomposition instances inside kept nodes come back with their
    // nodes; nothing else may lend its metadata to the new set-up.
    keptNodeMetadata_.clear();
    // With "Top__A" kept, the lists of "Top__A" and "Top__A__B" are moved to keptNodeMetadata_ and
    // that of "Top__A2" is left to be dropped. carryOverNodeContext will need them to turn inner
    // node identifiers back into indices.
    for (auto &[identifier, metadata] : nodeMetadata_)
      if (std::any_of(keptNodes.begin(), keptNodes.end(),
                      [&within = identifier](const std::string &kept) { return isWithinNode(within, kept); }))
        keptNodeMetadata_.emplace(identifier, std::move(metadata));
  }
  // New nodes are appended to these lists, so a list left over would shift the indices of the next
  // set-up: two old entries would make its first node index 2.
  nodeMetadata_.clear();
}

// ---- Live-edit carry-over --------------------------------------------------------

void ZemNodeRegistry::relocateAllNodeContexts() {
  // Changes the key from index to identifier, because indices belong to one build of the
  // composition. If the first of three nodes is deleted, the node at index 2 is found at index 1
  // next time, but under the same identifier. The composition's own context goes under the empty
  // text.
  for (auto &[compositionHash, contexts] : nodeContexts_) {
    std::string compositionIdentifier = getCompositionIdentifierForHash(compositionHash);
    TextMap<NodeContext *> byIdentifier;
    for (auto &[nodeIndex, nodeContext] : contexts)
      byIdentifier[getNodeIdentifierForIndex(compositionIdentifier.c_str(), nodeIndex)] = nodeContext;
    // Assigned whole, so nothing from an earlier edit remains in this row.
    carriedOverNodeContexts_[compositionIdentifier] = std::move(byIdentifier);
  }
  nodeContexts_.clear();
}

NodeContext *ZemNodeRegistry::carryOverNodeContext(const char *compositionIdentifier, uint64_t nodeIndex) {
  // The index is that of the new metadata, which must be registered by now; its identifier is the
  // key into the carried-over table.
  std::string nodeIdentifier = getNodeIdentifierForIndex(compositionIdentifier, nodeIndex);

  NodeContext *nodeContext = nullptr;
  auto *carried = findIn(carriedOverNodeContexts_, text(compositionIdentifier));
  if (auto *found = carried ? findIn(*carried, nodeIdentifier) : nullptr) {
    // The pointer is copied before the erase, which ends the entry it is read from. Erasing the
    // entry is what keeps removeAllCarriedOverNodeContexts from destroying a context that is in
    // use again.
    nodeContext = *found;
    carried->erase(nodeIdentifier);
    addNodeContext(compositionIdentifier, nodeIndex, nodeContext);
  } else {
    ZEM_LOG("Couldn't find context for node %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
            ZemLog_quote(nodeIdentifier).c_str());
  }

  // The composition's own context brings nothing else along: nested instances return with the kept
  // node they lie in, and the rest must stay behind to be destroyed.
  if (!nodeIdentifier.empty()) {
    // The subcomposition instance that the node is, and every instance
    // nested in it, come back under their own hashes with their indices.
    std::string prefix = joinCompositionIdentifier(std::string(text(compositionIdentifier)), nodeIdentifier);
    // Visits all carried-over compositions, since instances may be nested to any depth. For node S
    // of "Top", both "Top__S" and "Top__S__T" are taken.
    for (auto it = carriedOverNodeContexts_.begin(); it != carriedOverNodeContexts_.end();) {
      if (!isWithinNode(it->first, prefix)) {
        ++it;
        continue;
      }
      const std::string &innerIdentifier = it->first;
      uint64_t innerHash = ZemRuntimeUtilities::hash(innerIdentifier.c_str());
      auto &innerContexts = nodeContexts_[innerHash];
      // The index lookup reads the inner instance's metadata, which the init helper restored from
      // keptNodeMetadata_ before its loop.
      for (auto &[innerNodeIdentifier, innerContext] : it->second)
        innerContexts[getNodeIndexForIdentifier(innerIdentifier.c_str(), innerNodeIdentifier.c_str())] = innerContext;
      compositionIdentifiers_[innerHash] = innerIdentifier;
      // Must be the last step, as innerIdentifier refers to the key erased here; erase returns the
      // next entry to go on with.
      it = carriedOverNodeContexts_.erase(it);
    }
  }

  return nodeContext;
}

void ZemNodeRegistry::removeCarriedOverNodeContext(const char *compositionIdentifier, const char *nodeIdentifier) {
  // Forgets the entry without destroying the context, and says nothing when there is none: the
  // fini helper has usually removed a replaced node before the relocation.
  if (auto *carried = findIn(carriedOverNodeContexts_, text(compositionIdentifier)))
    if (auto found = carried->find(text(nodeIdentifier)); found != carried->end()) carried->erase(found);
}

void ZemNodeRegistry::removeAllCarriedOverNodeContexts(ZemDestroyNodeContextFunction destroy) {
  for (auto &[compositionIdentifier, contexts] : carriedOverNodeContexts_) {
    // The destroy function expects a composition state, so one is made up for each carried-over
    // composition. It points to the table's own key text, hence the table is cleared only after
    // the loop.
    ZemCompositionState compositionState{persistentState_->runtimeState, compositionIdentifier.c_str()};
    for (auto &[nodeIdentifier, nodeContext] : contexts) destroy(&compositionState, nodeIdentifier.c_str(), nodeContext);
  }
  carriedOverNodeContexts_.clear();
}

void ZemNodeRegistry::relocateAllPortIdentifiers() {
  // Takes the place of whatever an earlier edit left. The cells themselves are not touched, just
  // the pointers to them.
  carriedOverPortCaches_ = portCaches_;
  portCaches_.clear();
}

void ZemNodeRegistry::carryOverPortIdentifier(const char *compositionIdentifier, const char *portIdentifier,
                                              uint64_t nodeIndex, uint64_t typeIndex) {
  // The data cache decides whether the port is known. An event-only port passes, as its null cell
  // is still an entry.
  auto *data = findInCache(carriedOverPortCaches_.data, compositionIdentifier, portIdentifier);
  if (!data) {
    ZEM_LOG("Couldn't find cache for port %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
            ZemLog_quote(portIdentifier).c_str());
    return;
  }
  auto *semaphore = findInCache(carriedOverPortCaches_.nodeSemaphores, compositionIdentifier, portIdentifier);
  std::string composition(text(compositionIdentifier)), port(text(portIdentifier));
  // Cell and semaphore are the old ones, since the node's context lives on; both indices are the
  // caller's, from the new set-up.
  portCaches_.data[composition][port] = *data;
  portCaches_.nodeSemaphores[composition][port] = semaphore ? *semaphore : nullptr;
  portCaches_.nodeIndices[composition][port] = nodeIndex;
  portCaches_.typeIndices[composition][port] = typeIndex;
  // Comes last, because data and semaphore point into the entries that it erases.
  removeCarriedOverPortIdentifier(compositionIdentifier, portIdentifier);
}

void ZemNodeRegistry::carryOverPortIdentifiersForNode(const char *compositionIdentifier, const char *nodeIdentifier,
                                                      uint64_t nodeIndex,
                                                      const std::vector<std::string> &portIdentifiers,
                                                      const std::vector<uint64_t> &typeIndices) {
  // The two lists go in pairs; if their lengths differ, the shorter one ends the loop.
  for (size_t k = 0; k < portIdentifiers.size() && k < typeIndices.size(); ++k)
    carryOverPortIdentifier(compositionIdentifier, portIdentifiers[k].c_str(), nodeIndex, typeIndices[k]);

  // The ports inside the node's subcomposition instances keep their indices.
  std::string prefix =
      joinCompositionIdentifier(std::string(text(compositionIdentifier)), std::string(text(nodeIdentifier)));
  // The names are copied out first: the loop below erases rows from the very table searched here,
  // which would upset the iteration and leave references to dead keys.
  std::vector<std::string> innerIdentifiers;
  for (auto &entry : carriedOverPortCaches_.data)
    if (isWithinNode(entry.first, prefix)) innerIdentifiers.push_back(entry.first);
  for (const std::string &innerIdentifier : innerIdentifiers) {
    // A generic lambda, as the caches hold different value types. When a carried-over cache has no
    // row for the instance, the current one is erased too, so that the four caches don't mix old
    // and new entries.
    auto move = [&](auto &cache, auto &carried) {
      auto found = carried.find(innerIdentifier);
      if (found == carried.end())
        cache.erase(innerIdentifier);
      else
        cache[innerIdentifier] = found->second;
    };
    move(portCaches_.data, carriedOverPortCaches_.data);
    move(portCaches_.nodeSemaphores, carriedOverPortCaches_.nodeSemaphores);
    move(portCaches_.nodeIndices, carriedOverPortCaches_.nodeIndices);
    move(portCaches_.typeIndices, carriedOverPortCaches_.typeIndices);
    // Follows all four moves, since it drops the row from all carried-over caches at once.
    carriedOverPortCaches_.erase(innerIdentifier);
  }
}

void ZemNodeRegistry::removeCarriedOverPortIdentifier(const char *compositionIdentifier, const char *portIdentifier) {
  // Silent, unlike removePortIdentifier: the init helper also calls this after carryOverPortData
  // has found nothing.
  eraseFromCache(carriedOverPortCaches_.data, compositionIdentifier, portIdentifier);
  eraseFromCache(carriedOverPortCaches_.nodeSemaphores, compositionIdentifier, portIdentifier);
  eraseFromCache(carriedOverPortCaches_.nodeIndices, compositionIdentifier, portIdentifier);
  eraseFromCache(carriedOverPortCaches_.typeIndices, compositionIdentifier, portIdentifier);
}

void ZemNodeRegistry::removeAllCarriedOverPortIdentifiers() { carriedOverPortCaches_.clear(); }

bool ZemNodeRegistry::carryOverPortData(const char *compositionIdentifier, const char *oldPortIdentifier,
                                        const char *newPortIdentifier, PortContext *portContext) {
  // Looked up under the old port's identifier; the fini helper left that entry in the caches for
  // this purpose.
  auto *data = findInCache(carriedOverPortCaches_.data, compositionIdentifier, oldPortIdentifier);
  // An old event-only port is cached without a cell: nothing to carry.
  if (!data || !*data) {
    ZEM_LOG("Couldn't find data for carried-over port %s:%s", ZemLog_quote(compositionIdentifier).c_str(),
            ZemLog_quote(newPortIdentifier).c_str());
    return false;
  }
  // Context and cache must name the same cell, or lookups by identifier would read another value
  // than the running node. The old port context was marked so as not to free the cell, so the new
  // one owns it from here on. The cell it replaces is left to the caller.
  zemSetPortContextData(portContext, *data);
  portCaches_.data[std::string(text(compositionIdentifier))][std::string(text(newPortIdentifier))] = *data;
  return true;
}

// ---- Flat interface ------------------------------------------------------------

extern "C" {

void zemAddNodeMetadata(ZemCompositionState *compositionState, const char *nodeIdentifier) {
  // The composition state supplies the identifier, here and in the functions below, so compiled
  // code passes just node and port names or indices.
  registryOf(compositionState)->addNodeMetadata(compositionState->compositionIdentifier, nodeIdentifier);
}

void zemAddPortMetadata(ZemCompositionState *compositionState, const char *portIdentifier, const char *portName,
                        uint64_t typeIndex, const char *initialValue) {
  registryOf(compositionState)
      ->addPortMetadata(compositionState->compositionIdentifier, portIdentifier, portName, typeIndex, initialValue);
}

NodeContext *zemGetNodeContext(ZemCompositionState *compositionState, uint64_t nodeIndex) {
  return registryOf(compositionState)->getNodeContext(compositionState->compositionIdentifier, nodeIndex);
}

NodeContext *zemGetCompositionContext(ZemCompositionState *compositionState) {
  // Takes no index: a subcomposition doesn't know its own in the parent, so the registry works it
  // out from the composition identifier.
  return registryOf(compositionState)->getCompositionContext(compositionState->compositionIdentifier);
}

void *zemGetDataForPort(ZemCompositionState *compositionState, const char *portIdentifier) {
  return registryOf(compositionState)->getDataForPort(compositionState->compositionIdentifier, portIdentifier);
}

zem::dispatch::Semaphore *zemGetNodeSemaphoreForPort(ZemCompositionState *compositionState,
                                                     const char *portIdentifier) {
  return registryOf(compositionState)->getNodeSemaphoreForPort(compositionState->compositionIdentifier, portIdentifier);
}

uint64_t zemGetNodeIndexForPort(ZemCompositionState *compositionState, const char *portIdentifier) {
  return registryOf(compositionState)->getNodeIndexForPort(compositionState->compositionIdentifier, portIdentifier);
}

uint64_t zemGetTypeIndexForPort(ZemCompositionState *compositionState, const char *portIdentifier) {
  return registryOf(compositionState)->getTypeIndexForPort(compositionState->compositionIdentifier, portIdentifier);
}

NodeContext *zemCompositionContextInitHelper(ZemCompositionState *compositionState, bool hasInstanceData,
                                             uint64_t publishedOutputPortCount, ZemCreateNodeContextFunction create,
                                             ZemDestroyNodeContextFunction destroy,
                                             ZemSetPortValueFunction setPortValue) {
  return registryOf(compositionState)
      ->compositionContextInitHelper(compositionState, hasInstanceData, publishedOutputPortCount, create, destroy,
                                     setPortValue);
}

void zemCompositionContextFiniHelper(ZemCompositionState *compositionState, ZemDestroyNodeContextFunction destroy,
                                     ZemReleasePortDataFunction releasePortData) {
  registryOf(compositionState)->compositionContextFiniHelper(compositionState, destroy, releasePortData);
}

}  // extern "C"
