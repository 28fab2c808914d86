// Exchanging, shuffling, reversing, subsets, sorting and comparing lists, each
// over a plain, a reference-counted and a record element type.

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "tests/support/heap_check.h"
#include "tests/support/log_capture.h"
#include "tests/type/list_fixture.h"
#include "tests/type/list_kinds.h"
#include "type/list/list_template.h"

// ZemTag holds a text, hence REFERENCES, and has ZemTag_isLessThan, hence SORTABLE.
ZEM_LIST_MEMBER(ZemTag, REFERENCES, SORTABLE)

// The random source behind ZemInteger_random, replaced in this test program so
// that shuffles are repeatable and their draws can be counted. Scripted draws
// come first; after them a fixed sequence.
namespace {
// Both are globals because the replaced function takes no argument; what one test leaves here
// would reach the next, so SetUp clears them.
std::deque<uint32_t> gScriptedDraws;
int gDraws = 0;
}  // namespace

// C linkage gives this the library function's own symbol, so calls linked into this program land
// here instead.
extern "C" uint32_t arc4random(void) noexcept {
  // Counted before the draw is chosen, so scripted draws count too and the fixed sequence starts
  // from 1, not from a product of 0.
  ++gDraws;
  // The product wraps modulo 2^32: after a reset with no script, the first draw is 2654435761 and
  // the second 1013904226.
  if (gScriptedDraws.empty()) return static_cast<uint32_t>(gDraws) * 2654435761u;
  uint32_t draw = gScriptedDraws.front();
  gScriptedDraws.pop_front();
  return draw;
}

namespace {

// The list operations of every kind, overloaded on the list type.
using namespace zem::test;
using zem::test::Held;
using Labels = std::vector<int>;

template <typename Kind>
class ListReorderTest : public zem::test::ListFixture {
 protected:
  void SetUp() override {
    gScriptedDraws.clear();
    gDraws = 0;
  }

