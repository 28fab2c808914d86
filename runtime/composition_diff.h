#pragma once
// The live-edit diff: which nodes of the top composition a replacement keeps,
// adds, removes or replaces, and which old port each port of a replacing node
// continues.
//
// The diff is a JSON array of objects. An object with "add" or "remove" names
// a node that is new or gone; a replacement takes three objects: the old node
// under "remove", the new one under "add", and one object with "map" (old
// node), "to" (new node) and "ports" (objects with "map", the old port name,
// and "to", the new port name).

#include <string>
#include <unordered_map>

#include "framework/app.h"

struct json_object;

class ZemCompositionDiff {
 public:
  // Verdicts of findNode.
  enum Verdict : int {
    kStartingOrStopping = 0,  // no diff: the whole composition starts or stops
    kKept = 1,                // also for a node not mentioned or an unparsable diff
    kAdded = 2,
    kRemoved = 3,
    kReplaced = 4,  // replaces another node, or is replaced by one
  };

  ZemCompositionDiff() = default;
  ~ZemCompositionDiff();
  ZemCompositionDiff(const ZemCompositionDiff &) = delete;
  ZemCompositionDiff &operator=(const ZemCompositionDiff &) = delete;

  // Takes ownership of `diff` (allocated with malloc, or null for no diff)
  // and frees the former text. The text is read here, once: each question
  // below is then one look-up, however many nodes a live edit asks about.
  void setDiff(char *diff);

  // The node's verdict. When the node appears under "map" or "to",
  // `nodeDiffInfo` receives that object with a reference for the caller
  // (release it with json_object_put); otherwise it is left untouched. An
  // unparsable diff is logged at every question and counts every node as
  // kept.
  int findNode(const char *nodeIdentifier, json_object **nodeDiffInfo);
  bool isNodeBeingRemovedOrReplaced(const char *nodeIdentifier, json_object **nodeDiffInfo);
  bool isNodeBeingAddedOrReplaced(const char *nodeIdentifier, json_object **nodeDiffInfo);

  // Whether a port of the replaced (old) node is taken over by the new node.
  static bool isPortBeingReplaced(const char *portName, json_object *nodeDiffInfo);
  // Whether a port of the replacing (new) node continues an old port; gives
  // the old node's identifier (whenever the record names one) and the old
  // port's identifier.
  static bool isPortReplacingAnother(const char *portName, json_object *nodeDiffInfo,
                                     std::string &oldNodeIdentifier, std::string &oldPortIdentifier);

  bool isCompositionStartingOrStopping() const { return diff_ == nullptr; }

  static std::string joinPortIdentifier(const char *nodeIdentifier, const char *portName);

 private:
  // What the diff says of one node: the member names under which its
  // identifier appears, and the last replacement object naming it.
  struct Mentions {
    bool add = false, remove = false, map = false, to = false;
    json_object *record = nullptr;  // owned by parsed_
  };

  void clear();

  char *diff_ = nullptr;
  json_object *parsed_ = nullptr;  // null for no diff or an unparsable one
  std::unordered_map<std::string, Mentions> mentions_;
};

extern "C" {
// Hands the diff text (malloc'd) to the runtime state's diff, which owns it.
void zemSetCompositionDiff(ZemCompositionState *compositionState, char *diff);
bool zemIsNodeBeingRemovedOrReplaced(ZemCompositionState *compositionState, const char *nodeIdentifier,
                                     json_object **nodeDiffInfo);
bool zemIsNodeBeingAddedOrReplaced(ZemCompositionState *compositionState, const char *nodeIdentifier,
                                   json_object **nodeDiffInfo);
}
