// Logic, math and select node classes, called directly: their outputs depend
// only on their inputs and, for the switch and the counter, their instance data.

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "node/logic.h"
#include "node/math.h"
#include "node/select.h"
#include "tests/node/held_lists.h"
#include "tests/node/node_test.h"
#include "tests/support/heap_check.h"

namespace {

using zem::test::Instance;
using zem::test::integers;
using zem::test::reals;

// The two ends of the integer range, where wrapping, saturation and comparison by subtraction
// would give themselves away.
constexpr ZemInteger kMin = std::numeric_limits<ZemInteger>::min();
constexpr ZemInteger kMax = std::numeric_limits<ZemInteger>::max();

TEST(LogicAreAllAnyTrue, CombineEveryItem) {
  struct Case {
    std::vector<ZemBoolean> values;
    bool isNull;
    ZemBoolean all, any;
  };
  // With no items, all is true and any is false, and a null list counts as an empty one. The {7,
  // 2} row also shows that the outputs are exactly 0 or 1, not one of the input words.
  const Case cases[] = {
      {{}, true, 1, 0},      {{}, false, 1, 0},    {{1, 1}, false, 1, 1},
      {{1, 0}, false, 0, 1}, {{0, 0}, false, 0, 0}, {{7, 2}, false, 1, 1},  // any non-zero word is true
  };
  for (const Case &c : cases) {
    auto held = zem::test::booleans(c.values);
    ZemList_ZemBoolean list = c.isNull ? nullptr : static_cast<ZemList_ZemBoolean>(held);
    // Outputs start at a value that no case expects, here 9, so a node that fails to write one is
    // caught. The other tests do the same with 7, 9 or -99.
    ZemBoolean all = 9, any = 9;
    zem_logic_areAllTrue__nodeEvent(list, &all);
    zem_logic_areAnyTrue__nodeEvent(list, &any);
    EXPECT_EQ(all, c.all) << testing::PrintToString(c.values) << (c.isNull ? " (null)" : "");
    EXPECT_EQ(any, c.any) << testing::PrintToString(c.values) << (c.isNull ? " (null)" : "");
  }
}

TEST(LogicSwitch, TogglesThenTurnsOnThenTurnsOff) {
  zem::test::HeapCheck heap;
  {
    // The inner block ends the instance's life before the leak count is read; otherwise its data
    // would still be held at that point.
    Instance node(zem_logic_switch__nodeInstanceInit(), zem_logic_switch__nodeInstanceFini);
    struct Step {
      bool toggle, turnOn, turnOff;
      ZemBoolean value;
    };
    // The state carries over from row to row, and the inputs apply in the order toggle, turnOn,
    // turnOff. From 1, toggle with turnOn goes 1, 0, 1; turning on first would end at 0. In the
    // last row, from 0, toggle with turnOff goes 0, 1, 0; turning off first would end at 1.
    const Step steps[] = {
        {false, false, false, 0},  // refresh only: the state at creation
        {true, false, false, 1},   {true, false, false, 0},  {false, true, false, 1},
        {false, true, false, 1},   {true, true, false, 1},   // toggle and turnOn together end on
        {false, true, true, 0},                              // turnOn and turnOff together end off
        {true, true, true, 0},     {true, false, true, 0},
    };
    for (const Step &step : steps) {
      ZemBoolean value = 9;
      zem_logic_switch__nodeInstanceEvent(node.slot(), step.toggle, step.turnOn, step.turnOff, &value);
      EXPECT_EQ(value, step.value) << step.toggle << step.turnOn << step.turnOff;
    }
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(MathAddSubtract, WrapAroundInTwosComplement) {
  struct Case {
    std::vector<ZemInteger> values;
    ZemInteger sum;
  };
  // Signed overflow is undefined in C++, so the node cannot rely on a plain signed addition to get
  // these results. In the last case kMax + kMax wraps to -2, and adding 2 gives 0.
  const Case cases[] = {{{}, 0}, {{4, -1, 7}, 10}, {{kMax, 1}, kMin}, {{kMin, -1}, kMax}, {{kMax, kMax, 2}, 0}};
  for (const Case &c : cases) {
    ZemInteger sum = 9;
    zem_math_add_ZemInteger__nodeEvent(integers(c.values), &sum);
    EXPECT_EQ(sum, c.sum) << testing::PrintToString(c.values);
  }
  ZemInteger sum = 9;
  zem_math_add_ZemInteger__nodeEvent(nullptr, &sum);
  EXPECT_EQ(sum, 0);
  ZemReal realSum = 9;
  // These reals and their sum are exact in binary, so an exact comparison is sound.
  zem_math_add_ZemReal__nodeEvent(reals({0.5, 0.25, -2}), &realSum);
  EXPECT_EQ(realSum, -1.25);
  zem_math_add_ZemReal__nodeEvent(nullptr, &realSum);
  EXPECT_EQ(realSum, 0);

  const ZemInteger subtractions[][3] = {{0, 1, -1}, {kMin, 1, kMax}, {kMax, -1, kMin}};
  for (const auto &[a, b, expected] : subtractions) {
    ZemInteger difference = 9;
    zem_math_subtract_ZemInteger__nodeEvent(a, b, &difference);
    EXPECT_EQ(difference, expected) << a << " - " << b;
  }
}

TEST(MathAreEqual, ComparesTheSpreadWithTheTolerance) {
  struct Case {
    std::vector<ZemInteger> values;
    ZemInteger tolerance;
    bool equal;
  };
  // The spread is the greatest item less the least, wherever they stand: {7, 3, 5} gives 4. It can
  // exceed the signed range: from -1 to kMax it is 2^63, one more than the largest tolerance, so
  // that pair is never equal, while kMin to -1 is exactly kMax and passes.
  const Case cases[] = {
      {{5}, 0, true},
      {{}, 0, true},
      {{5}, -1, true},  // fewer than two items: equal whatever the tolerance
      {{3, 7}, 4, true},
      {{3, 7}, 3, false},
      {{7, 3, 5}, 4, true},
      {{2, 2}, -1, false},  // a negative tolerance: never equal
      {{kMin, kMax}, 0, false},  // a spread of 2^64 - 1 does not wrap to -1
      {{kMin, kMax}, kMax, false},
      {{-1, kMax}, kMax, false},
      {{0, kMax}, kMax, true},
      {{kMin, -1}, kMax, true},
      {{kMin, kMin}, 0, true},
  };
  for (const Case &c : cases) {
    ZemBoolean equal = 9;
    zem_math_areEqual_ZemInteger__nodeEvent(integers(c.values), c.tolerance, &equal);
    EXPECT_EQ(equal, c.equal) << testing::PrintToString(c.values) << " within " << c.tolerance;
  }
  ZemBoolean equal = 9;
  // A null list behaves like an empty one: equal, even with a negative tolerance.
  zem_math_areEqual_ZemInteger__nodeEvent(nullptr, -5, &equal);
  EXPECT_EQ(equal, 1u);
}

TEST(MathCompareNumbers, EachComparisonAndEqualityForTheRest) {
  // By the table below, 0 to 5 mean equal, not equal, less, less or equal, greater, and greater or
  // equal. The values 9 and -1 name no comparison and fall back to equality.
  const int comparisons[] = {0, 1, 2, 3, 4, 5, 9, -1};
  // Expected results for a < b, a == b, a > b, per comparison.
  const bool expected[][3] = {
      {false, true, false}, {true, false, true},  {true, false, false}, {true, true, false},
      {false, false, true}, {false, true, true},  {false, true, false}, {false, true, false},
  };
  // One pair for each column of expected, in the same order. The last would go wrong if the node
  // compared by subtraction, since kMax - kMin wraps to -1 and would look like less.
  const ZemInteger pairs[][2] = {{-3, 4}, {4, 4}, {kMax, kMin}};
  for (size_t k = 0; k < std::size(comparisons); ++k) {
    for (size_t p = 0; p < 3; ++p) {
      ZemBoolean result = 9;
      zem_math_compareNumbers_ZemInteger__nodeEvent(pairs[p][0], static_cast<ZemNumberComparison>(comparisons[k]),
                                                    pairs[p][1], &result);
      EXPECT_EQ(result, expected[k][p]) << pairs[p][0] << " " << comparisons[k] << " " << pairs[p][1];
    }
  }
}

TEST(MathMax, GreatestItemAndItsFirstPosition) {
  struct Case {
    std::vector<ZemInteger> values;
    ZemInteger max, position;
  };
  // Positions count from 1, and 0 means there is no item. The all-negative list fails if the
  // search starts from a maximum of 0, and {kMin, kMin} fails if it starts from kMin and takes
  // only greater items, which would leave the position at 0.
  const Case cases[] = {{{2, 9, 9}, 9, 2}, {{}, 0, 0}, {{-4, -2, -3}, -2, 2}, {{kMin, kMin}, kMin, 1}};
  for (const Case &c : cases) {
    ZemInteger max = 7, position = 7;
    zem_math_max_ZemInteger__nodeEvent(integers(c.values), &max, &position);
    EXPECT_EQ(max, c.max) << testing::PrintToString(c.values);
    EXPECT_EQ(position, c.position) << testing::PrintToString(c.values);
  }
}

TEST(MathRound, HalvesAwayFromZeroNaNToZeroAndSaturatesPastTheRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    ZemReal real;
    ZemInteger rounded;
  };
  // Converting a double outside the integer range is undefined in C++, so NaN and the limits have
  // to be handled before the conversion. kMax has no exact double; it rounds up to 2^63, so a
  // check that only rejects values greater than kMax as a double would let 2^63 through. The
  // doubles just below 2^63 are 1024 apart.
  const Case cases[] = {
      {0, 0},
      {2.5, 3},
      {-2.5, -3},
      {2.4999999999999996, 2},
      {-0.4, 0},
      {nan, 0},
      {inf, kMax},
      {-inf, kMin},
      {1e19, kMax},
      {-1e19, kMin},
      {9223372036854775808.0, kMax},             // 2^63, just past the range
      {9223372036854774784.0, 9223372036854774784},  // the greatest double below 2^63
      {-9223372036854775808.0, kMin},            // -2^63 is inside
  };
  for (const Case &c : cases) {
    ZemInteger rounded = 7;
    zem_math_round__nodeEvent(c.real, &rounded);
    EXPECT_EQ(rounded, c.rounded) << c.real;
  }
}

TEST(MathScale, MapsTheRangeInDoublePrecision) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    ZemReal value, start, end, scaledStart, scaledEnd;
    ZemBoolean limit;
    ZemReal scaled;
  };
  // Results are compared exactly, so the order of the arithmetic matters: (value - start) *
  // (scaledEnd - scaledStart) / (end - start) + scaledStart. The 0.25 case gives
  // 2.4999999999999996 rather than 2.5 for that reason. Limiting acts on the value before scaling:
  // 0 becomes 0.1 and comes out as 1. -0.0 and 0.0 compare equal, so that range has no width
  // either and is divided by 0.000001.
  const Case cases[] = {
      // The compositions' node: 0.1 .. 0.4 to 1 .. 4, limited.
      {0, 0.1, 0.4, 1, 4, 1, 1},
      {1, 0.1, 0.4, 1, 4, 1, 4},
      {0.25, 0.1, 0.4, 1, 4, 1, 2.4999999999999996},
      {1, 0.1, 0.4, 1, 4, 0, (1 - 0.1) * 3 / (0.4 - 0.1) + 1},  // unlimited: extrapolated
      {0.3, 0.4, 0.1, 1, 4, 1, (0.3 - 0.4) * 3 / (0.1 - 0.4) + 1},  // a reversed range limits the same
      {0.5, 0.2, 0.2, 0, 1, 0, (0.5 - 0.2) / 0.000001},        // start = end: divided by 0.000001
      {0.5, 0.2, 0.2, 0, 1, 1, 0},                             // limited to the single point
      {0.5, -0.0, 0.0, 0, 1, 0, 0.5 / 0.000001},
      {nan, 0.1, 0.4, 1, 4, 1, 1},  // NaN limited comes out as the lower end
  };
  for (const Case &c : cases) {
    ZemReal scaled = 7;
    zem_math_scale_ZemReal__nodeEvent(c.value, c.start, c.end, c.scaledStart, c.scaledEnd, c.limit, &scaled);
    EXPECT_EQ(scaled, c.scaled) << c.value << " in " << c.start << ".." << c.end << (c.limit ? " limited" : "");
  }
}

