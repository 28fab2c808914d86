#include "node/list_build.h"

#include <stdlib.h>

#include "framework/heap.h"
#include "node/list_functions.h"
#include "runtime/node_context.h"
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
  // A rebuilding node keeps the newest count fired while a loop runs, and
  // the request that fire served: the loop made for it serves that request,
  // not the one of the loop it waited for.
  bool rebuilds;
  bool hasKeptFire;
  ZemInteger keptFire;
  uint64_t keptRequest;
  // A restarting node gives up the loop under way for a newer fire instead
  // of finishing it first. The item it had asked for is still answered, by
  // an event of its own that comes before the new loop's first answer (the
  // item events of one node run in the order asked): those answers are
  // counted here and let go. Restarts in a row are bounded, so that fires
  // coming faster than a loop can end still see lists.
  bool restarts;
  int restartsInARow;
  ZemInteger staleAnswers;
};

// Loops given up in a row before one is let finish (the newer fire then
// waits for it, as on a rebuilding node).
constexpr int kRestartsInARow = 3;

template <typename T>
BuildContext<T> *contextOf(void **instance) {
  return static_cast<BuildContext<T> *>(*instance);
}

template <typename T>
void *init(bool rebuilds, bool restarts = false) {
  auto *context = static_cast<BuildContext<T> *>(calloc(1, sizeof(BuildContext<T>)));
  context->rebuilds = rebuilds;
  context->restarts = restarts;
  ZemRegisterF(context, free, "zem.list.build", 34, "nodeInstanceInit", "context");
  return context;
}

// Abandons the loop under way, and a fire kept for after it.
template <typename T>
void dropList(BuildContext<T> *context) {
  context->hasKeptFire = false;
  context->staleAnswers = 0;
  context->restartsInARow = 0;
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
void startLoop(BuildContext<T> *context, ZemInteger count, void (*builtList)(typename ListOf<T>::List),
               void (*buildItem)(ZemInteger)) {
  if (count < 1) {
    context->restartsInARow = 0;
    fireEmptyList<T>(builtList);
    return;
  }
  context->listBeingBuilt = ListOf<T>::create();
  if (!context->listBeingBuilt) return;
  ListOf<T>::retain(context->listBeingBuilt);
  context->nextIndex = 1;
  context->itemCount = count;
  buildItem(1);
}

template <typename T>
void event(ZemInteger fire, bool fireEvent, T builtItem, bool builtItemEvent,
           void (*builtList)(typename ListOf<T>::List), void (*buildItem)(ZemInteger), void **instance) {
  BuildContext<T> *context = contextOf<T>(instance);
  if (fireEvent && !context->listBeingBuilt) {
    // An answer arriving with the fire belongs to no request of this loop.
    startLoop(context, fire, builtList, buildItem);
    return;
  }
  if (fireEvent && context->restarts && context->restartsInARow < kRestartsInARow) {
    // What the loop under way has gathered was made for inputs that this
    // fire replaced: its list would only be shown to be replaced.
    ++context->restartsInARow;
    ++context->staleAnswers;
    ListOf<T>::release(context->listBeingBuilt);
    context->listBeingBuilt = nullptr;
    context->hasKeptFire = false;
    context->nextIndex = 0;
    startLoop(context, fire, builtList, buildItem);
    return;
  }
  if (fireEvent && (context->rebuilds || context->restarts)) {
    context->hasKeptFire = true;
    context->keptFire = fire;
    context->keptRequest = zemGetCurrentRequest();
  }
  if (builtItemEvent && context->staleAnswers > 0) {
    --context->staleAnswers;
    return;
  }
  if (builtItemEvent && context->listBeingBuilt && context->nextIndex <= context->itemCount) {
    ListOf<T>::appendValue(context->listBeingBuilt, builtItem);
    ++context->nextIndex;
    if (context->nextIndex <= context->itemCount) {
      buildItem(context->nextIndex);
      return;
    }
    builtList(context->listBeingBuilt);
    bool again = context->hasKeptFire;
    ZemInteger count = context->keptFire;
    uint64_t request = context->keptRequest;
    dropList(context);
    context->nextIndex = 0;
    if (again) {
      uint64_t before = zemSetCurrentRequest(request);
      startLoop(context, count, builtList, buildItem);
      zemSetCurrentRequest(before);
    }
  }
  // Anything else (a plain node's fire while building, a stray answer while
  // idle) is ignored.
}

constexpr char kBuildDetails[] = R"({"title":"Build List","keywords":["loop","iterate","repeat","for","each","item"],)"
                                 R"("version":"1.0.1","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";

}  // namespace

#define ZEM_LIST_DEFINE_BUILD(T)                                                                                  \
  void *zem_list_build_##T##__nodeInstanceInit(void) { return init<T>(false); }                                   \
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

namespace zem::node {
template <typename T>
void *listBuildRebuildingInit() {
  return init<T>(true);
}
template <typename T>
void *listBuildRestartingInit() {
  return init<T>(false, true);
}
#define ZEM_LIST_INSTANTIATE_REBUILDING(T) \
  template void *listBuildRebuildingInit<T>(); \
  template void *listBuildRestartingInit<T>();
ZEM_LIST_BUILD_TYPES(ZEM_LIST_INSTANTIATE_REBUILDING)
}  // namespace zem::node

#define ZEM_LIST_DETAILS_OF_BUILD(T) ZEM_MODULE_DETAILS(zem_list_build_##T, kBuildDetails)
ZEM_LIST_BUILD_TYPES(ZEM_LIST_DETAILS_OF_BUILD)