  // Reordering keeps each element's one reference, held by the list.
  static void expectOnlyTheListHolds(const Held<Kind> &list) {
    // Elements without a heap value are left out of references(), so for integers this checks
    // nothing. Texts and tags get a fresh text for each element, so the list must be its sole
    // holder.
    for (int references : list.references()) EXPECT_EQ(references, 1);
  }
};
TYPED_TEST_SUITE(ListReorderTest, zem::test::ListKinds, zem::test::KindNames);

// Positions count from 1; 0 acts as 1 and anything past the end as the last. With {1, 2, 3},
// positions 2 and 9 swap the second and third elements, while positions 4 and 3 both mean the
// third, so nothing moves.
TYPED_TEST(ListReorderTest, ExchangeClampsBothPositions) {
  struct Case {
    Labels before;
    uint64_t first, second;
    Labels after;
  } cases[] = {
      {{1, 2, 3}, 1, 3, {3, 2, 1}},          {{1, 2, 3}, 3, 1, {3, 2, 1}},
      {{1, 2, 3}, 0, 2, {2, 1, 3}},          {{1, 2, 3}, 2, 9, {1, 3, 2}},
      {{1, 2, 3}, 2, 2, {1, 2, 3}},          {{1, 2, 3}, 0, 1, {1, 2, 3}},
      {{1, 2, 3}, 4, 3, {1, 2, 3}},          {{1, 2, 3}, UINT64_MAX, 1, {3, 2, 1}},
      {{1}, 1, 2, {1}},                      {{}, 1, 2, {}},
  };
  for (const auto &c : cases) {
    auto list = Held<TypeParam>::of(c.before);
    exchange(list.get(), c.first, c.second);
    EXPECT_EQ(list.labels(), c.after) << c.first << " and " << c.second;
    this->expectOnlyTheListHolds(list);
  }
  exchange(Held<TypeParam>::null().get(), 1, 2);
}

TYPED_TEST(ListReorderTest, ReverseTurnsTheWholeListAround) {
  struct Case {
    Labels before, after;
  } cases[] = {
      {{}, {}}, {{1}, {1}}, {{1, 2}, {2, 1}}, {{1, 2, 3}, {3, 2, 1}}, {{1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}},
  };
  for (const auto &c : cases) {
    auto list = Held<TypeParam>::of(c.before);
    reverse(list.get());
    EXPECT_EQ(list.labels(), c.after);
    this->expectOnlyTheListHolds(list);
  }
  reverse(Held<TypeParam>::null().get());
}

// Step i, counted from 0, swaps element i with the one offsets[i] places further on, and chaos
// times the length, rounded up, gives the number of steps. For 0.5 on five elements that is 3
// steps: {2, 1, 3, 4, 5}, {2, 3, 1, 4, 5}, {2, 3, 4, 1, 5}. Chaos above 1 acts as 1; zero,
// negative and NaN do nothing.
TYPED_TEST(ListReorderTest, ShuffleStepsThroughTheChaosShareOfTheList) {
  struct Case {
    double chaos;
    Labels before;
    std::vector<uint32_t> offsets;  // the draw of each step, from the step's own index
    Labels after;
    // The last index has only itself to swap with, so a full shuffle of five takes 4 draws and a
    // list of one takes none.
    int draws;
  } cases[] = {
      // Every index once, the last one without a draw.
      {1, {1, 2, 3, 4, 5}, {4, 0, 2, 1}, {5, 2, 1, 3, 4}, 4},
      {7, {1, 2, 3, 4, 5}, {4, 0, 2, 1}, {5, 2, 1, 3, 4}, 4},
      {0.5, {1, 2, 3, 4, 5}, {1, 1, 1}, {2, 3, 4, 1, 5}, 3},
      {0.2, {1, 2, 3, 4, 5}, {2}, {3, 2, 1, 4, 5}, 1},
      {0.21, {1, 2, 3, 4, 5}, {0, 3}, {1, 5, 3, 4, 2}, 2},
      {0, {1, 2, 3}, {}, {1, 2, 3}, 0},
      {-1, {1, 2, 3}, {}, {1, 2, 3}, 0},
      {NAN, {1, 2, 3}, {}, {1, 2, 3}, 0},
      {1, {1}, {}, {1}, 0},
      {1, {}, {}, {}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "chaos " << c.chaos << " on " << c.before.size());
    gScriptedDraws.clear();
    gDraws = 0;
    for (size_t step = 0; step < c.offsets.size(); ++step) {
      // At each step, size minus step positions remain, and the draw modulo that number is the
      // offset. At step 0 of five, offset 4 is scripted as 5 + 4 = 9, and 9 modulo 5 is 4 again.
      gScriptedDraws.push_back(static_cast<uint32_t>(c.before.size() - step) + c.offsets[step]);
    }
    auto list = Held<TypeParam>::of(c.before);
    shuffle(list.get(), c.chaos);
    EXPECT_EQ(list.labels(), c.after);
    EXPECT_EQ(gDraws, c.draws);
    this->expectOnlyTheListHolds(list);
  }
  gDraws = 0;
  shuffle(Held<TypeParam>::null().get(), 1);
  EXPECT_EQ(gDraws, 0);
}

TYPED_TEST(ListReorderTest, ShuffleKeepsEveryElement) {
  Labels labels;
  // Labels start at 1 because label 0 stands for a null text, which has no heap value to check.
  for (int i = 1; i <= 50; ++i) labels.push_back(i);
  auto list = Held<TypeParam>::of(labels);
  shuffle(list.get(), 1);
  Labels shuffled = *list.labels();
  // SetUp emptied the script and reset the count, so the fixed sequence yields the same order on
  // each run and this cannot fail by chance.
  EXPECT_NE(shuffled, labels);
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, labels);
  this->expectOnlyTheListHolds(list);
}

// The window runs from start to start + count - 1 and is cut to positions 1 to 5, not shifted.
// Start -1 with count 5 covers -1 to 3, which leaves {1, 2, 3}. A window with nothing inside gives
// a null list, and the row with INT64_MAX twice has an end that does not fit in 64 bits.
TYPED_TEST(ListReorderTest, SubsetIsTheWindowInsideTheList) {
  struct Case {
    int64_t start, count;
    std::optional<Labels> result;  // nullopt: a null list
  } cases[] = {
      {2, 3, Labels{2, 3, 4}},
      {4, 10, Labels{4, 5}},
      {1, 5, Labels{1, 2, 3, 4, 5}},
      {0, 2, Labels{1}},
      {-1, 5, Labels{1, 2, 3}},
      {5, 1, Labels{5}},
      {6, 1, std::nullopt},
      {3, 0, std::nullopt},
      {3, -2, std::nullopt},
      {-3, 3, std::nullopt},
      {1, INT64_MAX, Labels{1, 2, 3, 4, 5}},
      {INT64_MAX, INT64_MAX, std::nullopt},
      {INT64_MIN, INT64_MAX, std::nullopt},
      {INT64_MIN, -1, std::nullopt},
      {-2, INT64_MAX, Labels{1, 2, 3, 4, 5}},
  };
  auto source = Held<TypeParam>::of({1, 2, 3, 4, 5});
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "start " << c.start << ", count " << c.count);
    auto part = Held<TypeParam>::adopt(subset(source.get(), c.start, c.count));
    EXPECT_EQ(part.labels(), c.result);
    // Even the full window 1 to 5 must give a new list rather than the source.
    EXPECT_NE(part.get(), source.get());
    // The subset holds its own reference to each element it copied.
    for (int references : part.references()) EXPECT_EQ(references, 2);
  }
  EXPECT_EQ(source.labels(), (Labels{1, 2, 3, 4, 5}));
  this->expectOnlyTheListHolds(source);

  EXPECT_EQ(subset(Held<TypeParam>::null().get(), 1, 5), nullptr);
  EXPECT_EQ(subset(Held<TypeParam>::of({}).get(), 1, 5), nullptr);
}

