#pragma once
// Test fixtures of the drag-reordering and version-selection compositions.
//
// test.record.<T> (stateless): inputs "value" (T) and "name" (ZemText);
//   each run appends the value's JSON text to the log of its name. Any type
//   with a descriptor records: outputs of every kind reach the tests as text.
// NodeHold: holds one node of a composition instance through the
//   composition's exported wait-for-node function, as an event would, until
//   released: an event that needs the node waits meanwhile, which makes the
//   order of two events deterministic without sleeping.

#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

#include "descriptor/data_types.h"
#include "descriptor/node_class.h"
#include "framework/app.h"
#include "runtime/node_context.h"
#include "type/text.h"

namespace zem::test {

void recordValue(const engine::TypeDescriptor &type, ZemText name, const void *value);

template <const engine::TypeDescriptor &Type, typename T>
void recordNodeEvent(T value, ZemText name) {
  recordValue(Type, name, &value);
}

namespace detail {
template <const engine::TypeDescriptor &Type>
inline constexpr engine::PortDescriptor kRecordPorts[] = {
    engine::input("value", Type),
    engine::input("name", types::ZemText),
};
}  // namespace detail

template <const engine::TypeDescriptor &Type, typename T>
inline constexpr engine::NodeClassDescriptor kRecord = {
    .identifier = "test.record",
    .ports = detail::kRecordPorts<Type>,
    .event = engine::adapter<&recordNodeEvent<Type, T>, engine::in(1), engine::in(2)>,
};

// The JSON texts recorded under the name, in order.
std::vector<std::string> records(const std::string &name);
// Waits until the name has `count` records; false on time-out.
bool waitForRecords(const std::string &name, size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
void clearRecords();
// How many values the name has recorded; with texts not kept (benchmarks),
// runs only count.
size_t recordCount(const std::string &name);
void keepRecordTexts(bool keep);

using WaitForNode = bool (*)(ZemCompositionState *state, uint64_t nodeIndex, uint64_t eventId, bool shouldBlock);

class NodeHold {
 public:
  // Claims node `node` of the instance (blocking) for an event of its own.
  NodeHold(const char *instance, WaitForNode waitForNode, uint32_t node);
  ~NodeHold() { release(); }
  NodeHold(const NodeHold &) = delete;
  NodeHold &operator=(const NodeHold &) = delete;
  void release();

 private:
  NodeContext *node_ = nullptr;
};

}  // namespace zem::test
