#include "node/list_process.h"

#include <stdlib.h>

#include "framework/heap.h"
#include "runtime/node_context.h"
#include "type/contract.h"

namespace {

// The run of one loop. Both lists are non-null exactly while a loop runs, and
// each holds one reference of the node's own.
struct ProcessContext {
  ZemInteger nextIndex;  // the item handed out last; 0 once a loop has ended
  ZemInteger itemCount;  // the input list's count, of the loop under way or the last one
  ZemList_ZemText inputList;
  ZemList_ZemText listBeingBuilt;
  // A rebuilding node keeps the newest list fired while a loop runs, with a
  // reference of its own, and the request that fire served, which the loop
  // made for it serves (zemSetCurrentRequest).
  bool rebuilds;
  bool hasKeptFire;
  ZemList_ZemText keptFire;
  uint64_t keptRequest;
};

ProcessContext *contextOf(void **instance) { return static_cast<ProcessContext *>(*instance); }

void *init(bool rebuilds) {
  auto *context = static_cast<ProcessContext *>(calloc(1, sizeof(ProcessContext)));
  context->rebuilds = rebuilds;
  ZemRegisterF(context, free, "zem.list.process", 35, "nodeInstanceInit", "context");
  return context;
}

void dropKeptFire(ProcessContext *context) {
  ZemList_ZemText kept = context->keptFire;
  context->keptFire = nullptr;
  context->hasKeptFire = false;
  ZemList_ZemText_release(kept);
}

// Abandons the loop under way, and a list kept for after it.
void dropLists(ProcessContext *context) {
  ZemList_ZemText_release(context->listBeingBuilt);
  context->listBeingBuilt = nullptr;
  ZemList_ZemText_release(context->inputList);
  context->inputList = nullptr;
  dropKeptFire(context);
}

// Starts a loop over `list`, which the node takes a reference to.
void startLoop(ProcessContext *context, ZemList_ZemText list, void (*processedList)(ZemList_ZemText),
               void (*processItem)(ZemText)) {
  context->itemCount = static_cast<ZemInteger>(ZemListGetCount_ZemText(list));
  if (context->itemCount < 1) {
    ZemList_ZemText empty = ZemListCreate_ZemText();
    ZemList_ZemText_retain(empty);
    processedList(empty);
    ZemList_ZemText_release(empty);
    return;
  }
  context->listBeingBuilt = ZemListCreate_ZemText();
  if (!context->listBeingBuilt) return;
  ZemList_ZemText_retain(context->listBeingBuilt);
  ZemList_ZemText_retain(list);
  context->inputList = list;
  context->nextIndex = 1;
  processItem(ZemListGetValue_ZemText(context->inputList, 1));
}

}  // namespace

namespace zem::node {
void *listProcessRebuildingInit() { return init(true); }
}  // namespace zem::node

extern "C" {

void *zem_list_process_ZemText_ZemText__nodeInstanceInit(void) { return init(false); }

// Items go out as the input list holds them: the trigger function retains
// what it fires.
void zem_list_process_ZemText_ZemText__nodeInstanceEvent(ZemList_ZemText fire, bool fireEvent, ZemText processedItem,
                                                         bool processedItemEvent,
                                                         void (*processedList)(ZemList_ZemText),
                                                         void (*processItem)(ZemText), void **instance) {
  ProcessContext *context = contextOf(instance);
  if (fireEvent && !context->listBeingBuilt) {
    // An answer arriving with the fire belongs to no item of this loop.
    startLoop(context, fire, processedList, processItem);
    return;
  }
  if (fireEvent && context->rebuilds) {
    ZemList_ZemText_retain(fire);
    ZemList_ZemText older = context->keptFire;
    context->keptFire = fire;
    context->hasKeptFire = true;
    context->keptRequest = zemGetCurrentRequest();
    ZemList_ZemText_release(older);
  }
  if (processedItemEvent && context->listBeingBuilt && context->nextIndex <= context->itemCount) {
    ZemListAppendValue_ZemText(context->listBeingBuilt, processedItem);
    ++context->nextIndex;
    if (context->nextIndex <= context->itemCount) {
      processItem(ZemListGetValue_ZemText(context->inputList, static_cast<uint64_t>(context->nextIndex)));
      return;
    }
    processedList(context->listBeingBuilt);
    bool again = context->hasKeptFire;
    ZemList_ZemText kept = context->keptFire;
    context->keptFire = nullptr;  // held here until the new loop has taken its own reference
    dropLists(context);
    context->nextIndex = 0;
    if (again) {
      uint64_t before = zemSetCurrentRequest(context->keptRequest);
      startLoop(context, kept, processedList, processItem);
      zemSetCurrentRequest(before);
      ZemList_ZemText_release(kept);
    }
  }
  // Anything else (a plain node's fire while processing, a stray answer while
  // idle) is ignored.
}

// A start abandons a loop that never finished; the next fire starts afresh.
void zem_list_process_ZemText_ZemText__nodeInstanceTriggerStart(void **instance) { dropLists(contextOf(instance)); }

void zem_list_process_ZemText_ZemText__nodeInstanceFini(void **instance) { dropLists(contextOf(instance)); }

}  // extern "C"

ZEM_MODULE_DETAILS(zem_list_process_ZemText_ZemText,
                   R"({"title":"Process List","keywords":["loop","iterate","repeat","for","each","item","map"],)"
                   R"("version":"1.0.1","genericTypes":{"ZemGenericType1":{"defaultType":"ZemText"},)"
                   R"("ZemGenericType2":{"defaultType":"ZemText"}}})")
