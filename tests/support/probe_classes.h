#pragma once
// The stateless node classes through which tests feed and watch a program
// that the engine runs. What a probe keeps of a run is its program's own
// (a log of every run, a count, the latest value): each program hands the
// probe its recording function. The kit's stateful classes, for tests of
// the engine itself (sources fired by name, probes that log every run and
// can be held, a gate, a ticker), are in engine_classes.h.
//
// - kSource<Type, T> ("test.source"): only a trigger output "value" of its
//   type; a test fires it through its exported trigger function
//   (Top__<prefix>__<node>__value).
// - kProbe<Type, T, Record> ("test.probe"): inputs "value" of its type and
//   "name"; every run calls Record(value, whether "value" had an event, name).
// - kEventProbe<Record> ("test.probe.event"): an event-only input "event" and
//   "name"; every run calls Record(name).

#include "descriptor/data_types.h"
#include "descriptor/node_class.h"
#include "type/text.h"

namespace zem::test::kit {

template <typename T>
void source(void (*)(T)) {}

template <const engine::TypeDescriptor &Type>
inline constexpr engine::PortDescriptor kSourcePorts[] = {engine::triggerOutput("value", Type)};
template <const engine::TypeDescriptor &Type>
inline constexpr engine::PortDescriptor kProbePorts[] = {engine::input("value", Type),
                                                         engine::input("name", types::ZemText)};
inline constexpr engine::PortDescriptor kEventProbePorts[] = {engine::input("event"),
                                                              engine::input("name", types::ZemText)};

template <const engine::TypeDescriptor &Type, typename T>
inline constexpr engine::NodeClassDescriptor kSource = {
    .identifier = "test.source",
    .ports = kSourcePorts<Type>,
    .event = engine::adapter<&source<T>, engine::trigger(1)>,
};
template <const engine::TypeDescriptor &Type, typename T, void (*Record)(T, bool, ZemText)>
inline constexpr engine::NodeClassDescriptor kProbe = {
    .identifier = "test.probe",
    .ports = kProbePorts<Type>,
    .event = engine::adapter<Record, engine::in(1), engine::inEvent(1), engine::in(2)>,
};
template <void (*Record)(ZemText)>
inline constexpr engine::NodeClassDescriptor kEventProbe = {
    .identifier = "test.probe.event",
    .ports = kEventProbePorts,
    .event = engine::adapter<Record, engine::in(2)>,
};

}  // namespace zem::test::kit
