#include "node/list_build.h"

#include <stdlib.h>

#include "framework/heap.h"
#include "type/contract.h"

namespace {

// The run of one loop. The list being built is non-null exactly while a loop
// runs, and holds one reference of the node's own.
struct BuildContext {
  ZemInteger nextIndex;
  ZemInteger itemCount;
  ZemList_ZemInteger listBeingBuilt;
};

BuildContext *contextOf(void **instance) { return static_cast<BuildContext *>(*instance); }

void dropList(BuildContext *context) {
  if (!context->listBeingBuilt) return;
  ZemList_ZemInteger_release(context->listBeingBuilt);
  context->listBeingBuilt = nullptr;
}

}  // namespace

extern "C" {

void *zem_list_build_ZemInteger__nodeInstanceInit(void) {
  auto *context = static_cast<BuildContext *>(calloc(1, sizeof(BuildContext)));
  ZemRegisterF(context, free, "zem.list.build", 34, "nodeInstanceInit", "context");
  return context;
}

void zem_list_build_ZemInteger__nodeInstanceEvent(ZemInteger fire, bool fireEvent, ZemInteger builtItem,
                                                  bool builtItemEvent, void (*builtList)(ZemList_ZemInteger),
                                                  void (*buildItem)(ZemInteger), void **instance) {
  BuildContext *context = contextOf(instance);
  if (fireEvent && !context->listBeingBuilt) {
    if (fire < 1) {
      // The trigger function takes the reference; the node keeps none.
      builtList(ZemListCreate_ZemInteger());
      return;
    }
    context->listBeingBuilt = ZemListCreate_ZemInteger();
    ZemList_ZemInteger_retain(context->listBeingBuilt);
    context->nextIndex = 1;
    buildItem(1);
    context->itemCount = fire;
  }
  if (builtItemEvent && context->listBeingBuilt && context->nextIndex <= context->itemCount) {
    ZemListAppendValue_ZemInteger(context->listBeingBuilt, builtItem);
    ++context->nextIndex;
    if (context->nextIndex <= context->itemCount) {
      buildItem(context->nextIndex);
    } else {
      builtList(context->listBeingBuilt);
      dropList(context);
      context->nextIndex = 0;
    }
  }
  // Anything else (a fire while building, a stray item while idle) is ignored.
}

// A start abandons a loop that never finished; the next fire starts afresh.
void zem_list_build_ZemInteger__nodeInstanceTriggerStart(void **instance) { dropList(contextOf(instance)); }

void zem_list_build_ZemInteger__nodeInstanceFini(void **instance) { dropList(contextOf(instance)); }

}  // extern "C"

ZEM_MODULE_DETAILS(zem_list_build_ZemInteger,
                   R"({"title":"Build List","keywords":["loop","iterate","repeat","for","each","item"],)"
                   R"("version":"1.0.1","genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})")
