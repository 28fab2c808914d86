/*
 * Tells whether nodes and ports of a composition are being added, removed, replaced or kept, from
 * a JSON diff held in the runtime's persistent state. setDiff() parses the text once and indexes
 * it by the values it mentions, so findNode() needs one lookup instead of a walk through the diff.
 * The record findNode() hands out is what the port questions then search. The C functions at the
 * end forward to the same object.
 */
#include "runtime/composition_diff.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>

#include "runtime/persistent_state.h"
#include "runtime/runtime_state.h"

namespace {

// Whether a member value's text (a string's characters, any other value's
// JSON) is `text`.
bool valueEquals(json_object *value, const char *text) {
  // A JSON null is a null pointer in json-c and yields no text, so it equals nothing.
  const char *valueText = json_object_get_string(value);
  return valueText && strcmp(valueText, text) == 0;
}

// The first of the node's port entries whose `key` ("map": the old port,
// "to": the new one) names `portName`.
json_object *portEntry(json_object *nodeDiffInfo, const char *key, const char *portName) {
  json_object *ports = nullptr;
  if (!nodeDiffInfo || !json_object_object_get_ex(nodeDiffInfo, "ports", &ports) ||
      !json_object_is_type(ports, json_type_array))
    return nullptr;
  size_t count = json_object_array_length(ports);
  for (size_t i = 0; i < count; ++i) {
    // Both lookups borrow: the entry returned stays valid only while the caller holds
    // nodeDiffInfo.
    json_object *port = json_object_array_get_idx(ports, i), *named = nullptr;
    if (json_object_is_type(port, json_type_object) && json_object_object_get_ex(port, key, &named) &&
        valueEquals(named, portName))
      return port;
  }
  return nullptr;
}

ZemCompositionDiff *diffOf(ZemCompositionState *compositionState) {
  auto *runtimeState = static_cast<ZemRuntimeState *>(compositionState->runtimeState);
  return runtimeState->getPersistentState()->compositionDiff;
}

}  // namespace

ZemCompositionDiff::~ZemCompositionDiff() { clear(); }

// The index goes first because its records point into the parsed tree without references of their
// own. A record already handed out by findNode() has its own reference and survives this. Both
// json_object_put() and free() accept null, so clearing twice does no harm.
void ZemCompositionDiff::clear() {
  mentions_.clear();
  json_object_put(parsed_);
  parsed_ = nullptr;
  free(diff_);
  diff_ = nullptr;
}

// Takes ownership of `diff`, which must come from malloc() since clear() frees it. Null is a state
// of its own: findNode() then answers kStartingOrStopping for every node.
void ZemCompositionDiff::setDiff(char *diff) {
  clear();
  diff_ = diff;
  if (!diff_) return;
  parsed_ = json_tokener_parse(diff_);
  if (!parsed_) return;  // reported at each question
  // Valid JSON that is not an array leaves the index empty, so every node counts as kept.
  if (!json_object_is_type(parsed_, json_type_array)) return;
  size_t count = json_object_array_length(parsed_);
  for (size_t i = 0; i < count; ++i) {
    json_object *element = json_object_array_get_idx(parsed_, i);
    if (!json_object_is_type(element, json_type_object)) continue;
    json_object_object_foreach(element, name, value) {
      // A value's text: a string's characters, any other value's JSON.
      const char *valueText = json_object_get_string(value);
      if (!valueText) continue;
      // Flags gather over all objects that mention the value. With {"remove":"a"}, {"add":"b"} and
      // {"map":"a","to":"b"}, "a" ends with remove and map, "b" with add and to, and findNode()
      // calls both replaced. Values under other names, such as "ports", get an entry with no flag
      // set, which reads as kept.
      Mentions &mentions = mentions_[valueText];
      bool isMap = strcmp(name, "map") == 0, isTo = strcmp(name, "to") == 0;
      mentions.add |= strcmp(name, "add") == 0;
      mentions.remove |= strcmp(name, "remove") == 0;
      mentions.map |= isMap;
      mentions.to |= isTo;
      // A later object naming the node replaces an earlier one.
      if (isMap || isTo) mentions.record = element;
    }
  }
}

