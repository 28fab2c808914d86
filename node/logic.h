#pragma once
// Logic node classes.
//
//   zem.logic.areAllTrue   values (list of ZemBoolean); allTrue
//   zem.logic.areAnyTrue   values (list of ZemBoolean); anyTrue
//   zem.logic.switch       toggle, turnOn, turnOff (event-only); value
//
// The switch keeps its state between events: toggle inverts it, then turnOn
// sets it, then turnOff clears it, so turnOn and turnOff together end off.

#include <stdbool.h>

#include "descriptor/node_class.h"
#include "descriptor/type/boolean.h"
#include "type/boolean.h"

extern "C" {
void zem_logic_areAllTrue__nodeEvent(ZemList_ZemBoolean values, ZemBoolean *allTrue);
extern const char *const zem_logic_areAllTrue__moduleDetails;

void zem_logic_areAnyTrue__nodeEvent(ZemList_ZemBoolean values, ZemBoolean *anyTrue);
extern const char *const zem_logic_areAnyTrue__moduleDetails;

void *zem_logic_switch__nodeInstanceInit(void);
void zem_logic_switch__nodeInstanceEvent(void **instance, bool toggle, bool turnOn, bool turnOff, ZemBoolean *value);
void zem_logic_switch__nodeInstanceFini(void **instance);
extern const char *const zem_logic_switch__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kAreAllTruePorts[] = {
    input("values", types::ZemList_ZemBoolean),
    output("allTrue", types::ZemBoolean),
};
inline constexpr PortDescriptor kAreAnyTruePorts[] = {
    input("values", types::ZemList_ZemBoolean),
    output("anyTrue", types::ZemBoolean),
};
inline constexpr PortDescriptor kSwitchPorts[] = {
    input("toggle"),
    input("turnOn"),
    input("turnOff"),
    output("value", types::ZemBoolean),
};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kLogicAreAllTrue = {
    .identifier = "zem.logic.areAllTrue",
    .ports = detail::kAreAllTruePorts,
    .event = engine::adapter<&zem_logic_areAllTrue__nodeEvent, engine::in(1), engine::out(2)>,
};

inline constexpr engine::NodeClassDescriptor kLogicAreAnyTrue = {
    .identifier = "zem.logic.areAnyTrue",
    .ports = detail::kAreAnyTruePorts,
    .event = engine::adapter<&zem_logic_areAnyTrue__nodeEvent, engine::in(1), engine::out(2)>,
};

inline constexpr engine::NodeClassDescriptor kLogicSwitch = {
    .identifier = "zem.logic.switch",
    .ports = detail::kSwitchPorts,
    .isStateful = true,
    .event = engine::adapter<&zem_logic_switch__nodeInstanceEvent, engine::slot, engine::inEvent(1),
                             engine::inEvent(2), engine::inEvent(3), engine::out(4)>,
    .init = engine::adapter<&zem_logic_switch__nodeInstanceInit>,
    .fini = engine::adapter<&zem_logic_switch__nodeInstanceFini, engine::slot>,
};

}  // namespace zem::node
