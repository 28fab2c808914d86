// The list-building and list-processing classes called directly, step by
// step as the composition's events would drive them, with trigger functions
// that record what they are fired with. (The same loops run by the engine
// are in node_engine_test.cc.)

#include "node/list_build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/list_process.h"
#include "runtime/node_context.h"
#include "tests/node/node_test.h"
#include "tests/support/heap_check.h"

namespace {

using zem::test::Instance;
using zem::test::items;
using zem::test::strings;

TEST(ListBuildClasses, DescriptorsFitAndNamesAreExported) {
  const zem::test::ClassRecord classes[] = {
      {&zem::node::kListBuildZemInteger},
      {&zem::node::kListBuildZemReal},
      {&zem::node::kListBuildZemLayer},
      {&zem::node::kListProcessZemTextZemText},
      {&zem::node::kListBuildRebuildingZemReal},
      {&zem::node::kListBuildRebuildingZemLayer},
      {&zem::node::kListBuildRestartingZemLayer},
      {&zem::node::kListProcessRebuildingZemTextZemText},
  };
  for (const zem::test::ClassRecord &record : classes) zem::test::expectClass(record);
}

// What the nodes fire, as their trigger functions would receive it. Fired
// lists are retained as a trigger function retains them; fired texts are
// copied.
std::vector<ZemInteger> asked;
std::vector<std::string> handedOut;
std::vector<ZemList_ZemInteger> built;
std::vector<ZemList_ZemReal> builtReals;
std::vector<ZemList_ZemText> processed;
ZemList_ZemLayer layersBuilt = nullptr;

void buildItem(ZemInteger index) { asked.push_back(index); }
void builtList(ZemList_ZemInteger list) {
  ZemList_ZemInteger_retain(list);
  built.push_back(list);
}
void builtRealList(ZemList_ZemReal list) {
  ZemList_ZemReal_retain(list);
  builtReals.push_back(list);
}
void processItem(ZemText text) { handedOut.push_back(text ? text : "(null)"); }
void processedList(ZemList_ZemText list) {
  ZemList_ZemText_retain(list);
  processed.push_back(list);
}

class Loops : public ::testing::Test {
 protected:
  void SetUp() override { TearDown(); }
  void TearDown() override {
    for (ZemList_ZemInteger list : built) ZemList_ZemInteger_release(list);
    for (ZemList_ZemReal list : builtReals) ZemList_ZemReal_release(list);
    for (ZemList_ZemText list : processed) ZemList_ZemText_release(list);
    asked.clear();
    handedOut.clear();
    built.clear();
    builtReals.clear();
    processed.clear();
  }

