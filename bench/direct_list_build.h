#pragma once
// The baseline of a list-build loop: the same list built in a plain loop,
// with the share call the loop's item node makes for each item. Benchmarks
// that hold a build loop to "building the list" share this, so their
// figures are of one baseline.

#include "descriptor/data_types.h"
#include "node/data.h"

// Returned retained: the caller releases it.
inline ZemList_ZemInteger buildListDirectly(ZemInteger items) {
  ZemList_ZemInteger list = ZemListCreate_ZemInteger();
  ZemList_ZemInteger_retain(list);
  for (ZemInteger i = 1; i <= items; ++i) {
    ZemInteger same = 0;
    zem_data_share_ZemInteger__nodeEvent(i, &same);
    ZemListAppendValue_ZemInteger(list, same);
  }
  return list;
}
