// A composition's checks' view of its instance (CheckContext): its ports'
// cells, its parent's, events set and fired on the checks' behalf.

#include <atomic>
#include <string_view>

#include "composition/engine/event.h"
#include "composition/engine/values.h"

namespace zem::engine {

void *CheckContext::state() const { return record_.checkState; }
const char *CheckContext::instance() const { return record_.identifier; }

// The port must come from this composition's own table, compared by address. A port of another
// composition, a slot past the resolved list or a port that was not found gives null, so callers
// must test the result.
void *CheckContext::cell(const CheckPortBase &port) const {
  const ResolvedComposition &composition = *record_.composition;
  if (port.table() != composition.table || port.slot() >= composition.checkPorts.size()) return nullptr;
  const ResolvedCheckPort &resolved = composition.checkPorts[port.slot()];
  return resolved.found ? record_.nodes[resolved.node]->portContexts[resolved.port]->data : nullptr;
}

void *CheckContext::parentCell(std::string_view output) const {
  // A subcomposition's context is its parent's context of its node, whose
  // ports are "refresh", the published inputs and then the outputs.
  const NodeContext *node = record_.context;
  if (!record_.parent || !node) return nullptr;
  const CompositionTable &table = *record_.composition->table;
  for (size_t k = 0; k < table.publishedOutputs.size(); ++k) {
    if (table.publishedOutputs[k].name != output) continue;
    // Skips "refresh" and the published inputs: with 2 inputs, the output at k = 1 is port 1 + 2 +
    // 1 = 4.
    size_t port = 1 + table.publishedInputs.size() + k;
    return port < node->portContextCount ? node->portContexts[port]->data : nullptr;
  }
  return nullptr;
}

void CheckContext::setEvent(std::string_view port) const {
  // findPort fills node and index, which start uninitialised, so they are read only after it
  // succeeds. An unknown name sets no flag and logs nothing.
  uint32_t node, index;
  if (record_.composition->findPort(port, node, index))
    std::atomic_ref<bool>(record_.nodes[node]->eventFlags[index]).store(true, std::memory_order_relaxed);
}

uint64_t CheckContext::latestRequest() const {
  return answering_ ? answering_->latestRequest.load(std::memory_order_acquire) : 0;
}

void CheckContext::fire(std::string_view triggerPort, const void *value, uint64_t request) const {
  uint32_t node, index;
  if (!record_.composition->findPort(triggerPort, node, index)) return;
  const ResolvedPort &port = record_.composition->nodes[node].ports[index];
  void *function = record_.nodes[node]->portContexts[index]->triggerFunction;
  if (!port.isTrigger() || !function) {
    ZEM_LOG("Error: %s of %s has no trigger function; it is not fired.", port.identifier.c_str(), record_.identifier);
    return;
  }
  // Lives until the function returns, so the trigger function below runs while this scope is
  // active.
  RequestScope serving(request);
  // A port without a type carries no data: its function is called without arguments and the value
  // is ignored.
  if (port.type)
    port.type->fire(function, value);
  else
    reinterpret_cast<void (*)()>(function)();
}
void CheckContext::fireOutput(std::string_view output) const {
  const ResolvedComposition &composition = *record_.composition;
  const NodeContext *outside = record_.context;
  if (!composition.table->hasInstanceData || composition.publishedOutputsNode < 0 || !outside ||
      !outside->portContexts)
    return;
  const auto &outputs = composition.table->publishedOutputs;
  for (size_t k = 0; k < outputs.size(); ++k) {
    if (outputs[k].name != output) continue;
    // Counts from inside, where the PublishedOutputs node has "refresh" and then the outputs, so
    // no inputs are skipped as in parentCell: output k = 1 is port 2.
    firePublishedOutput(record_, k, record_.nodes[composition.publishedOutputsNode]->portContexts[1 + k]->data);
    return;
  }
}


}  // namespace zem::engine
