#include "node/list_build.h"

#include <stdlib.h>

#include "framework/heap.h"
#include "node/list_functions.h"
#include "type/contract.h"

using zem::node::ListOf;

namespace {

// The run of one loop. The list being built is non-null exactly while a loop
// runs, and holds one reference of the node's own.
template <typename T>
struct BuildContext {
  ZemInteger nextIndex;  // the item asked for last; 0 once a loop has ended
  ZemInteger itemCount;  // n of the loop under way, or of the last one
  typename ListOf<T>::List listBeingBuilt;
};

template <typename T>
BuildContext<T> *contextOf(void **instance) {
  return static_cast<BuildContext<T> *>(*instance);
}

template <typename T>
void *init() {
  auto *context = static_cast<BuildContext<T> *>(calloc(1, sizeof(BuildContext<T>)));
  ZemRegisterF(context, free, "zem.list.build", 34, "nodeInstanceInit", "context");
  return context;
}

template <typename T>
void dropList(BuildContext<T> *context) {
  if (!context->listBeingBuilt) return;
  ListOf<T>::release(context->listBeingBuilt);
  context->listBeingBuilt = nullptr;
}

// The trigger function takes its own reference; the node keeps none.
template <typename T>
void fireEmptyList(void (*builtList)(typename ListOf<T>::List)) {
  typename ListOf<T>::List empty = ListOf<T>::create();
  ListOf<T>::retain(empty);
  builtList(empty);
  ListOf<T>::release(empty);
}

template <typename T>
void event(ZemInteger fire, bool fireEvent, T builtItem, bool builtItemEvent,
           void (*builtList)(typename ListOf<T>::List), void (*buildItem)(ZemInteger), void **instance) {
  BuildContext<T> *context = contextOf<T>(instance);
  if (fireEvent && !context->listBeingBuilt) {
    // An answer arriving with the fire belongs to no request of this loop.
    if (fire < 1) {
      fireEmptyList<T>(builtList);
      return;
    }
    context->listBeingBuilt = ListOf<T>::create();
    if (!context->listBeingBuilt) return;
    ListOf<T>::retain(context->listBeingBuilt);
    context->nextIndex = 1;
    context->itemCount = fire;
    buildItem(1);
  } else if (builtItemEvent && context->listBeingBuilt && context->nextIndex <= context->itemCount) {
    ListOf<T>::appendValue(context->listBeingBuilt, builtItem);
    ++context->nextIndex;
    if (context->nextIndex <= context->itemCount) {
      buildItem(context->nextIndex);
    } else {
      builtList(context->listBeingBuilt);
      dropList(context);
      context->nextIndex = 0;
    }
  }
  // Anything else (a fire while building, a stray answer while idle) is ignored.
}

constexpr char kBuildDetails[] = R"({"title":"Build List","keywords":["loop","iterate","repeat","for","each","item"],)"
                                 R"("version":"1.0.1","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";

}  // namespace

#define ZEM_LIST_DEFINE_BUILD(T)                                                                                  \
  void *zem_list_build_##T##__nodeInstanceInit(void) { return init<T>(); }                                        \
  void zem_list_build_##T##__nodeInstanceEvent(ZemInteger fire, bool fireEvent, T builtItem, bool builtItemEvent, \
                                               void (*builtList)(ZemList_##T), void (*buildItem)(ZemInteger),     \
                                               void **instance) {                                                 \
    event<T>(fire, fireEvent, builtItem, builtItemEvent, builtList, buildItem, instance);                         \
  }                                                                                                               \
  /* A start abandons a loop that never finished; the next fire starts afresh. */                                 \
  void zem_list_build_##T##__nodeInstanceTriggerStart(void **instance) { dropList(contextOf<T>(instance)); }      \
  void zem_list_build_##T##__nodeInstanceFini(void **instance) { dropList(contextOf<T>(instance)); }

extern "C" {
ZEM_LIST_BUILD_TYPES(ZEM_LIST_DEFINE_BUILD)
}

#define ZEM_LIST_DETAILS_OF_BUILD(T) ZEM_MODULE_DETAILS(zem_list_build_##T, kBuildDetails)
ZEM_LIST_BUILD_TYPES(ZEM_LIST_DETAILS_OF_BUILD)
