#pragma once
// Node classes of the text layout tests' parent composition, all stateless:
//
// - test.source: only a trigger output "value" of its type; the tests fire
//   it through its exported trigger function (Top__layoutTop__<node>__value).
// - test.probe: inputs "value" (of its type) and "name"; records every run
//   under its name, with the value's JSON text and, for a reference-counted
//   value, the value itself (retained until the observations are cleared).
// - test.probe.event: an event-only "event" and "name"; records that it ran.
//
// The classes are the shared kit's (tests/support/probe_classes.h); what a
// probe records is this program's.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "descriptor/data_types.h"
#include "descriptor/node_class.h"
#include "tests/support/probe_classes.h"
#include "type/text.h"

namespace zem::test::layout {

struct Observation {
  std::string name;
  std::string json;              // "" for an event probe
  std::shared_ptr<void> handle;  // a reference to the value, for reference-counted types
  template <typename T>
  T value() const {
    return static_cast<T>(handle.get());
  }
};

std::vector<Observation> observations(const std::string &name);
// Waits until the named probe has run `count` times in all; false on time-out.
bool waitForObservations(const std::string &name, size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));
void clearObservations();
void record(ZemText name, std::string json, std::shared_ptr<void> handle);

namespace classes {
using namespace zem::engine;

template <const TypeDescriptor &Type, typename T>
void probe(T value, bool, ZemText name) {
  char *json = Type.getString(&value);
  std::shared_ptr<void> handle;
  if constexpr (std::is_pointer_v<T>) {
    Type.retain(&value);
    handle = std::shared_ptr<void>(const_cast<void *>(static_cast<const void *>(value)), [](void *held) {
      T list = static_cast<T>(held);
      Type.release(&list);
    });
  }
  record(name, json ? json : "", handle);
  free(json);
}

void eventProbe(ZemText name);

using kit::kSource;
template <const TypeDescriptor &Type, typename T>
inline constexpr const NodeClassDescriptor &kProbe = kit::kProbe<Type, T, &probe<Type, T>>;
inline constexpr const NodeClassDescriptor &kEventProbe = kit::kEventProbe<&eventProbe>;

}  // namespace classes
}  // namespace zem::test::layout
