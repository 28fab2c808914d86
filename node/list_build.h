#pragma once
// List-building node classes: zem.list.build.<T>, told a count n at "fire",
// asks for items 1 to n one at a time through its trigger "buildItem",
// gathers the answers that come back at "builtItem" and fires the finished
// list through "builtList". Each step is an event of its own; the node keeps
// the loop's progress in its instance data and never waits.
//
// Ports after "refresh": fire (ZemInteger), builtItem (T); builtList
// (trigger, list of T), buildItem (trigger, ZemInteger). Records (layers)
// come in by value, and the list holds its own reference to each.
//
// A count below 1 fires an empty list at once. While a loop runs, fire events
// are ignored, and so are answers while none runs. A loop the composition
// never answers stays open until the next trigger start, which drops it.
//
// The rebuilding variants (kListBuildRebuilding<T>) keep a fire that comes
// while a loop runs instead (the newest count wins) and start a loop for it
// as soon as the running one has fired its list: a composition whose items
// read the newest inputs from holds thus always ends with a list made for
// its last fire, at the cost of at most one extra loop; that loop serves
// the request its fire served (zemSetCurrentRequest), so an answer made of it
// says which request it answers. They differ only in their instance data, which carries the choice; trigger start drops a kept
// fire with the loop under way.
//
// The restarting variants (kListBuildRestarting<T>) give up the loop under
// way for a fire that comes while it runs and start the new loop at once, so
// that the list made for inputs already replaced is neither finished nor
// fired: a composition that fires the list straight on to be shown answers a
// burst of fires with one list, the newest's. The answer to the item the
// given-up loop had asked for still comes (the composition runs every asked
// item as an event) and is let go. After three restarts in a row without a
// list the next fire waits for the running loop, as on a rebuilding node, so
// that fires faster than a loop still see lists.

#include <stdbool.h>

#include "descriptor/node_class.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/layer.h"
#include "descriptor/type/real.h"
#include "library/layer.h"
#include "type/integer.h"
#include "type/real.h"

// X(element type)
#define ZEM_LIST_BUILD_TYPES(X) X(ZemInteger) X(ZemReal) X(ZemLayer)

#define ZEM_LIST_DECLARE_BUILD(T)                                                                                 \
  void *zem_list_build_##T##__nodeInstanceInit(void);                                                             \
  void zem_list_build_##T##__nodeInstanceEvent(ZemInteger fire, bool fireEvent, T builtItem, bool builtItemEvent, \
                                               void (*builtList)(ZemList_##T), void (*buildItem)(ZemInteger),     \
                                               void **instance);                                                  \
  void zem_list_build_##T##__nodeInstanceTriggerStart(void **instance);                                           \
  void zem_list_build_##T##__nodeInstanceFini(void **instance);                                                   \
  extern const char *const zem_list_build_##T##__moduleDetails;

extern "C" {
ZEM_LIST_BUILD_TYPES(ZEM_LIST_DECLARE_BUILD)
}

namespace zem::node {

// The instance data of a rebuilding loop (zem_list_build_<T>__nodeInstanceInit
// makes that of a plain one).
template <typename T>
void *listBuildRebuildingInit();
template <typename T>
void *listBuildRestartingInit();

namespace detail {
using namespace zem::engine;
template <const TypeDescriptor &Item, const TypeDescriptor &List>
inline constexpr PortDescriptor kBuildPorts[] = {
    input("fire", types::ZemInteger),
    input("builtItem", Item),
    triggerOutput("builtList", List),
    triggerOutput("buildItem", types::ZemInteger),
};
}  // namespace detail

// kListBuildZemInteger, kListBuildZemReal, kListBuildZemLayer
#define ZEM_LIST_BUILD_CLASS(T)                                                                                       \
  inline constexpr engine::NodeClassDescriptor kListBuild##T = {                                                      \
      .identifier = "zem.list.build." #T,                                                                             \
      .ports = detail::kBuildPorts<types::T, types::ZemList_##T>,                                                     \
      .isStateful = true,                                                                                             \
      .event =                                                                                                        \
          engine::adapter<&zem_list_build_##T##__nodeInstanceEvent, engine::in(1), engine::inEvent(1), engine::in(2), \
                          engine::inEvent(2), engine::trigger(3), engine::trigger(4), engine::slot>,                  \
      .init = engine::adapter<&zem_list_build_##T##__nodeInstanceInit>,                                               \
      .fini = engine::adapter<&zem_list_build_##T##__nodeInstanceFini, engine::slot>,                                 \
      .triggerStart = engine::adapter<&zem_list_build_##T##__nodeInstanceTriggerStart, engine::slot>,                 \
  };
ZEM_LIST_BUILD_TYPES(ZEM_LIST_BUILD_CLASS)

// The variants: the plain class with the instance data that carries the
// choice. kListBuildRebuildingZemInteger, kListBuildRebuildingZemReal,
// kListBuildRebuildingZemLayer; kListBuildRestarting<T> alike.
#define ZEM_LIST_BUILD_VARIANT_CLASS(Variant, T)                                \
  inline constexpr engine::NodeClassDescriptor kListBuild##Variant##T = [] {    \
    engine::NodeClassDescriptor descriptor = kListBuild##T;                     \
    descriptor.init = engine::adapter<&listBuild##Variant##Init<T>>;            \
    return descriptor;                                                          \
  }();
#define ZEM_LIST_BUILD_REBUILDING_CLASS(T) ZEM_LIST_BUILD_VARIANT_CLASS(Rebuilding, T)
#define ZEM_LIST_BUILD_RESTARTING_CLASS(T) ZEM_LIST_BUILD_VARIANT_CLASS(Restarting, T)
ZEM_LIST_BUILD_TYPES(ZEM_LIST_BUILD_REBUILDING_CLASS)
ZEM_LIST_BUILD_TYPES(ZEM_LIST_BUILD_RESTARTING_CLASS)

}  // namespace zem::node