TEST(MathCountWithinRange, CountsThenSaturatesOrWraps) {
  zem::test::HeapCheck heap;
  struct Step {
    // Because 0 stands for no event here, the table cannot set the count to 0; the block after the
    // loop does that with explicit event flags.
    ZemInteger increment, decrement, setCount;  // 0: no event at that input
    ZemWrapMode mode;
    ZemInteger count;
  };
  const ZemWrapMode saturate = ZemWrapMode_Saturate, wrap = ZemWrapMode_Wrap;
  struct Run {
    ZemInteger initial;
    std::vector<Step> steps;
    const char *note;
  };
  // Wrapping keeps the offset from the minimum modulo the ten values of 1 to 10: 23 is 22 above 1,
  // leaving 2, so the count is 3. Saturating happens after both steps: from 10, adding 2 and
  // subtracting 1 gives 11, then 10, where clamping in between would give 9. A stored count is
  // clamped first even in wrap mode: -5 becomes 1, whereas wrapping it would give 5.
  const Run runs[] = {
      {1,
       {{0, 0, 10, saturate, 10}, {1, 0, 0, saturate, 10}, {0, 0, 1, saturate, 1}, {0, 1, 0, saturate, 1},
        {0, 0, 15, saturate, 10}, {2, 1, 0, saturate, 10}, {0, 0, 0, saturate, 10}},
       "saturate between 1 and 10"},
      {1,
       {{0, 0, 10, wrap, 10}, {1, 0, 0, wrap, 1}, {0, 1, 0, wrap, 10}, {0, 0, 23, wrap, 3}, {0, 0, 0, wrap, 3},
        {0, 0, 0, wrap, 3}},
       "wrap between 1 and 10"},
      {1, {{0, 0, 23, wrap, 3}, {0, 0, 0, wrap, 3}}, "setCount 23"},
      {50, {{1, 0, 0, saturate, 10}}, "a stored 50 is clamped to 10 before the increment"},
      {1, {{3, 2, 0, saturate, 2}}, "increment and decrement in one execution add, then subtract"},
      {-5, {{0, 0, 0, wrap, 1}}, "the initial count is unclamped until the node first runs"},
      {1, {{0, 0, kMax, wrap, 7}}, "a far count wraps without overflow"},
  };
  for (const Run &run : runs) {
    // Each run has its own instance, so the count carries from step to step but not from one run
    // to the next.
    Instance node(zem_math_countWithinRange_ZemInteger__nodeInstanceInit(run.initial),
                  zem_math_countWithinRange_ZemInteger__nodeInstanceFini);
    for (const Step &step : run.steps) {
      ZemInteger count = -99;
      // Each value is followed by its event flag. An input without an event has no effect,
      // whatever value it holds.
      zem_math_countWithinRange_ZemInteger__nodeInstanceEvent(node.slot(), step.increment, step.increment != 0,
                                                              step.decrement, step.decrement != 0, step.setCount,
                                                              step.setCount != 0, 1, 10, step.mode, &count);
      EXPECT_EQ(count, step.count) << run.note;
    }
  }
  {
    // setCount 0 (an event with the value 0) wraps to 10.
    Instance node(zem_math_countWithinRange_ZemInteger__nodeInstanceInit(1),
                  zem_math_countWithinRange_ZemInteger__nodeInstanceFini);
    // The three calls of this block share one instance, so each starts from the count the one
    // before it left: 10, then 8.
    ZemInteger count = -99;
    // The increment and decrement of 1 are ignored because their flags are false. The 0 lies one
    // below the minimum and so wraps to the maximum.
    zem_math_countWithinRange_ZemInteger__nodeInstanceEvent(node.slot(), 1, false, 1, false, 0, true, 1, 10, wrap,
                                                            &count);
    EXPECT_EQ(count, 10);
    // Crossed bounds: the minimum wins.
    zem_math_countWithinRange_ZemInteger__nodeInstanceEvent(node.slot(), 1, false, 1, false, 0, false, 8, 3,
                                                            saturate, &count);
    // The stored 10 is tested against a range of 8 to 3, and the count takes the minimum, 8,
    // rather than the maximum, 3.
    EXPECT_EQ(count, 8);
    // Overflowing steps wrap in two's complement before the range applies.
    zem_math_countWithinRange_ZemInteger__nodeInstanceEvent(node.slot(), kMax, true, 0, false, 0, false, kMin, kMax,
                                                            saturate, &count);
    // 8 + kMax wraps to kMin + 7. The range covers every integer, so saturation has nothing left
    // to clamp; an addition that saturated by itself would give kMax instead.
    EXPECT_EQ(count, ZemInteger_add(8, kMax));
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(MathCalculate, GivesTheFirstOutputVariableOrZero) {
  zem::test::HeapCheck heap;
  {
    auto keys = zem::test::texts({"x"});
    auto values = reals({3});
    // All cases read the same inputs, with x = 3.
    ZemDictionary_ZemText_ZemReal inputs = ZemDictionaryCreateWithLists_ZemText_ZemReal(keys, values);
    struct Case {
      std::vector<const char *> expressions;
      ZemReal result;
    };
    // First means first in the order written, not by name: b gives 5 although a, which would give
    // 2, sorts before it. An expression that does not compile still writes the output, as 0,
    // instead of leaving the 7 in place.
    const Case cases[] = {
        {{}, 0},  // no expressions
        {{"y = x * 2"}, 6},
        {{"x + 1"}, 4},                   // an unnamed result
        {{"b = x + 2", "a = x - 1"}, 5},  // the first output variable only
        {{"y = x +"}, 0},                 // does not compile
    };
    for (const Case &c : cases) {
      auto texts = zem::test::texts(c.expressions);
      // The case without expressions passes a null list, so it also covers building an expression
      // list from null.
      ZemList_ZemText list = c.expressions.empty() ? nullptr : static_cast<ZemList_ZemText>(texts);
      ZemMathExpressionList expression = ZemMathExpressionList_make(list);
      // The test holds its own reference during the call and gives it back after the check, so
      // that each case's compiled expressions are gone before the leak count.
      ZemMathExpressionList_retain(expression);
      ZemReal result = 7;
      zem_math_calculate__nodeEvent(expression, inputs, &result);
      EXPECT_EQ(result, c.result) << (c.expressions.empty() ? "(none)" : c.expressions[0]);
      ZemMathExpressionList_release(expression);
    }
  }
  EXPECT_EQ(heap.leaked(), 0);
}

// The other members of the select families do what the members the engine
// test runs do, with their own types; the list selectors hand on the very
// handle.
TEST(SelectMembers, ChooseValuesOfTheirTypes) {
  // The two colours differ in their red part, so looking at r alone tells which one was chosen.
  const ZemColor black = {0, 0, 0, 1}, white = {1, 1, 1, 1};
  ZemColor color = {};
  bool event = false;
  // The true option is chosen, so white comes out, but the only event was at the false option, so
  // none is passed on.
  zem_select_in_boolean_ZemColor__nodeEvent(1, black, true, white, false, &color, &event);
  EXPECT_EQ(color.r, 1);
  EXPECT_FALSE(event);
  // Only option2 had an event, so white is taken; in the point call below both had one, and
  // option1 wins.
  zem_select_latest_2_ZemColor__nodeEvent(black, false, white, true, &color);
  EXPECT_EQ(color.r, 1);
  ZemPoint2d point = {};
  zem_select_latest_2_ZemPoint2d__nodeEvent({1, 2}, true, {3, 4}, true, &point);
  EXPECT_EQ(point.x, 1);

  // The starting values differ from the input, so the 5 that remains proves that the side not
  // chosen is left untouched.
  ZemInteger falseSide = 5, trueSide = 6;
  bool falseEvent = false, trueEvent = false;
  // Any non-zero word, here 7, chooses the true side. The event at which is enough to send the
  // current 9 on, although in had no event of its own.
  zem_select_out_boolean_ZemInteger__nodeEvent(7, true, 9, false, &falseSide, &falseEvent, &trueSide, &trueEvent);
  EXPECT_EQ(falseSide, 5);
  EXPECT_EQ(trueSide, 9);
  EXPECT_FALSE(falseEvent);
  EXPECT_TRUE(trueEvent);

  auto a = integers({1}), b = integers({2});
  ZemList_ZemInteger latest = nullptr;
  zem_select_latest_list_2_ZemInteger__nodeEvent(a, false, b, true, &latest);
  // This compares handles, not items, so a copy of the list with equal contents would fail.
  EXPECT_EQ(latest, static_cast<ZemList_ZemInteger>(b));
  auto r1 = reals({1}), r2 = reals({2});
  ZemList_ZemReal latestReals = nullptr;
  zem_select_latest_list_2_ZemReal__nodeEvent(r1, true, r2, true, &latestReals);
  EXPECT_EQ(latestReals, static_cast<ZemList_ZemReal>(r1));
  auto t1 = zem::test::texts({"a"}), t2 = zem::test::texts({"b"});
  ZemList_ZemText latestTexts = nullptr;
  // With no event at either option, as on a refresh, option1 is taken.
  zem_select_latest_list_2_ZemText__nodeEvent(t1, false, t2, false, &latestTexts);
  EXPECT_EQ(latestTexts, static_cast<ZemList_ZemText>(t1));
}

}  // namespace
