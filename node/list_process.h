#pragma once
// The list-processing node class zem.list.process.ZemText.ZemText: given a
// list at "fire", hands its items out one at a time through its trigger
// "processItem", gathers the processed items that come back at
// "processedItem" and fires the list of them through "processedList". Each
// step is an event of its own; the node keeps the loop's progress in its
// instance data and never waits.
//
// Ports after "refresh": fire (list of ZemText), processedItem (ZemText);
// processedList (trigger, list of ZemText), processItem (trigger, ZemText).
//
// An empty or null list fires an empty list at once. While a loop runs, fire
// events are ignored, and so are answers while none runs. A loop the
// composition never answers stays open until the next trigger start, which
// drops it.
//
// The rebuilding variant (kListProcessRebuildingZemTextZemText) keeps the
// list of a fire that comes while a loop runs instead (retained; the newest
// wins) and works through it as soon as the running loop has fired its
// list, so the last list fired always gets its processed list (serving the
// request that fire served, zemSetCurrentRequest). It differs
// only in its instance data, which carries the choice; trigger start drops a
// kept list with the loop under way.

#include <stdbool.h>

#include "descriptor/node_class.h"
#include "descriptor/type/text.h"
#include "type/text.h"

extern "C" {
void *zem_list_process_ZemText_ZemText__nodeInstanceInit(void);
void zem_list_process_ZemText_ZemText__nodeInstanceEvent(ZemList_ZemText fire, bool fireEvent, ZemText processedItem,
                                                         bool processedItemEvent,
                                                         void (*processedList)(ZemList_ZemText),
                                                         void (*processItem)(ZemText), void **instance);
void zem_list_process_ZemText_ZemText__nodeInstanceTriggerStart(void **instance);
void zem_list_process_ZemText_ZemText__nodeInstanceFini(void **instance);
extern const char *const zem_list_process_ZemText_ZemText__moduleDetails;
}

namespace zem::node {

// The instance data of a rebuilding node
// (zem_list_process_ZemText_ZemText__nodeInstanceInit makes that of a plain one).
void *listProcessRebuildingInit();

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kProcessTextPorts[] = {
    input("fire", types::ZemList_ZemText),
    input("processedItem", types::ZemText),
    triggerOutput("processedList", types::ZemList_ZemText),
    triggerOutput("processItem", types::ZemText),
};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kListProcessZemTextZemText = {
    .identifier = "zem.list.process.ZemText.ZemText",
    .ports = detail::kProcessTextPorts,
    .isStateful = true,
    .event = engine::adapter<&zem_list_process_ZemText_ZemText__nodeInstanceEvent, engine::in(1), engine::inEvent(1),
                             engine::in(2), engine::inEvent(2), engine::trigger(3), engine::trigger(4), engine::slot>,
    .init = engine::adapter<&zem_list_process_ZemText_ZemText__nodeInstanceInit>,
    .fini = engine::adapter<&zem_list_process_ZemText_ZemText__nodeInstanceFini, engine::slot>,
    .triggerStart = engine::adapter<&zem_list_process_ZemText_ZemText__nodeInstanceTriggerStart, engine::slot>,
};

inline constexpr engine::NodeClassDescriptor kListProcessRebuildingZemTextZemText = [] {
  engine::NodeClassDescriptor descriptor = kListProcessZemTextZemText;
  descriptor.init = engine::adapter<&listProcessRebuildingInit>;
  return descriptor;
}();

}  // namespace zem::node
