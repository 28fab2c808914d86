#pragma once
// Event node classes: filters that decide which events go on, and a trigger
// that fires when the composition starts.
//
//   zem.event.allowFirst               event (decided), reset (blocked); firstEvent
//   zem.event.changed2.ZemInteger      value (decided); changed (event-only)
//   zem.event.allowChanges2.ZemInteger value (decided); changedValue
//   zem.event.fireOnStart              started (trigger, event-only)
//
// allowFirst lets the first event through and nothing after it until a
// reset; a reset with an event in the same execution lets that event pass.
// The change filters pass their first value whatever it is, then only
// values that differ from the last one seen. fireOnStart fires on the first
// trigger start of its instance only: a pause and unpause, or a live edit
// that keeps the node, starts it again without a second event.

#include <stdbool.h>

#include "descriptor/node_class.h"
#include "descriptor/type/integer.h"
#include "type/integer.h"

extern "C" {
void *zem_event_allowFirst__nodeInstanceInit(void);
void zem_event_allowFirst__nodeInstanceEvent(void **instance, bool event, bool reset, bool *firstEvent);
void zem_event_allowFirst__nodeInstanceFini(void **instance);
extern const char *const zem_event_allowFirst__moduleDetails;

void *zem_event_changed2_ZemInteger__nodeInstanceInit(void);
void zem_event_changed2_ZemInteger__nodeInstanceEvent(void **instance, ZemInteger value, bool valueEvent,
                                                      bool *changed);
void zem_event_changed2_ZemInteger__nodeInstanceFini(void **instance);
extern const char *const zem_event_changed2_ZemInteger__moduleDetails;

void *zem_event_allowChanges2_ZemInteger__nodeInstanceInit(void);
void zem_event_allowChanges2_ZemInteger__nodeInstanceEvent(void **instance, ZemInteger value, bool valueEvent,
                                                           ZemInteger *changedValue, bool *changedValueEvent);
void zem_event_allowChanges2_ZemInteger__nodeInstanceFini(void **instance);
extern const char *const zem_event_allowChanges2_ZemInteger__moduleDetails;

void *zem_event_fireOnStart__nodeInstanceInit(void);
void zem_event_fireOnStart__nodeInstanceEvent(void **instance, void (*started)(void));
void zem_event_fireOnStart__nodeInstanceTriggerStart(void **instance, void (*started)(void));
void zem_event_fireOnStart__nodeInstanceFini(void **instance);
extern const char *const zem_event_fireOnStart__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kAllowFirstPorts[] = {
    input("event", Passing::kDecided),
    input("reset", Passing::kBlocked),
    output("firstEvent", true),
};
inline constexpr PortDescriptor kChangedPorts[] = {
    input("value", types::ZemInteger, Passing::kDecided),
    output("changed", true),
};
inline constexpr PortDescriptor kAllowChangesPorts[] = {
    input("value", types::ZemInteger, Passing::kDecided),
    output("changedValue", types::ZemInteger, true),
};
inline constexpr PortDescriptor kFireOnStartPorts[] = {triggerOutput("started")};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kEventAllowFirst = {
    .identifier = "zem.event.allowFirst",
    .ports = detail::kAllowFirstPorts,
    .isStateful = true,
    .event = engine::adapter<&zem_event_allowFirst__nodeInstanceEvent, engine::slot, engine::inEvent(1),
                             engine::inEvent(2), engine::outEvent(3)>,
    .init = engine::adapter<&zem_event_allowFirst__nodeInstanceInit>,
    .fini = engine::adapter<&zem_event_allowFirst__nodeInstanceFini, engine::slot>,
};

inline constexpr engine::NodeClassDescriptor kEventChanged2ZemInteger = {
    .identifier = "zem.event.changed2.ZemInteger",
    .ports = detail::kChangedPorts,
    .isStateful = true,
    .event = engine::adapter<&zem_event_changed2_ZemInteger__nodeInstanceEvent, engine::slot, engine::in(1),
                             engine::inEvent(1), engine::outEvent(2)>,
    .init = engine::adapter<&zem_event_changed2_ZemInteger__nodeInstanceInit>,
    .fini = engine::adapter<&zem_event_changed2_ZemInteger__nodeInstanceFini, engine::slot>,
};

inline constexpr engine::NodeClassDescriptor kEventAllowChanges2ZemInteger = {
    .identifier = "zem.event.allowChanges2.ZemInteger",
    .ports = detail::kAllowChangesPorts,
    .isStateful = true,
    .event = engine::adapter<&zem_event_allowChanges2_ZemInteger__nodeInstanceEvent, engine::slot, engine::in(1),
                             engine::inEvent(1), engine::out(2), engine::outEvent(2)>,
    .init = engine::adapter<&zem_event_allowChanges2_ZemInteger__nodeInstanceInit>,
    .fini = engine::adapter<&zem_event_allowChanges2_ZemInteger__nodeInstanceFini, engine::slot>,
};

inline constexpr engine::NodeClassDescriptor kEventFireOnStart = {
    .identifier = "zem.event.fireOnStart",
    .ports = detail::kFireOnStartPorts,
    .isStateful = true,
    .event = engine::adapter<&zem_event_fireOnStart__nodeInstanceEvent, engine::slot, engine::trigger(1)>,
    .init = engine::adapter<&zem_event_fireOnStart__nodeInstanceInit>,
    .fini = engine::adapter<&zem_event_fireOnStart__nodeInstanceFini, engine::slot>,
    .triggerStart = engine::adapter<&zem_event_fireOnStart__nodeInstanceTriggerStart, engine::slot,
                                    engine::trigger(1)>,
};

}  // namespace zem::node
