// List node classes called directly: every class's descriptor and exported
// names, then the makers, reads, cuts and edits case by case. Each output is
// a list the class made; the cases check that inputs stay as they were and
// that lists of texts hold their own references.

#include "node/list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/node/node_test.h"
#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"

namespace {

using zem::test::items;
using zem::test::listOf;
using zem::test::strings;
using Integers = std::vector<ZemInteger>;

TEST(ListClasses, DescriptorsFitAndNamesAreExported) {
  namespace node = zem::node;
  // Every maker has false as its second member; the other classes leave it at its default.
  const zem::test::ClassRecord classes[] = {
      {&node::kListMake0ZemInteger, false},
      {&node::kListMake0ZemReal, false},
      {&node::kListMake0ZemText, false},
      {&node::kListMake1ZemColor, false},
      {&node::kListMake1ZemInteger, false},
      {&node::kListMake2ZemBoolean, false},
      {&node::kListMake2ZemInteger, false},
      {&node::kListMake2ZemReal, false},
      {&node::kListMake3ZemInteger, false},
      {&node::kListMake3ZemReal, false},
      {&node::kListMake3ZemText, false},
      {&node::kListMake7ZemLayer, false},
      {&node::kListMake8ZemText, false},
      {&node::kListMake0ZemWindowProperty, false},
      {&node::kListGetZemInteger},
      {&node::kListGetZemReal},
      {&node::kListGetZemText},
      {&node::kListGetMultipleZemInteger},
      {&node::kListGetMultipleZemReal},
      {&node::kListGetMultipleZemText},
      {&node::kListCountZemInteger},
      {&node::kListCountZemReal},
      {&node::kListCountZemText},
      {&node::kListCutZemInteger},
      {&node::kListCutZemReal},
      {&node::kListChangeZemInteger},
      {&node::kListInsertZemInteger},
      {&node::kListAppendZemInteger},
      {&node::kListSpreadZemInteger},
      {&node::kListAddZemLayer},
  };
  for (const zem::test::ClassRecord &record : classes) zem::test::expectClass(record);
  // The makers' item ports are "1" … "N", then "list".
  ASSERT_EQ(node::kListMake8ZemText.ports.size(), 9u);
  // Indexes count from 0 and port names from 1: ports[7] is the eighth and last item, and the list
  // follows at ports[8]. The size is asserted first so that these reads stay in range.
  EXPECT_EQ(node::kListMake8ZemText.ports[7].name, "8");
  EXPECT_EQ(node::kListMake8ZemText.ports[8].name, "list");
  EXPECT_TRUE(node::kListMake8ZemText.isMaker);
}

TEST(ListMake, MakesANewListOfItsItemsInPortOrder) {
  // A list fresh from a class has not been retained yet. One release frees it, just as it frees a
  // list retained once, which is why most lists here are released without a retain before it.
  zem::test::HeapCheck heap;
  // A maker compares its items with the list its output already holds, so the output has to start
  // as null and be set back to null after a release. Otherwise the next event would read a freed
  // list.
  ZemList_ZemInteger integers = nullptr;
  zem_list_make_0_ZemInteger__nodeEvent(&integers);
  EXPECT_EQ(items(integers), Integers{});
  ZemList_ZemInteger_release(integers);
  integers = nullptr;  // an output holds a live list or null
  zem_list_make_2_ZemInteger__nodeEvent(0, 0, &integers);  // unset items: type defaults
  EXPECT_EQ(items(integers), Integers({0, 0}));
  ZemList_ZemInteger_release(integers);
  integers = nullptr;
  zem_list_make_3_ZemInteger__nodeEvent(3, 1, 2, &integers);
  EXPECT_EQ(items(integers), Integers({3, 1, 2}));
  ZemList_ZemInteger_release(integers);

  ZemList_ZemBoolean booleans = nullptr;
  zem_list_make_2_ZemBoolean__nodeEvent(1, 0, &booleans);
  EXPECT_EQ(zem::test::items<ZemBoolean>(booleans), std::vector<ZemBoolean>({1, 0}));
  ZemList_ZemBoolean_release(booleans);
  ZemList_ZemColor colors = nullptr;
  zem_list_make_1_ZemColor__nodeEvent(ZemColor{1, 0.5f, 0, 0.25f}, &colors);
  ASSERT_EQ(ZemListGetCount_ZemColor(colors), 1u);
  // List positions count from 1, so this is the first item.
  EXPECT_TRUE(ZemColor_areEqual(ZemListGetValue_ZemColor(colors, 1), ZemColor{1, 0.5f, 0, 0.25f}));
  ZemList_ZemColor_release(colors);
  ZemList_ZemReal reals = nullptr;
  zem_list_make_3_ZemReal__nodeEvent(0.5, 0, -2, &reals);
  EXPECT_EQ(zem::test::items<ZemReal>(reals), std::vector<ZemReal>({0.5, 0, -2}));
  ZemList_ZemReal_release(reals);

  // The texts of the audio file name, two of them from cables and unset;
  // the list holds its own reference to each text.
  ZemText parts[8] = {ZemText_make("soundfiles"), ZemText_make("3"), ZemText_make("/L"), nullptr,
                      ZemText_make("P"),          nullptr,           ZemText_make("V"),  ZemText_make(".wav")};
  // The test holds each text for the length of the call, as a port would, and lets go before the
  // list is read. If the list had merely borrowed the pointers, the comparison below would read
  // freed texts. The null parts go through retain and release like the others.
  for (ZemText part : parts) ZemText_retain(part);
  ZemList_ZemText texts = nullptr;
  zem_list_make_8_ZemText__nodeEvent(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], parts[7],
                                     &texts);
  for (ZemText part : parts) ZemText_release(part);
  // An unset text keeps its place in the list as a null item, which strings() shows as "(null)";
  // it is not skipped.
  EXPECT_EQ(strings(texts), std::vector<std::string>({"soundfiles", "3", "/L", "(null)", "P", "(null)", "V", ".wav"}));
  ZemList_ZemText_release(texts);
  EXPECT_EQ(heap.leaked(), 0);
}

