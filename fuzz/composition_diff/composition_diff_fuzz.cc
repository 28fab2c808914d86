// The live-edit diff a host hands the runtime: the input is the diff text,
// then, between NUL bytes, node identifiers and a port name to look up.

#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "runtime/composition_diff.h"

namespace {

void lookUp(ZemCompositionDiff &diff, const std::string &node, const std::string &port) {
  json_object *info = nullptr;
  (void)diff.findNode(node.c_str(), &info);
  json_object_put(info);

  info = nullptr;
  if (diff.isNodeBeingRemovedOrReplaced(node.c_str(), &info))
    (void)ZemCompositionDiff::isPortBeingReplaced(port.c_str(), info);
  json_object_put(info);

  info = nullptr;
  if (diff.isNodeBeingAddedOrReplaced(node.c_str(), &info)) {
    std::string oldNode, oldPort;
    (void)ZemCompositionDiff::isPortReplacingAnother(port.c_str(), info, oldNode, oldPort);
  }
  json_object_put(info);
}

}  // namespace

ZEM_FUZZ_QUIET_SETUP()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> parts = zem::fuzz::textParts(data, size, 4);
  ZemCompositionDiff diff;
  diff.setDiff(strdup(parts[0].c_str()));
  lookUp(diff, parts[1], parts[3]);
  lookUp(diff, parts[2], parts[3]);
  return 0;
}