TYPED_TEST(ListReorderTest, SubsetOutlivesItsSource) {
  unsigned long before = ZemHeap_liveCount();
  Held<TypeParam> part;
  {
    auto source = Held<TypeParam>::of({1, 2, 3});
    // Move assignment swaps, so the temporary leaves with the null list and part keeps the subset
    // when source goes out of scope.
    part = Held<TypeParam>::adopt(subset(source.get(), 2, 2));
  }
  EXPECT_EQ(part.labels(), (Labels{2, 3}));
  this->expectOnlyTheListHolds(part);
  // One for the list itself plus one for each heap value: 1 more for integers, 3 more for texts
  // and tags.
  EXPECT_EQ(ZemHeap_liveCount(), before + 1 + part.references().size());
}

// Labels stay below ten so that the texts sort like the numbers. Equal labels look alike here, so
// the order among equals is tested in ListOrderTest.
TYPED_TEST(ListReorderTest, SortOrdersByTheElementOrder) {
  struct Case {
    Labels before, after;
  } cases[] = {
      {{3, 1, 2}, {1, 2, 3}},
      {{}, {}},
      {{4}, {4}},
      {{2, 1}, {1, 2}},
      {{2, 2, 1, 2}, {1, 2, 2, 2}},
      {{9, 8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {{1, 2, 3}, {1, 2, 3}},
  };
  for (const auto &c : cases) {
    auto list = Held<TypeParam>::of(c.before);
    sort(list.get());
    EXPECT_EQ(list.labels(), c.after);
    this->expectOnlyTheListHolds(list);
  }
  sort(Held<TypeParam>::null().get());
}

// {9} is less than {1, 1} because the shorter list comes first whatever it holds. With equal
// counts the first differing element decides, so {2, 1} is not less than {1, 3} although 1 < 3 at
// the second place.
TYPED_TEST(ListReorderTest, ComparisonsDecideByNullThenCountThenElements) {
  using Side = std::optional<Labels>;  // nullopt: a null list
  struct Case {
    Side a, b;
    bool equal, less;
  } cases[] = {
      {std::nullopt, std::nullopt, true, false},
      {std::nullopt, Labels{}, false, true},
      {Labels{}, std::nullopt, false, false},
      {std::nullopt, Labels{1}, false, true},
      {Labels{1}, std::nullopt, false, false},
      {Labels{}, Labels{}, true, false},
      {Labels{9}, Labels{1, 1}, false, true},
      {Labels{1, 1}, Labels{9}, false, false},
      {Labels{1, 2}, Labels{1, 3}, false, true},
      {Labels{1, 3}, Labels{1, 2}, false, false},
      {Labels{2, 1}, Labels{1, 3}, false, false},
      {Labels{1, 2}, Labels{1, 2}, true, false},
  };
  auto make = [](const Side &side) { return side ? Held<TypeParam>::of(*side) : Held<TypeParam>::null(); };
  for (const auto &c : cases) {
    auto a = make(c.a), b = make(c.b);
    SCOPED_TRACE(::testing::PrintToString(c.a) + " against " + ::testing::PrintToString(c.b));
    EXPECT_EQ(areEqual(a.get(), b.get()), c.equal);
    EXPECT_EQ(isLessThan(a.get(), b.get()), c.less);
    this->expectOnlyTheListHolds(a);
  }
}

using zem::test::referencesOf;

class ListOrderTest : public ::testing::Test {
 protected:
  // Each test has to release the lists it creates before this runs, or the leak count is not 0.
  void TearDown() override { EXPECT_EQ(heap_.leaked(), 0); }
  zem::test::HeapCheck heap_;
};

// The first two rows place the tolerance around 1 between 0.000001 and 0.0001. NaN differs even
// from itself, while two infinities must be equal although their difference is NaN.
TEST_F(ListOrderTest, RealsCompareWithTheRealTolerance) {
  struct Case {
    std::vector<ZemReal> a, b;
    bool equal;
  } cases[] = {
      {{1, 2}, {1.000001, 2}, true},
      {{1, 2}, {1.0001, 2}, false},
      {{1, NAN}, {1, NAN}, false},
      {{INFINITY}, {INFINITY}, true},
      {{1}, {1, 1}, false},
  };
  for (const auto &c : cases) {
    ZemList_ZemReal a = ZemListCreate_ZemReal(), b = ZemListCreate_ZemReal();
    for (ZemReal v : c.a) ZemListAppendValue_ZemReal(a, v);
    for (ZemReal v : c.b) ZemListAppendValue_ZemReal(b, v);
    EXPECT_EQ(ZemList_ZemReal_areEqual(a, b), c.equal) << ::testing::PrintToString(c.a);
    // Equal lists are not less than each other; within the tolerance the
    // element order still decides.
    if (c.equal) {
      EXPECT_FALSE(ZemList_ZemReal_isLessThan(a, a));
    }
    ZemList_ZemReal_release(a);
    ZemList_ZemReal_release(b);
  }
}

TEST_F(ListOrderTest, SortingKeepsEqualElementsInOrderAndSurvivesNaN) {
  // Records of one weight keep their order.
  ZemList_ZemTag tags = ZemListCreate_ZemTag();
  ZemList_ZemTag_retain(tags);
  const char *names[] = {"d", "a", "c", "b", "e"};
  double weights[] = {2, 1, 2, 1, 0};
  for (int i = 0; i < 5; ++i) ZemListAppendValue_ZemTag(tags, ZemTag{ZemText_make(names[i]), weights[i]});
  ZemListSort_ZemTag(tags);
  std::string order;
  for (uint64_t i = 1; i <= 5; ++i) order += ZemListGetValue_ZemTag(tags, i).name;
  // By weight: e (0), then a and b (1), then d and c (2). d was appended before c, so a sort that
  // broke ties by name would give "eabcd".
  EXPECT_EQ(order, "eabdc");
  ZemList_ZemTag_release(tags);

  // NaN is neither less nor greater than anything: the sort still ends
  // with every element in the list.
  ZemList_ZemReal reals = ZemListCreate_ZemReal();
  ZemList_ZemReal_retain(reals);
  // Every third value from i = 0 is NaN, 67 of the 200; the others fall from 99 to -99, so the
  // sort has to move them past the NaNs.
  for (int i = 0; i < 200; ++i) ZemListAppendValue_ZemReal(reals, i % 3 == 0 ? NAN : 100.0 - i);
  ZemListSort_ZemReal(reals);
  ASSERT_EQ(ZemListGetCount_ZemReal(reals), 200u);
  int nans = 0;
  for (uint64_t i = 1; i <= 200; ++i) nans += isnan(ZemListGetValue_ZemReal(reals, i));
  EXPECT_EQ(nans, 67);
  ZemList_ZemReal_release(reals);
}

TEST_F(ListOrderTest, TextListsCompareAsTexts) {
  ZemList_ZemText a = ZemListCreate_ZemText(), b = ZemListCreate_ZemText();
  // The first text has its last letter as one code point, the second as e with a combining accent:
  // different bytes, yet equal as texts.
  ZemListAppendValue_ZemText(a, ZemText_make("caf\u00e9"));
  ZemListAppendValue_ZemText(b, ZemText_make("cafe\u0301"));
  EXPECT_TRUE(ZemList_ZemText_areEqual(a, b));
  ZemListAppendValue_ZemText(a, nullptr);
  ZemListAppendValue_ZemText(b, ZemText_make(""));
  EXPECT_FALSE(ZemList_ZemText_areEqual(a, b));
  EXPECT_TRUE(ZemList_ZemText_isLessThan(a, b));  // a null text sorts first
  EXPECT_FALSE(ZemList_ZemText_isLessThan(b, a));
  ZemList_ZemText_release(a);
  ZemList_ZemText_release(b);
}

}  // namespace
