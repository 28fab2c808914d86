#include "node/data.h"

#include <stdlib.h>

#include "framework/heap.h"
#include "type/contract.h"

extern "C" {

// The instance data is one flag: whether newValue has ever had an event.
void *zem_data_hold_ZemInteger__nodeInstanceInit(void) {
  auto *hasNewValueReceivedEvent = static_cast<bool *>(calloc(1, sizeof(bool)));
  ZemRegisterF(hasNewValueReceivedEvent, free, "zem.data.hold", 26, "nodeInstanceInit", "hasNewValueReceivedEvent");
  return hasNewValueReceivedEvent;
}

void zem_data_hold_ZemInteger__nodeInstanceEvent(void **instance, ZemInteger initialValue, bool initialValueEvent,
                                                 ZemInteger newValue, bool newValueEvent, ZemInteger *heldValue) {
  bool *hasNewValueReceivedEvent = static_cast<bool *>(*instance);
  if (newValueEvent) *hasNewValueReceivedEvent = true;
  *heldValue = *hasNewValueReceivedEvent ? newValue : initialValue;
}

void zem_data_hold_ZemInteger__nodeInstanceFini(void **instance) {}

void zem_data_share_ZemInteger__nodeEvent(ZemInteger value, ZemInteger *sameValue) { *sameValue = value; }

void zem_data_share_list_ZemInteger__nodeEvent(ZemList_ZemInteger value, ZemList_ZemInteger *sameValue) {
  *sameValue = value;
}

}  // extern "C"

ZEM_MODULE_DETAILS(zem_data_hold_ZemInteger,
                   R"({"title":"Hold Value","keywords":["store","save","keep","variable"],"version":"2.0.0",)"
                   R"("genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})")
ZEM_MODULE_DETAILS(zem_data_share_ZemInteger,
                   R"({"title":"Share Value","keywords":["pass","same","identity","hub"],"version":"1.0.0",)"
                   R"("genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})")
ZEM_MODULE_DETAILS(zem_data_share_list_ZemInteger,
                   R"({"title":"Share List","keywords":["pass","same","identity","hub"],"version":"1.0.0",)"
                   R"("genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})")
