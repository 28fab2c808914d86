// Data node classes: hold and share.

#include <gtest/gtest.h>

#include "node/data.h"
#include "tests/node/node_test.h"
#include "tests/support/heap_check.h"

namespace {

using zem::test::Instance;

TEST(DataHold, OutputsInitialValueUntilNewValueHasAnEvent) {
  zem::test::HeapCheck heap;
  {
    Instance hold(zem_data_hold_ZemInteger__nodeInstanceInit(), zem_data_hold_ZemInteger__nodeInstanceFini);
    struct Step {
      ZemInteger initialValue;
      bool initialValueEvent;
      ZemInteger newValue;
      bool newValueEvent;
      ZemInteger held;
    };
    const Step steps[] = {
        {1, false, 9, false, 1},  // refresh only: the initial value
        {2, true, 9, false, 2},   // a new initial value while waiting
        {2, false, 5, true, 5},   // the first newValue event: holding from now on
        {3, true, 6, false, 6},   // the current newValue, whatever initialValue does
    };
    for (const Step &step : steps) {
      ZemInteger held = -1;
      zem_data_hold_ZemInteger__nodeInstanceEvent(hold.slot(), step.initialValue, step.initialValueEvent,
                                                  step.newValue, step.newValueEvent, &held);
      EXPECT_EQ(held, step.held);
    }
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(DataShare, PassesTheValueOrTheVeryListHandle) {
  ZemInteger same = 0;
  zem_data_share_ZemInteger__nodeEvent(-12, &same);
  EXPECT_EQ(same, -12);
  ZemList_ZemInteger list = ZemListCreate_ZemInteger(), sameList = nullptr;
  zem_data_share_list_ZemInteger__nodeEvent(list, &sameList);
  EXPECT_EQ(sameList, list);
  ZemList_ZemInteger_release(list);
}

}  // namespace
