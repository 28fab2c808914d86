// The list-building node class: its loop, driven step by step as the
// composition's events would drive it.

#include <gtest/gtest.h>

#include <vector>

#include "node/list_build.h"
#include "tests/node/node_test.h"
#include "tests/support/heap_check.h"

namespace {

using zem::test::Instance;
using zem::test::items;

// What the node fires, as its trigger functions would receive it. Fired
// lists are retained as a trigger function retains them.
std::vector<ZemInteger> asked;
std::vector<ZemList_ZemInteger> built;

void buildItem(ZemInteger index) { asked.push_back(index); }
void builtList(ZemList_ZemInteger list) {
  ZemList_ZemInteger_retain(list);
  built.push_back(list);
}

class ListBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    asked.clear();
    built.clear();
  }
  void TearDown() override {
    for (ZemList_ZemInteger list : built) ZemList_ZemInteger_release(list);
    built.clear();
  }

  void fire(Instance &node, ZemInteger count) {
    zem_list_build_ZemInteger__nodeInstanceEvent(count, true, 0, false, builtList, buildItem, node.slot());
  }
  void answer(Instance &node, ZemInteger item) {
    zem_list_build_ZemInteger__nodeInstanceEvent(0, false, item, true, builtList, buildItem, node.slot());
  }
};

TEST_F(ListBuild, AsksForEachItemAndFiresTheList) {
  zem::test::HeapCheck heap;
  {
    Instance node(zem_list_build_ZemInteger__nodeInstanceInit(), zem_list_build_ZemInteger__nodeInstanceFini);
    fire(node, 3);
    EXPECT_EQ(asked, std::vector<ZemInteger>({1}));
    fire(node, 5);  // ignored while building
    answer(node, 10);
    answer(node, 20);
    EXPECT_EQ(asked, std::vector<ZemInteger>({1, 2, 3}));
    EXPECT_TRUE(built.empty());
    answer(node, 30);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(items(built[0]), std::vector<ZemInteger>({10, 20, 30}));
    answer(node, 40);  // a stray answer while idle
    EXPECT_EQ(built.size(), 1u);
    EXPECT_EQ(asked.size(), 3u);

    for (ZemInteger count : {0, -2}) fire(node, count);  // an empty list at once, nothing asked
    ASSERT_EQ(built.size(), 3u);
    EXPECT_EQ(items(built[1]), std::vector<ZemInteger>{});
    EXPECT_EQ(asked.size(), 3u);
    TearDown();
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(ListBuild, TriggerStartAbandonsAHalfBuiltList) {
  zem::test::HeapCheck heap;
  {
    Instance node(zem_list_build_ZemInteger__nodeInstanceInit(), zem_list_build_ZemInteger__nodeInstanceFini);
    fire(node, 2);
    answer(node, 7);
    zem_list_build_ZemInteger__nodeInstanceTriggerStart(node.slot());
    answer(node, 8);  // the abandoned loop's answer is ignored
    EXPECT_TRUE(built.empty());
    fire(node, 1);
    answer(node, 9);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(items(built[0]), std::vector<ZemInteger>({9}));
    EXPECT_EQ(asked, std::vector<ZemInteger>({1, 2, 1}));
    fire(node, 4);  // fini drops the list of a loop under way
    TearDown();
  }
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