// As the engine calls a maker: its output holds the list of the last event,
// retained by the output. The same items again keep that list; other items
// give a new one and leave the old one as it was for whoever still holds it.
TEST(ListMake, KeepsTheListItsOutputHoldsWhileTheItemsAreThose) {
  zem::test::HeapCheck heap;
  ZemList_ZemInteger out = nullptr;
  zem_list_make_2_ZemInteger__nodeEvent(1, 2, &out);
  ZemList_ZemInteger first = out;
  // The test plays the part of the output and retains what the maker left there. This reference
  // also keeps the old list readable after the output has moved on to another one.
  ZemList_ZemInteger_retain(first);
  zem_list_make_2_ZemInteger__nodeEvent(1, 2, &out);
  EXPECT_EQ(out, first);
  // The same two items in the other order count as other items, so the comparison goes position by
  // position.
  zem_list_make_2_ZemInteger__nodeEvent(2, 1, &out);
  ASSERT_NE(out, first);
  ZemList_ZemInteger_retain(out);
  EXPECT_EQ(items(out), Integers({2, 1}));
  EXPECT_EQ(items(first), Integers({1, 2})) << "the old list is never changed";
  ZemList_ZemInteger_release(first);
  ZemList_ZemInteger three = out;
  // The held list is {2, 1} and the new items are 2, 1, 0. The first two agree, so the length
  // alone tells the lists apart.
  zem_list_make_3_ZemInteger__nodeEvent(2, 1, 0, &out);
  EXPECT_NE(out, three) << "a list of other length";
  ZemList_ZemInteger_retain(out);
  // The old list is let go after the event and not before it, because the maker still reads it for
  // the comparison.
  ZemList_ZemInteger_release(three);
  ZemList_ZemInteger_release(out);

  // Texts: the kept list still holds its own reference to each text.
  ZemText hello = ZemText_make("hello"), world = ZemText_make("world");
  // Held across both events so that the second one is given the very same texts as the first.
  ZemText_retain(hello);
  ZemText_retain(world);
  ZemList_ZemText texts = nullptr;
  zem_list_make_3_ZemText__nodeEvent(hello, nullptr, world, &texts);
  ZemList_ZemText_retain(texts);
  ZemList_ZemText kept = texts;
  zem_list_make_3_ZemText__nodeEvent(hello, nullptr, world, &texts);
  EXPECT_EQ(texts, kept);
  // The test's references go before the texts are read, so from here on the kept list alone keeps
  // them alive.
  ZemText_release(hello);
  ZemText_release(world);
  EXPECT_EQ(strings(texts), std::vector<std::string>({"hello", "(null)", "world"}));
  ZemList_ZemText_release(texts);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(ListGet, ReadsTheClampedPositionOrTheTypesDefault) {
  ZemList_ZemInteger list = listOf<ZemInteger>({10, 20, 30});
  // Positions are clamped to 1 to 3: -5 and 0 read the first item, 6 reads the last.
  const std::pair<ZemInteger, ZemInteger> cases[] = {{-5, 10}, {0, 10}, {1, 10}, {2, 20}, {3, 30}, {6, 30}};
  for (const auto &[which, expected] : cases) {
    // -1 is neither an item nor the default, so an output the class failed to write would show.
    ZemInteger item = -1;
    zem_list_get_ZemInteger__nodeEvent(list, which, &item);
    EXPECT_EQ(item, expected) << "which " << which;
  }
  ZemList_ZemInteger_release(list);

  ZemList_ZemInteger noIntegers = listOf<ZemInteger>({});
  // A list without items and a null list read alike. The cast gives both elements one type,
  // without which the braced list could not be deduced.
  for (ZemList_ZemInteger empty : {noIntegers, static_cast<ZemList_ZemInteger>(nullptr)}) {
    ZemInteger integer = -1;
    zem_list_get_ZemInteger__nodeEvent(empty, 1, &integer);
    EXPECT_EQ(integer, 0);
  }
  ZemList_ZemInteger_release(noIntegers);
  ZemReal real = -1;
  zem_list_get_ZemReal__nodeEvent(nullptr, 2, &real);
  EXPECT_EQ(real, 0.0);
  // Starts as something other than null, so that the null expected below must have been written by
  // the class.
  ZemText text = "unset";
  zem_list_get_ZemText__nodeEvent(nullptr, 1, &text);
  EXPECT_EQ(text, nullptr);

  // A text comes out as the list holds it, with no reference of the class's.
  ZemText b = ZemText_make("b");
  ZemList_ZemText texts = listOf<ZemText>({ZemText_make("a"), b});
  // Held by the test, because b is read through this list and compared after the call.
  ZemList_ZemText_retain(texts);
  // Position 9 is clamped to 2, so the result is b. The pointers are compared, not the characters:
  // the list's own text comes out and no copy of it.
  zem_list_get_ZemText__nodeEvent(texts, 9, &text);
  EXPECT_EQ(text, b);
  // ZemRetain returns the new count, so this check also takes a reference, which the next line
  // gives back. Had the class retained the text, the count would be 3.
  EXPECT_EQ(ZemRetain(b), 2);  // the list's and this one
  ZemRelease(b);
  ZemList_ZemText_release(texts);
}

TEST(ListGetMultiple, ReadsEachPositionInTurnAndWritesNothingWithoutPositions) {
  zem::test::HeapCheck heap;
  ZemList_ZemInteger list = listOf<ZemInteger>({10, 20, 30});
  ZemList_ZemInteger_retain(list);
  struct Case {
    std::optional<Integers> positions;  // none: a null list
    Integers items;
  };
  // Positions may repeat and come in any order, and each is clamped as for a single read: 0 and -2
  // read position 1, and 7 reads position 3. The result is as long as the positions list.
  const Case cases[] = {
      {Integers({3, 1, 3}), {30, 10, 30}},
      {Integers({0, -2}), {10, 10}},
      {Integers({7}), {30}},
      {Integers{}, {}},
  };
  for (const Case &c : cases) {
    ZemList_ZemInteger positions = listOf<ZemInteger>(*c.positions), out = nullptr;
    zem_list_get_multiple_ZemInteger__nodeEvent(list, positions, &out);
    EXPECT_EQ(items(out), c.items);
    // No positions give an empty list, not null. That differs from a null positions list, which is
    // tried after the loop.
    EXPECT_NE(out, nullptr);
    ZemList_ZemInteger_release(out);
    ZemList_ZemInteger_release(positions);
  }
  // The output starts as an alias of the input, without a reference of its own, so both an
  // overwrite and a release by the class would show in the checks that follow.
  ZemList_ZemInteger earlier = list;
  zem_list_get_multiple_ZemInteger__nodeEvent(list, nullptr, &earlier);
  EXPECT_EQ(earlier, list) << "a null positions list leaves the output's value in place";
  EXPECT_EQ(items(list), Integers({10, 20, 30}));
  ZemList_ZemInteger_release(list);

  // From a null list every position reads the default; lists of texts hold
  // their own references to what they read.
  ZemList_ZemInteger twice = listOf<ZemInteger>({1, 2}), zeros = nullptr;
  // The length comes from the positions and the values from the missing list: two positions give
  // two zeros.
  zem_list_get_multiple_ZemInteger__nodeEvent(nullptr, twice, &zeros);
  EXPECT_EQ(items(zeros), Integers({0, 0}));
  ZemList_ZemInteger_release(zeros);
  ZemList_ZemText texts = listOf<ZemText>({ZemText_make("a"), ZemText_make("b")}), picked = nullptr;
  zem_list_get_multiple_ZemText__nodeEvent(texts, twice, &picked);
  // The source goes before the picked list is read, so the picked texts live by the new list's
  // references.
  ZemList_ZemText_release(texts);
  EXPECT_EQ(strings(picked), std::vector<std::string>({"a", "b"}));
  ZemList_ZemText_release(picked);
  ZemList_ZemReal reals = listOf<ZemReal>({0.5, 1.5}), pickedReals = nullptr;
  zem_list_get_multiple_ZemReal__nodeEvent(reals, twice, &pickedReals);
  EXPECT_EQ(zem::test::items<ZemReal>(pickedReals), std::vector<ZemReal>({0.5, 1.5}));
  ZemList_ZemReal_release(reals);
  ZemList_ZemReal_release(pickedReals);
  ZemList_ZemInteger_release(twice);
  EXPECT_EQ(heap.leaked(), 0);
}

// The one variable is used throughout, and each expected count differs from the one before it (-1,
// 0, 3, 1), so a call that wrote nothing would be noticed.
TEST(ListCount, CountsItemsAndNullAsEmpty) {
  ZemInteger count = -1;
  zem_list_count_ZemInteger__nodeEvent(nullptr, &count);
  EXPECT_EQ(count, 0);
  ZemList_ZemReal reals = listOf<ZemReal>({1, 2, 3});
  zem_list_count_ZemReal__nodeEvent(reals, &count);
  EXPECT_EQ(count, 3);
  ZemList_ZemReal_release(reals);
  // An empty text is still an item.
  ZemList_ZemText texts = listOf<ZemText>({ZemText_make("")});
  zem_list_count_ZemText__nodeEvent(texts, &count);
  EXPECT_EQ(count, 1);
  ZemList_ZemText_release(texts);
}

TEST(ListCut, KeepsThePositionsInBothRangesOrGivesNull) {
  ZemList_ZemInteger list = listOf<ZemInteger>({1, 2, 3, 4, 5});
  struct Case {
    ZemInteger start, count;
    std::optional<Integers> part;  // none: null
  };
  // The cut covers start to start + count - 1, and what falls outside 1 to 5 is dropped, not
  // moved: {4, 10} covers 4 to 13 and keeps 4 and 5, while {-3, 5} covers -3 to 1 and keeps 1.
  // When nothing is left the result is null and not an empty list. The last case would overflow if
  // start and count were simply added.
  const Case cases[] = {
      {4, 10, Integers({4, 5})},   {0, 2, Integers({1})},
      {2, 3, Integers({2, 3, 4})}, {-3, 5, Integers({1})},
      {2, 0, std::nullopt},        {3, -1, std::nullopt},
      {6, 1, std::nullopt},        {INT64_MAX, INT64_MAX, std::nullopt},
  };
  for (const Case &c : cases) {
    ZemList_ZemInteger part = nullptr;
    zem_list_cut_ZemInteger__nodeEvent(list, c.start, c.count, &part);
    if (c.part) {
      EXPECT_EQ(items(part), *c.part) << c.start << ", " << c.count;
    } else {
      EXPECT_EQ(part, nullptr) << c.start << ", " << c.count;
    }
    // Also reached with a null part, in the cases that give null.
    ZemList_ZemInteger_release(part);
  }
  ZemList_ZemInteger_release(list);
  ZemList_ZemReal reals = listOf<ZemReal>({0.5, 1.5}), part = nullptr;
  zem_list_cut_ZemReal__nodeEvent(reals, 2, 1, &part);
  EXPECT_EQ(zem::test::items<ZemReal>(part), std::vector<ZemReal>({1.5}));
  ZemList_ZemReal_release(part);
  zem_list_cut_ZemReal__nodeEvent(nullptr, 1, 1, &part);
  EXPECT_EQ(part, nullptr);
  ZemList_ZemReal_release(reals);
}

// The edits work on a copy: the input list is the same afterwards.
TEST(ListEdit, ChangeAndInsertEditACopy) {
  zem::test::HeapCheck heap;
  ZemList_ZemInteger three = listOf<ZemInteger>({1, 2, 3}), empty = listOf<ZemInteger>({});
  // The same inputs serve every call below, so the test holds them until their contents have been
  // checked at the end.
  ZemList_ZemInteger_retain(three);
  ZemList_ZemInteger_retain(empty);
  struct Change {
    ZemList_ZemInteger list;
    ZemInteger position;
    bool grow;
    std::optional<Integers> modified;  // none: null
  };
  // Without grow the position is clamped to the items there are: 0 and -4 change the first, 7 the
  // last, and an empty list stays empty. With grow a position past the end lengthens the list,
  // filling the gap with zeros: position 7 on three items adds zeros at 4 to 6 and puts the 9 at
  // 7. Positions below 1 still mean 1. A null list gives null even with grow.
  const Change changes[] = {
      {three, 2, false, Integers({1, 9, 3})},
      {three, 0, false, Integers({9, 2, 3})},
      {three, -4, false, Integers({9, 2, 3})},
      {three, 7, false, Integers({1, 2, 9})},
      {three, 7, true, Integers({1, 2, 3, 0, 0, 0, 9})},
      {empty, 2, false, Integers{}},
      {empty, 3, true, Integers({0, 0, 9})},
      {empty, -1, true, Integers({9})},
      {nullptr, 1, true, std::nullopt},
  };
  for (const Change &c : changes) {
    ZemList_ZemInteger modified = nullptr;
    zem_list_change_ZemInteger__nodeEvent(c.list, c.position, 9, c.grow, &modified);
    if (c.modified) {
      EXPECT_EQ(items(modified), *c.modified) << c.position << (c.grow ? " growing" : "");
      // A new list is due even where the items are the same as before, as for the empty list that
      // doesn't grow.
      EXPECT_NE(modified, c.list);
    } else {
      EXPECT_EQ(modified, nullptr);
    }
    ZemList_ZemInteger_release(modified);
  }
  // The position is where the new item ends up, clamped to 1 to count + 1. With three items, 4
  // already means after the last, and 99 is treated the same.
  const std::pair<ZemInteger, Integers> inserts[] = {
      {0, {9, 1, 2, 3}}, {1, {9, 1, 2, 3}}, {-2, {9, 1, 2, 3}},
      {2, {1, 9, 2, 3}}, {4, {1, 2, 3, 9}}, {99, {1, 2, 3, 9}},
  };
  for (const auto &[position, expected] : inserts) {
    ZemList_ZemInteger modified = nullptr;
    zem_list_insert_ZemInteger__nodeEvent(three, position, 9, &modified);
    EXPECT_EQ(items(modified), expected) << position;
    ZemList_ZemInteger_release(modified);
  }
  // Starts as the input list, so the null result must have been written. No reference goes with
  // the alias, so the class must not release what it finds in the output; the check of three below
  // relies on that.
  ZemList_ZemInteger modified = three;
  zem_list_insert_ZemInteger__nodeEvent(nullptr, 1, 9, &modified);
  EXPECT_EQ(modified, nullptr);
  EXPECT_EQ(items(three), Integers({1, 2, 3}));
  EXPECT_EQ(items(empty), Integers{});
  ZemList_ZemInteger_release(three);
  ZemList_ZemInteger_release(empty);
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(ListAppend, JoinsTwoListsIntoANewOne) {
  ZemList_ZemInteger a = listOf<ZemInteger>({1, 2}), b = listOf<ZemInteger>({3});
  struct Case {
    ZemList_ZemInteger list1, list2;
    Integers combined;
  };
  // A null list counts as empty here, so two nulls give an empty list and not null, unlike change
  // and insert. The case {a, a} shows that one list may be given twice.
  const Case cases[] = {
      {a, b, {1, 2, 3}}, {b, a, {3, 1, 2}}, {a, a, {1, 2, 1, 2}}, {nullptr, b, {3}}, {nullptr, nullptr, {}}};
  for (const Case &c : cases) {
    ZemList_ZemInteger combined = nullptr;
    zem_list_append_ZemInteger__nodeEvent(c.list1, c.list2, &combined);
    EXPECT_EQ(items(combined), c.combined);
    EXPECT_NE(combined, nullptr);
    ZemList_ZemInteger_release(combined);
  }
  ZemList_ZemInteger_release(a);
  ZemList_ZemInteger_release(b);
}

TEST(ListSpread, RepeatsEachItemInPlace) {
  ZemList_ZemInteger list = listOf<ZemInteger>({1, 2});
  // Copies stay next to their original: two copies of {1, 2} are 1, 1, 2, 2 and not 1, 2, 1, 2. A
  // count of 0 or below gives an empty list, not null.
  const std::pair<ZemInteger, Integers> cases[] = {{2, {1, 1, 2, 2}}, {1, {1, 2}}, {0, {}}, {-1, {}}};
  for (const auto &[copies, expected] : cases) {
    ZemList_ZemInteger output = nullptr;
    zem_list_spread_ZemInteger__nodeEvent(list, copies, &output);
    EXPECT_EQ(items(output), expected) << copies;
    EXPECT_NE(output, nullptr);
    ZemList_ZemInteger_release(output);
  }
  ZemList_ZemInteger output = nullptr;
  // A null list spreads to an empty list too; null is kept for the refused sizes below.
  zem_list_spread_ZemInteger__nodeEvent(nullptr, 3, &output);
  EXPECT_EQ(items(output), Integers{});
  ZemList_ZemInteger_release(output);

  ZemList_ZemInteger_release(list);

  // More items than a list can count (3 × INT64_MAX) or hold (3 × 2^60):
  // refused with an error, and nothing is allocated or written past the end.
  zem::test::LogCapture log;
  ZemList_ZemInteger three = listOf<ZemInteger>({1, 2, 3});
  // The two sizes fail in different ways. 3 × INT64_MAX doesn't fit the item count itself. 3 ×
  // 2^60 does, being below 2^63, but at 8 bytes an item it comes to 1.5 × 2^64 bytes, more than a
  // 64-bit size can express. A check of the count alone would let the second through.
  for (ZemInteger copies : {INT64_MAX, ZemInteger{1} << 60}) {
    // Set to the input again for each size, so that the null has to come from this very call.
    output = three;
    zem_list_spread_ZemInteger__nodeEvent(three, copies, &output);
    EXPECT_EQ(output, nullptr) << copies;
  }
  // One error for each refused size.
  EXPECT_EQ(log.errors().size(), 2u);
  ZemList_ZemInteger_release(three);
}

// Layers are records holding heap values: the lists hold their own
// references, so the layers given can go as soon as the list is made.
TEST(ListLayers, MakeSevenAndAddAtEitherEnd) {
  zem::test::HeapCheck heap;
  std::vector<ZemLayer> layers;
  for (const char *name : {"1", "2", "3", "4", "5", "6", "7"}) layers.push_back(zem::test::layerNamed(name));
  // By reference, so the layers in the vector are the ones retained and later released. The
  // release comes right after the list is made, and the names are read after that.
  for (ZemLayer &layer : layers) ZemLayer_retain(layer);
  ZemList_ZemLayer seven = nullptr;
  zem_list_make_7_ZemLayer__nodeEvent(layers[0], layers[1], layers[2], layers[3], layers[4], layers[5], layers[6],
                                      &seven);
  for (ZemLayer &layer : layers) ZemLayer_release(layer);
  // Held because every add below reads this list and its items are counted once more at the end.
  ZemList_ZemLayer_retain(seven);
  EXPECT_EQ(zem::test::layerNames(seven), std::vector<std::string>({"1", "2", "3", "4", "5", "6", "7"}));

  ZemLayer item = zem::test::layerNamed("new");
  ZemLayer_retain(item);
  // The position chooses the end to add at. The value 7, which is forced in by a cast, is treated
  // as the end.
  const std::pair<ZemListPosition, std::vector<std::string>> cases[] = {
      {ZemListPosition_End, {"1", "2", "3", "4", "5", "6", "7", "new"}},
      {ZemListPosition_Beginning, {"new", "1", "2", "3", "4", "5", "6", "7"}},
      {static_cast<ZemListPosition>(7), {"1", "2", "3", "4", "5", "6", "7", "new"}},
  };
  for (const auto &[position, names] : cases) {
    ZemList_ZemLayer modified = nullptr;
    zem_list_add_ZemLayer__nodeEvent(seven, position, item, &modified);
    EXPECT_EQ(zem::test::layerNames(modified), names) << position;
    // Frees the copy with its references; seven and item must outlive it, since the next case uses
    // both again.
    ZemList_ZemLayer_release(modified);
  }
  // The output again starts as an unretained alias, so the null must be written without releasing
  // seven, whose count is checked afterwards.
  ZemList_ZemLayer modified = seven;
  zem_list_add_ZemLayer__nodeEvent(nullptr, ZemListPosition_End, item, &modified);
  EXPECT_EQ(modified, nullptr) << "adding to a null list gives null";
  EXPECT_EQ(ZemListGetCount_ZemLayer(seven), 7u);
  ZemLayer_release(item);
  ZemList_ZemLayer_release(seven);
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
