#include "node/list.h"

#include <initializer_list>

#include "type/contract.h"

namespace {

// A new list of the items, written to the output without a reference of its
// own: the caller retains what it finds in the cell.
void makeList(std::initializer_list<ZemInteger> items, ZemList_ZemInteger *list) {
  *list = ZemListCreate_ZemInteger();
  for (ZemInteger item : items) ZemListAppendValue_ZemInteger(*list, item);
}

}  // namespace

extern "C" {

void zem_list_make_0_ZemInteger__nodeEvent(ZemList_ZemInteger *list) { makeList({}, list); }

void zem_list_make_2_ZemInteger__nodeEvent(ZemInteger item1, ZemInteger item2, ZemList_ZemInteger *list) {
  makeList({item1, item2}, list);
}

void zem_list_make_3_ZemInteger__nodeEvent(ZemInteger item1, ZemInteger item2, ZemInteger item3,
                                           ZemList_ZemInteger *list) {
  makeList({item1, item2, item3}, list);
}

}  // extern "C"

ZEM_MODULE_DETAILS(zem_list_make_0_ZemInteger, "{}")
ZEM_MODULE_DETAILS(zem_list_make_2_ZemInteger, "{}")
ZEM_MODULE_DETAILS(zem_list_make_3_ZemInteger, "{}")
