// List-making node classes.

#include <gtest/gtest.h>

#include "node/list.h"
#include "tests/node/node_test.h"
#include "tests/support/heap_check.h"

namespace {

using zem::test::items;

// Each maker writes a new list that nobody holds yet: the caller's release
// of it frees it.
TEST(ListMake, MakesANewListOfItsItemsInPortOrder) {
  zem::test::HeapCheck heap;
  ZemList_ZemInteger list = nullptr;
  zem_list_make_0_ZemInteger__nodeEvent(&list);
  EXPECT_EQ(items(list), std::vector<ZemInteger>{});
  ZemList_ZemInteger_release(list);
  zem_list_make_2_ZemInteger__nodeEvent(0, 0, &list);  // unset items: type defaults
  EXPECT_EQ(items(list), std::vector<ZemInteger>({0, 0}));
  ZemList_ZemInteger_release(list);
  zem_list_make_3_ZemInteger__nodeEvent(3, 1, 2, &list);
  EXPECT_EQ(items(list), std::vector<ZemInteger>({3, 1, 2}));
  ZemList_ZemInteger_release(list);
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