int ZemCompositionDiff::findNode(const char *nodeIdentifier, json_object **nodeDiffInfo) {
  if (!diff_) return kStartingOrStopping;
  if (!parsed_) {
    ZEM_LOG("Error: Couldn't parse the composition diff: %s", ZemLog_quote(diff_).c_str());
    return kKept;
  }

  auto found = mentions_.find(nodeIdentifier ? nodeIdentifier : "");
  if (found == mentions_.end()) return kKept;
  const Mentions &mentions = found->second;
  // The caller gets a reference of its own and must release it with json_object_put(). Without a
  // record *nodeDiffInfo is not written, so callers set it to null beforehand. This comes before
  // the verdict, so a node that is mapped but neither added nor removed is kept and still yields
  // its record.
  if (mentions.record && nodeDiffInfo) *nodeDiffInfo = json_object_get(mentions.record);

  // Add is tested before remove, so a node that has both is judged by its add.
  if (mentions.add) return mentions.to ? kReplaced : kAdded;
  if (mentions.remove) return mentions.map ? kReplaced : kRemoved;
  return kKept;
}

bool ZemCompositionDiff::isNodeBeingRemovedOrReplaced(const char *nodeIdentifier, json_object **nodeDiffInfo) {
  int verdict = findNode(nodeIdentifier, nodeDiffInfo);
  // With no diff set the whole composition starts or stops, so this question and the next both
  // answer yes for any node.
  return verdict == kStartingOrStopping || verdict == kRemoved || verdict == kReplaced;
}

bool ZemCompositionDiff::isNodeBeingAddedOrReplaced(const char *nodeIdentifier, json_object **nodeDiffInfo) {
  int verdict = findNode(nodeIdentifier, nodeDiffInfo);
  return verdict == kStartingOrStopping || verdict == kAdded || verdict == kReplaced;
}

bool ZemCompositionDiff::isPortBeingReplaced(const char *portName, json_object *nodeDiffInfo) {
  return portEntry(nodeDiffInfo, "map", portName) != nullptr;
}

bool ZemCompositionDiff::isPortReplacingAnother(const char *portName, json_object *nodeDiffInfo,
                                                std::string &oldNodeIdentifier, std::string &oldPortIdentifier) {
  json_object *oldNode = nullptr;
  // The old node's name is stored even when the port turns out to have no entry and the answer is
  // false; oldPortIdentifier is written only on true.
  if (nodeDiffInfo && json_object_object_get_ex(nodeDiffInfo, "map", &oldNode)) {
    const char *text = json_object_get_string(oldNode);
    oldNodeIdentifier = text ? text : "";
  }

  json_object *port = portEntry(nodeDiffInfo, "to", portName);
  if (!port) return false;
  json_object *oldPort = nullptr;
  const char *oldPortName = json_object_object_get_ex(port, "map", &oldPort) ? json_object_get_string(oldPort) : "";
  // For a record with "map":"a" and a port entry {"map":"x","to":"y"}, asking about "y" gives
  // "a__x".
  oldPortIdentifier = joinPortIdentifier(oldNodeIdentifier.c_str(), oldPortName ? oldPortName : "");
  return true;
}

// Neither argument may be null; isPortReplacingAnother() puts empty text in place of a missing
// name.
std::string ZemCompositionDiff::joinPortIdentifier(const char *nodeIdentifier, const char *portName) {
  std::string portIdentifier(nodeIdentifier);
  portIdentifier += "__";
  portIdentifier += portName;
  return portIdentifier;
}

extern "C" {

// The caller gives `diff` away here and must not free it afterwards.
void zemSetCompositionDiff(ZemCompositionState *compositionState, char *diff) {
  diffOf(compositionState)->setDiff(diff);
}

bool zemIsNodeBeingRemovedOrReplaced(ZemCompositionState *compositionState, const char *nodeIdentifier,
                                     json_object **nodeDiffInfo) {
  return diffOf(compositionState)->isNodeBeingRemovedOrReplaced(nodeIdentifier, nodeDiffInfo);
}

bool zemIsNodeBeingAddedOrReplaced(ZemCompositionState *compositionState, const char *nodeIdentifier,
                                   json_object **nodeDiffInfo) {
  return diffOf(compositionState)->isNodeBeingAddedOrReplaced(nodeIdentifier, nodeDiffInfo);
}

}  // extern "C"
