/*
 * Stamps out the C entry points of the hold, share and summarize nodes by running the header's
 * type lists through macros. Each hold event ends in one template, which picks between two inputs
 * by a flag that the init allocates and the instance slot carries from event to event. Shares and
 * the summary keep no state: they work from their argument alone. A second pass over the same
 * lists gives each class its details string, so a type added to a list gets both its functions and
 * its details.
 */
#include "node/data.h"

#include <stdlib.h>

#include <charconv>

#include "framework/heap.h"
#include "type/contract.h"

namespace {

// The instance data of every hold class is one flag: whether newValue has
// ever had an event. `file` is the generic class's name.
void *holdInit(const char *file, unsigned line) {
  // calloc clears the flag, so a new instance starts out on initialValue.
  auto *hasNewValueReceivedEvent = static_cast<bool *>(calloc(1, sizeof(bool)));
  // The block is registered together with free, which matches the calloc above; the hold classes'
  // fini does nothing with it.
  ZemRegisterF(hasNewValueReceivedEvent, free, file, line, "nodeInstanceInit", "hasNewValueReceivedEvent");
  return hasNewValueReceivedEvent;
}

// The output takes newValue's own handle or a copy of its record: the caller
// retains what it finds in the cell.
template <typename T>
void hold(void **instance, T initialValue, T newValue, bool newValueEvent, T *heldValue) {
  bool *hasNewValueReceivedEvent = static_cast<bool *>(*instance);
  // The flag is set before the output is chosen, so the event that first brings newValue already
  // puts it out. With initialValue 5 and newValue 8, a run without newValueEvent gives 5, the run
  // with it gives 8, and later runs without it still give newValue, since nothing clears the flag.
  if (newValueEvent) *hasNewValueReceivedEvent = true;
  *heldValue = *hasNewValueReceivedEvent ? newValue : initialValue;
}

// One string serves all the hold classes of single values, so an edit here shows in each of them.
// The adjacent literals join into one JSON object, which is why the first piece ends in a comma.
constexpr char kHoldDetails[] =
    R"({"title":"Hold Value","keywords":["store","save","keep","variable","remember"],"version":"2.0.0",)"
    R"("genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";
constexpr char kHoldListDetails[] =
    R"({"title":"Hold List","keywords":["store","save","keep","variable","remember"],"version":"1.0.0",)"
    R"("genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";
constexpr char kShareDetails[] =
    R"({"title":"Share Value","keywords":["pass","same","identity","hub","splitter"],"version":"1.0.0",)"
    R"("genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";
constexpr char kShareListDetails[] =
    R"({"title":"Share List","keywords":["pass","same","identity","hub","splitter"],"version":"1.0.0",)"
    R"("genericTypes":{"ZemGenericType1":{"defaultType":"ZemReal"}}})";

}  // namespace

// The templates above cannot have C linkage, so each type gets thin wrappers with plain names. The
// file and line arguments are fixed labels for the registration and do not follow this file's own
// lines. The unnamed bool is initialValue's event flag, which has no say in the choice.
#define ZEM_DATA_DEFINE_HOLD(prefix, T, file, line)                                                       \
  void *prefix##__nodeInstanceInit(void) { return holdInit(file, line); }                                 \
  void prefix##__nodeInstanceEvent(void **instance, T initialValue, bool, T newValue, bool newValueEvent, \
                                   T *heldValue) {                                                        \
    hold(instance, initialValue, newValue, newValueEvent, heldValue);                                     \
  }                                                                                                       \
  void prefix##__nodeInstanceFini(void **) {}
#define ZEM_DATA_DEFINE_SHARE(prefix, T) \
  void prefix##__nodeEvent(T value, T *sameValue) { *sameValue = value; }

#define ZEM_DATA_DEFINE_HOLD_OF(T) ZEM_DATA_DEFINE_HOLD(zem_data_hold_##T, T, "zem.data.hold", 26)
// For ZemText this pastes the prefix zem_data_hold_list_ZemText and the value type
// ZemList_ZemText; both must match what the header declares.
#define ZEM_DATA_DEFINE_HOLD_LIST_OF(T) \
  ZEM_DATA_DEFINE_HOLD(zem_data_hold_list_##T, ZemList_##T, "zem.data.hold.list", 27)
#define ZEM_DATA_DEFINE_SHARE_OF(T) ZEM_DATA_DEFINE_SHARE(zem_data_share_##T, T)
#define ZEM_DATA_DEFINE_SHARE_LIST_OF(T) ZEM_DATA_DEFINE_SHARE(zem_data_share_list_##T, ZemList_##T)

extern "C" {

ZEM_DATA_HOLD_TYPES(ZEM_DATA_DEFINE_HOLD_OF)
ZEM_DATA_HOLD_LIST_TYPES(ZEM_DATA_DEFINE_HOLD_LIST_OF)
ZEM_DATA_SHARE_TYPES(ZEM_DATA_DEFINE_SHARE_OF)
ZEM_DATA_SHARE_LIST_TYPES(ZEM_DATA_DEFINE_SHARE_LIST_OF)

// The decimal digits, through the HTML stripper as every summary text goes;
// digits hold no markup, so that is a copy, and the only allocation is the
// text written out.
void zem_data_summarize_ZemInteger__nodeEvent(ZemInteger value, ZemText *summary) {
  // to_chars writes no terminator, so the range it gets stops one short of the buffer and leaves
  // room for it. A 64-bit value takes at most 20 characters with its sign, well inside the 23 on
  // offer.
  char digits[24];
  *std::to_chars(digits, digits + sizeof digits - 1, value).ptr = '\0';
  *summary = ZemText_removeHtml(digits);
}

}  // extern "C"

#define ZEM_DATA_DETAILS_OF_HOLD(T) ZEM_MODULE_DETAILS(zem_data_hold_##T, kHoldDetails)
#define ZEM_DATA_DETAILS_OF_HOLD_LIST(T) ZEM_MODULE_DETAILS(zem_data_hold_list_##T, kHoldListDetails)
#define ZEM_DATA_DETAILS_OF_SHARE(T) ZEM_MODULE_DETAILS(zem_data_share_##T, kShareDetails)
#define ZEM_DATA_DETAILS_OF_SHARE_LIST(T) ZEM_MODULE_DETAILS(zem_data_share_list_##T, kShareListDetails)
ZEM_DATA_HOLD_TYPES(ZEM_DATA_DETAILS_OF_HOLD)
ZEM_DATA_HOLD_LIST_TYPES(ZEM_DATA_DETAILS_OF_HOLD_LIST)
ZEM_DATA_SHARE_TYPES(ZEM_DATA_DETAILS_OF_SHARE)
ZEM_DATA_SHARE_LIST_TYPES(ZEM_DATA_DETAILS_OF_SHARE_LIST)
ZEM_MODULE_DETAILS(zem_data_summarize_ZemInteger,
                   R"({"title":"Summarize Value","keywords":["convert","text","string","summary","describe"],)"
                   R"("version":"1.0.1","dependencies":["ZemTextHtml"],)"
                   R"("genericTypes":{"ZemGenericType1":{"defaultType":"ZemInteger"}}})")
