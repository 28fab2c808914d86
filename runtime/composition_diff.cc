#include "runtime/composition_diff.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>

#include "runtime/persistent_state.h"
#include "runtime/runtime_state.h"

namespace {

// The text of a member value: a string's characters, any other value's JSON.
bool valueEquals(json_object *value, const char *text) {
  const char *valueText = json_object_get_string(value);
  return valueText && strcmp(valueText, text) == 0;
}

json_object *portsOf(json_object *nodeDiffInfo) {
  json_object *ports = nullptr;
  if (!nodeDiffInfo || !json_object_object_get_ex(nodeDiffInfo, "ports", &ports) ||
      !json_object_is_type(ports, json_type_array))
    return nullptr;
  return ports;
}

ZemCompositionDiff *diffOf(ZemCompositionState *compositionState) {
  auto *runtimeState = static_cast<ZemRuntimeState *>(compositionState->runtimeState);
  return runtimeState->getPersistentState()->compositionDiff;
}

}  // namespace

ZemCompositionDiff::~ZemCompositionDiff() { free(diff_); }

void ZemCompositionDiff::setDiff(char *diff) {
  free(diff_);
  diff_ = diff;
}

int ZemCompositionDiff::findNode(const char *nodeIdentifier, json_object **nodeDiffInfo) {
  if (!diff_) return kStartingOrStopping;

  json_object *diff = json_tokener_parse(diff_);
  if (!diff) {
    ZEM_LOG("Error: Couldn't parse the composition diff: %s", diff_);
    return kKept;
  }

  bool foundAdd = false, foundRemove = false, foundMap = false, foundTo = false;
  json_object *record = nullptr;
  if (json_object_is_type(diff, json_type_array)) {
    size_t count = json_object_array_length(diff);
    for (size_t i = 0; i < count; ++i) {
      json_object *element = json_object_array_get_idx(diff, i);
      if (!json_object_is_type(element, json_type_object)) continue;
      json_object_object_foreach(element, name, value) {
        if (!valueEquals(value, nodeIdentifier)) continue;
        bool isMap = strcmp(name, "map") == 0, isTo = strcmp(name, "to") == 0;
        foundAdd |= strcmp(name, "add") == 0;
        foundRemove |= strcmp(name, "remove") == 0;
        foundMap |= isMap;
        foundTo |= isTo;
        if (isMap || isTo) {
          // A later object naming the node replaces an earlier one.
          json_object_put(record);
          record = json_object_get(element);
        }
      }
    }
  }
  json_object_put(diff);
  if (record) {
    if (nodeDiffInfo)
      *nodeDiffInfo = record;
    else
      json_object_put(record);
  }

  if (foundAdd) return foundTo ? kReplaced : kAdded;
  if (foundRemove) return foundMap ? kReplaced : kRemoved;
  return kKept;
}

bool ZemCompositionDiff::isNodeBeingRemovedOrReplaced(const char *nodeIdentifier, json_object **nodeDiffInfo) {
  int verdict = findNode(nodeIdentifier, nodeDiffInfo);
  return verdict == kStartingOrStopping || verdict == kRemoved || verdict == kReplaced;
}

bool ZemCompositionDiff::isNodeBeingAddedOrReplaced(const char *nodeIdentifier, json_object **nodeDiffInfo) {
  int verdict = findNode(nodeIdentifier, nodeDiffInfo);
  return verdict == kStartingOrStopping || verdict == kAdded || verdict == kReplaced;
}

bool ZemCompositionDiff::isPortBeingReplaced(const char *portName, json_object *nodeDiffInfo) {
  json_object *ports = portsOf(nodeDiffInfo);
  if (!ports) return false;
  size_t count = json_object_array_length(ports);
  for (size_t i = 0; i < count; ++i) {
    json_object *port = json_object_array_get_idx(ports, i), *oldPort = nullptr;
    if (json_object_is_type(port, json_type_object) && json_object_object_get_ex(port, "map", &oldPort) &&
        valueEquals(oldPort, portName))
      return true;
  }
  return false;
}

bool ZemCompositionDiff::isPortReplacingAnother(const char *portName, json_object *nodeDiffInfo,
                                                std::string &oldNodeIdentifier, std::string &oldPortIdentifier) {
  json_object *oldNode = nullptr;
  if (nodeDiffInfo && json_object_object_get_ex(nodeDiffInfo, "map", &oldNode)) {
    const char *text = json_object_get_string(oldNode);
    oldNodeIdentifier = text ? text : "";
  }

  json_object *ports = portsOf(nodeDiffInfo);
  if (!ports) return false;
  size_t count = json_object_array_length(ports);
  for (size_t i = 0; i < count; ++i) {
    json_object *port = json_object_array_get_idx(ports, i), *newPort = nullptr;
    if (!json_object_is_type(port, json_type_object) || !json_object_object_get_ex(port, "to", &newPort) ||
        !valueEquals(newPort, portName))
      continue;
    json_object *oldPort = nullptr;
    const char *oldPortName = json_object_object_get_ex(port, "map", &oldPort) ? json_object_get_string(oldPort) : "";
    oldPortIdentifier = joinPortIdentifier(oldNodeIdentifier.c_str(), oldPortName ? oldPortName : "");
    return true;
  }
  return false;
}

std::string ZemCompositionDiff::joinPortIdentifier(const char *nodeIdentifier, const char *portName) {
  std::string portIdentifier(nodeIdentifier);
  portIdentifier += "__";
  portIdentifier += portName;
  return portIdentifier;
}

extern "C" {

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