  static void fire(Instance &node, ZemInteger count) {
    zem_list_build_ZemInteger__nodeInstanceEvent(count, true, 0, false, builtList, buildItem, node.slot());
  }
  static void answer(Instance &node, ZemInteger item) {
    zem_list_build_ZemInteger__nodeInstanceEvent(0, false, item, true, builtList, buildItem, node.slot());
  }
  static void fire(Instance &node, ZemList_ZemText list) {
    zem_list_process_ZemText_ZemText__nodeInstanceEvent(list, true, nullptr, false, processedList, processItem,
                                                        node.slot());
  }
  static void answer(Instance &node, const char *text) {
    ZemText item = ZemText_make(text);
    ZemText_retain(item);  // lent by its port, as the engine lends it
    zem_list_process_ZemText_ZemText__nodeInstanceEvent(nullptr, false, item, true, processedList, processItem,
                                                        node.slot());
    ZemText_release(item);
  }
  // Fires the counts, then a trigger start: a loop of one item after it
  // takes its own answer, `item`, whatever the fires before left pending.
  static void startsAfreshAfterTriggerStart(Instance &node, std::initializer_list<ZemInteger> counts, ZemInteger item) {
    for (ZemInteger count : counts) fire(node, count);
    zem_list_build_ZemInteger__nodeInstanceTriggerStart(node.slot());
    const size_t before = built.size();
    fire(node, 1);
    answer(node, item);
    ASSERT_EQ(built.size(), before + 1);
    EXPECT_EQ(items(built.back()), std::vector<ZemInteger>({item}));
  }
  static Instance build() {
    return {zem_list_build_ZemInteger__nodeInstanceInit(), zem_list_build_ZemInteger__nodeInstanceFini};
  }
  static Instance process() {
    return {zem_list_process_ZemText_ZemText__nodeInstanceInit(), zem_list_process_ZemText_ZemText__nodeInstanceFini};
  }
  // The variants that rebuild for a fire that came while a loop ran.
  static Instance rebuildingBuild() {
    return {zem::node::listBuildRebuildingInit<ZemInteger>(), zem_list_build_ZemInteger__nodeInstanceFini};
  }
  static Instance restartingBuild() {
    return {zem::node::listBuildRestartingInit<ZemInteger>(), zem_list_build_ZemInteger__nodeInstanceFini};
  }
  static Instance rebuildingProcess() {
    return {zem::node::listProcessRebuildingInit(), zem_list_process_ZemText_ZemText__nodeInstanceFini};
  }
  static ZemList_ZemText texts(std::initializer_list<const char *> items) {
    std::vector<ZemText> made;
    for (const char *item : items) made.push_back(ZemText_make(item));
    return zem::test::listOf<ZemText>(made);
  }
};

TEST_F(Loops, BuildAsksForEachItemAndFiresTheList) {
  zem::test::HeapCheck heap;
  {
    Instance node = build();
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
    EXPECT_EQ(items(built[2]), std::vector<ZemInteger>{});
    EXPECT_EQ(asked.size(), 3u);

    // An answer that comes with the fire answers nothing asked yet.
    zem_list_build_ZemInteger__nodeInstanceEvent(2, true, 77, true, builtList, buildItem, node.slot());
    answer(node, 1);
    answer(node, 2);
    ASSERT_EQ(built.size(), 4u);
    EXPECT_EQ(items(built[3]), std::vector<ZemInteger>({1, 2}));

    Instance reals(zem_list_build_ZemReal__nodeInstanceInit(), zem_list_build_ZemReal__nodeInstanceFini);
    for (ZemReal item : {0.0, 0.25, -1.5}) {
      zem_list_build_ZemReal__nodeInstanceEvent(2, item == 0, item, item != 0, builtRealList, buildItem, reals.slot());
    }
    ASSERT_EQ(builtReals.size(), 1u);
    EXPECT_EQ(zem::test::items<ZemReal>(builtReals[0]), std::vector<ZemReal>({0.25, -1.5}));
    TearDown();
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// The list holds its own reference to each layer: the answers' ports may let
// go of them at once.
TEST_F(Loops, BuildOfLayersHoldsEachLayer) {
  zem::test::HeapCheck heap;
  {
    Instance node(zem_list_build_ZemLayer__nodeInstanceInit(), zem_list_build_ZemLayer__nodeInstanceFini);
    ZemList_ZemLayer layers = nullptr;
    auto fired = [](ZemList_ZemLayer list) {
      ZemList_ZemLayer_retain(list);
      layersBuilt = list;
    };
    zem_list_build_ZemLayer__nodeInstanceEvent(2, true, ZemLayer_makeEmpty(), false, fired, buildItem, node.slot());
    for (const char *name : {"a", "b"}) {
      ZemLayer answer = zem::test::layerNamed(name);
      ZemLayer_retain(answer);
      zem_list_build_ZemLayer__nodeInstanceEvent(0, false, answer, true, fired, buildItem, node.slot());
      ZemLayer_release(answer);
    }
    layers = layersBuilt;
    EXPECT_EQ(zem::test::layerNames(layers), std::vector<std::string>({"a", "b"}));
    ZemList_ZemLayer_release(layers);
    // A loop under way at fini.
    zem_list_build_ZemLayer__nodeInstanceEvent(2, true, ZemLayer_makeEmpty(), false, fired, buildItem, node.slot());
    zem_list_build_ZemLayer__nodeInstanceEvent(0, false, zem::test::layerNamed("c"), true, fired, buildItem,
                                               node.slot());
    TearDown();
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(Loops, TriggerStartAbandonsAHalfBuiltList) {
  zem::test::HeapCheck heap;
  {
    Instance node = build();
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

TEST_F(Loops, ProcessHandsOutEachItemAndGathersTheAnswers) {
  zem::test::HeapCheck heap;
  {
    Instance node = process();
    ZemList_ZemText two = zem::test::listOf<ZemText>({ZemText_make("a"), ZemText_make("b")});
    ZemList_ZemText_retain(two);
    fire(node, two);
    ZemList_ZemText_release(two);  // the node keeps the list it works through
    EXPECT_EQ(handedOut, std::vector<std::string>({"a"}));
    fire(node, nullptr);  // ignored while processing
    answer(node, "A");
    EXPECT_EQ(handedOut, std::vector<std::string>({"a", "b"}));
    EXPECT_TRUE(processed.empty());
    answer(node, "B");
    ASSERT_EQ(processed.size(), 1u);
    EXPECT_EQ(strings(processed[0]), std::vector<std::string>({"A", "B"}));
    answer(node, "C");  // a stray answer while idle

    ZemList_ZemText empty = zem::test::listOf<ZemText>({});
    ZemList_ZemText_retain(empty);
    fire(node, empty);
    fire(node, nullptr);
    ZemList_ZemText_release(empty);
    ASSERT_EQ(processed.size(), 3u);
    EXPECT_EQ(strings(processed[1]), std::vector<std::string>{});
    EXPECT_EQ(strings(processed[2]), std::vector<std::string>{});
    EXPECT_EQ(handedOut.size(), 2u);
    TearDown();
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST_F(Loops, ProcessTriggerStartDropsBothListsAndStartsAfresh) {
  zem::test::HeapCheck heap;
  {
    Instance node = process();
    ZemList_ZemText xy = zem::test::listOf<ZemText>({ZemText_make("x"), ZemText_make("y")});
    ZemList_ZemText_retain(xy);
    fire(node, xy);
    answer(node, "X");
    zem_list_process_ZemText_ZemText__nodeInstanceTriggerStart(node.slot());
    answer(node, "late");
    EXPECT_TRUE(processed.empty());
    fire(node, xy);
    answer(node, "1");
    answer(node, "2");
    ASSERT_EQ(processed.size(), 1u);
    EXPECT_EQ(strings(processed[0]), std::vector<std::string>({"1", "2"}));
    EXPECT_EQ(handedOut, std::vector<std::string>({"x", "y", "x", "y"}));
    fire(node, xy);  // fini drops the lists of a loop under way
    ZemList_ZemText_release(xy);
    TearDown();
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// A rebuilding loop keeps the newest count fired while it runs and starts a
// loop for it as soon as it has fired its list; a kept count below 1 gives
// an empty list at once; trigger start drops a kept count.
TEST_F(Loops, RebuildingBuildRunsOnceMoreForTheNewestFire) {
  zem::test::HeapCheck heap;
  {
    Instance node = rebuildingBuild();
    fire(node, 3);
    answer(node, 10);
    fire(node, 5);
    fire(node, 2);  // the newest wins
    answer(node, 20);
    answer(node, 30);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(items(built[0]), std::vector<ZemInteger>({10, 20, 30}));
    EXPECT_EQ(asked, std::vector<ZemInteger>({1, 2, 3, 1}));
    answer(node, 1);
    answer(node, 2);
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(items(built[1]), std::vector<ZemInteger>({1, 2}));
    answer(node, 3);  // idle again: nothing was kept
    EXPECT_EQ(built.size(), 2u);

    fire(node, 1);
    fire(node, ZemInteger{0});
    answer(node, 7);
    ASSERT_EQ(built.size(), 4u);
    EXPECT_EQ(items(built[2]), std::vector<ZemInteger>({7}));
    EXPECT_EQ(items(built[3]), std::vector<ZemInteger>{});

    startsAfreshAfterTriggerStart(node, {2, 4}, 5);
    ASSERT_EQ(built.size(), 5u);
    EXPECT_EQ(asked, std::vector<ZemInteger>({1, 2, 3, 1, 2, 1, 1, 1}));
    TearDown();
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// A restarting loop gives up the loop under way for a newer fire and asks
// for item 1 at once; the answers still due to given-up loops come first and
// are let go. After three restarts in a row a fire waits for the running
// loop, as on a rebuilding node; trigger start forgets the answers due.
TEST_F(Loops, RestartingBuildGivesUpTheLoopUnderWayForANewerFire) {
  zem::test::HeapCheck heap;
  {
    Instance node = restartingBuild();
    auto answerAll = [&](std::initializer_list<ZemInteger> answers) {
      for (ZemInteger a : answers) answer(node, a);
    };
    fire(node, 3);
    answer(node, 10);
    fire(node, 2);
    EXPECT_EQ(asked, std::vector<ZemInteger>({1, 2, 1}));
    answer(node, 99);  // the given-up loop's item 2
    EXPECT_TRUE(built.empty());
    answerAll({1, 2});
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(items(built[0]), std::vector<ZemInteger>({1, 2}));
    EXPECT_EQ(asked, std::vector<ZemInteger>({1, 2, 1, 2}));

    // Two loops given up before either answer came.
    fire(node, 2);
    fire(node, 3);
    fire(node, 1);
    answerAll({50, 51, 7});
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(items(built[1]), std::vector<ZemInteger>({7}));

    // Given up for a count below 1: the empty list at once, the answer due still let go.
    fire(node, 2);
    fire(node, ZemInteger{0});
    ASSERT_EQ(built.size(), 3u);
    EXPECT_EQ(items(built[2]), std::vector<ZemInteger>{});
    answer(node, 60);
    fire(node, 1);
    answer(node, 8);
    ASSERT_EQ(built.size(), 4u);
    EXPECT_EQ(items(built[3]), std::vector<ZemInteger>({8}));

    // The fourth fire in a row waits for the loop, which it then follows.
    for (ZemInteger count : {1, 1, 1, 1, 2}) fire(node, count);
    answerAll({70, 71, 72, 4});
    ASSERT_EQ(built.size(), 5u);
    EXPECT_EQ(items(built[4]), std::vector<ZemInteger>({4}));
    answerAll({5, 6});
    ASSERT_EQ(built.size(), 6u);
    EXPECT_EQ(items(built[5]), std::vector<ZemInteger>({5, 6}));
    answer(node, 77);  // idle: nothing was kept
    EXPECT_EQ(built.size(), 6u);

    startsAfreshAfterTriggerStart(node, {1, 1}, 9);
    ASSERT_EQ(built.size(), 7u);
    fire(node, 2);
    fire(node, 3);  // fini drops the list of the loop under way
    TearDown();
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// A rebuilding process keeps the newest list fired while it runs (with a
// reference of its own, so the sender may let go) and works through it
// next; trigger start and fini let go of a kept list.
TEST_F(Loops, RebuildingProcessWorksThroughTheNewestListNext) {
  zem::test::HeapCheck heap;
  {
    Instance node = rebuildingProcess();
    ZemList_ZemText first = texts({"a", "b"}), second = texts({"c"}), third = texts({"d", "e"});
    for (ZemList_ZemText list : {first, second, third}) ZemList_ZemText_retain(list);
    fire(node, first);
    fire(node, second);
    fire(node, third);  // the newest wins
    for (ZemList_ZemText list : {first, second, third}) ZemList_ZemText_release(list);
    answer(node, "A");
    answer(node, "B");
    answer(node, "D");
    answer(node, "E");
    ASSERT_EQ(processed.size(), 2u);
    EXPECT_EQ(strings(processed[0]), std::vector<std::string>({"A", "B"}));
    EXPECT_EQ(strings(processed[1]), std::vector<std::string>({"D", "E"}));
    EXPECT_EQ(handedOut, std::vector<std::string>({"a", "b", "d", "e"}));

    // A kept null list gives an empty list right after the running one.
    ZemList_ZemText one = texts({"x"});
    ZemList_ZemText_retain(one);
    fire(node, one);
    fire(node, nullptr);
    answer(node, "X");
    ASSERT_EQ(processed.size(), 4u);
    EXPECT_EQ(strings(processed[3]), std::vector<std::string>{});

    fire(node, one);
    fire(node, one);
    zem_list_process_ZemText_ZemText__nodeInstanceTriggerStart(node.slot());
    answer(node, "late");
    EXPECT_EQ(processed.size(), 4u);
    fire(node, one);
    fire(node, one);  // kept at fini
    ZemList_ZemText_release(one);
    TearDown();
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// What a loop fires serves the request its fire served: a rebuild made for
// a fire that came during a loop serves that fire's request (the events the
// engine makes of these fires carry it), while the running loop's items and
// list keep serving theirs. Each entry: what was fired, and the request
// current then.
std::vector<std::pair<std::string, uint64_t>> served;

TEST_F(Loops, ARebuildServesTheRequestOfTheFireItWasMadeFor) {
  served.clear();  // a repeated run starts with nothing served
  zem::test::HeapCheck heap;
  {
    auto asking = [](ZemInteger index) { served.emplace_back("item " + std::to_string(index), zemGetCurrentRequest()); };
    auto listing = [](ZemList_ZemInteger) { served.emplace_back("list", zemGetCurrentRequest()); };
    auto build = [&](Instance &node, ZemInteger fire, bool fireEvent, bool answerEvent, uint64_t request) {
      uint64_t before = zemSetCurrentRequest(request);
      zem_list_build_ZemInteger__nodeInstanceEvent(fire, fireEvent, 1, answerEvent, listing, asking, node.slot());
      zemSetCurrentRequest(before);
    };
    Instance node = rebuildingBuild();
    build(node, 2, true, false, 7);   // request 7 starts a loop
    build(node, 1, true, false, 8);   // request 8 comes during it: kept
    build(node, 0, false, true, 7);   // the items go on for 7
    build(node, 0, false, true, 7);   // 7's list, then 8's loop
    build(node, 0, false, true, 8);
    EXPECT_EQ(served, (std::vector<std::pair<std::string, uint64_t>>{
                          {"item 1", 7}, {"item 2", 7}, {"list", 7}, {"item 1", 8}, {"list", 8}}));
    EXPECT_EQ(zemGetCurrentRequest(), 0u) << "the request before the fire is current again";

    served.clear();
    auto handing = [](ZemText) { served.emplace_back("item", zemGetCurrentRequest()); };
    auto gathering = [](ZemList_ZemText) { served.emplace_back("list", zemGetCurrentRequest()); };
    auto process = [&](Instance &loop, ZemList_ZemText fire, bool answerEvent, uint64_t request) {
      ZemText answer = ZemText_make("x");
      ZemText_retain(answer);
      uint64_t before = zemSetCurrentRequest(request);
      zem_list_process_ZemText_ZemText__nodeInstanceEvent(fire, fire != nullptr, answer, answerEvent, gathering,
                                                          handing, loop.slot());
      zemSetCurrentRequest(before);
      ZemText_release(answer);
    };
    Instance loop = rebuildingProcess();
    ZemList_ZemText one = texts({"a"});
    ZemList_ZemText_retain(one);
    process(loop, one, false, 3);
    process(loop, one, false, 4);
    process(loop, nullptr, true, 3);
    process(loop, nullptr, true, 4);
    ZemList_ZemText_release(one);
    EXPECT_EQ(served, (std::vector<std::pair<std::string, uint64_t>>{
                          {"item", 3}, {"list", 3}, {"item", 4}, {"list", 4}}));
    TearDown();
  }
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
