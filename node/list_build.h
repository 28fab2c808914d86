#pragma once
// List-building node classes: zem.list.build.ZemInteger, told a count n at
// "fire", asks for items 1 to n one at a time through its trigger
// "buildItem", gathers the answers that come back at "builtItem" and fires
// the finished list through "builtList". Each step is an event of its own;
// the node keeps the loop's progress in its instance data.
//
// Ports after "refresh": fire (ZemInteger), builtItem (ZemInteger);
// builtList (trigger, list of ZemInteger), buildItem (trigger, ZemInteger).

#include <stdbool.h>

#include "composition/engine/data_types.h"
#include "composition/engine/node_class.h"
#include "type/integer.h"

extern "C" {
void *zem_list_build_ZemInteger__nodeInstanceInit(void);
void zem_list_build_ZemInteger__nodeInstanceEvent(ZemInteger fire, bool fireEvent, ZemInteger builtItem,
                                                  bool builtItemEvent, void (*builtList)(ZemList_ZemInteger),
                                                  void (*buildItem)(ZemInteger), void **instance);
void zem_list_build_ZemInteger__nodeInstanceTriggerStart(void **instance);
void zem_list_build_ZemInteger__nodeInstanceFini(void **instance);
extern const char *const zem_list_build_ZemInteger__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kBuildIntegerPorts[] = {
    input("fire", types::ZemInteger),
    input("builtItem", types::ZemInteger),
    triggerOutput("builtList", types::ZemList_ZemInteger),
    triggerOutput("buildItem", types::ZemInteger),
};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kListBuildZemInteger = {
    .identifier = "zem.list.build.ZemInteger",
    .ports = detail::kBuildIntegerPorts,
    .isStateful = true,
    .event = engine::adapter<&zem_list_build_ZemInteger__nodeInstanceEvent, engine::in(1), engine::inEvent(1),
                             engine::in(2), engine::inEvent(2), engine::trigger(3), engine::trigger(4), engine::slot>,
    .init = engine::adapter<&zem_list_build_ZemInteger__nodeInstanceInit>,
    .fini = engine::adapter<&zem_list_build_ZemInteger__nodeInstanceFini, engine::slot>,
    .triggerStart = engine::adapter<&zem_list_build_ZemInteger__nodeInstanceTriggerStart, engine::slot>,
};

}  // namespace zem::node
