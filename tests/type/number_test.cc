/*
 * Pins down the integer, real and boolean types: their text forms, their lenient reading of JSON
 * and, for the numbers, limits, arithmetic and random draws. Many tests run a table of cases
 * through one loop and print the input when a case fails. Searches for an extreme return the value
 * and hand back a position counted from 1, with 0 for nothing chosen. Random draws with a state
 * advance three words owned by the caller, so seeding them alike repeats the sequence.
 */
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tests/type/type_contract_harness.h"
#include "type/boolean.h"
#include "type/integer.h"
#include "type/real.h"

namespace {

using zem::test::expectContract;
using zem::test::expectDefault;
using zem::test::takeText;

constexpr ZemInteger kMaxInteger = std::numeric_limits<ZemInteger>::max();
constexpr ZemInteger kMinInteger = std::numeric_limits<ZemInteger>::min();

TEST(Integer, FollowsTheContract) {
  auto type = ZEM_TYPE_CONTRACT(ZemInteger);
  expectDefault(type, "0");
  expectContract<ZemInteger>(type, 42, "42", "42");
  expectContract<ZemInteger>(type, -7, "-7", "-7");
  expectContract<ZemInteger>(type, kMaxInteger, "9223372036854775807", "9223372036854775807");
  expectContract<ZemInteger>(type, kMinInteger, "-9223372036854775808", "-9223372036854775808");
}

TEST(Integer, ReadsAnyJsonAsText) {
  // Reading yields a number for all of these inputs. Fractions are cut towards zero (42.9 gives
  // 42, "-3.7" gives -3), a string counts up to where its number ends (" 12abc" gives 12), and
  // values beyond the range stop at its ends. Booleans, arrays, objects and "nan" give 0.
  struct Case {
    const char *json;
    ZemInteger value;
  } cases[] = {
      {"42", 42},          {"42.9", 42},         {R"("42")", 42},     {"-0.5", 0},
      {"true", 0},         {"3.7", 3},           {R"("3.7")", 3},     {R"("-3.7")", -3},
      {R"("1e3")", 1000},  {R"("abc")", 0},      {R"(" 12abc")", 12}, {R"("0x1F")", 31},
      {"[5]", 0},          {R"({"a":5})", 0},    {R"("")", 0},        {"1e30", kMaxInteger},
      {"-1e30", kMinInteger}, {R"("nan")", 0},   {R"("-inf")", kMinInteger},
      {"9223372036854775807", kMaxInteger},
  };
  for (const Case &c : cases) EXPECT_EQ(ZemInteger_makeFromString(c.json), c.value) << c.json;
}

TEST(Integer, MinimumAndMaximumGiveTheFirstPosition) {
  // Starting at 99, a value no search here can return, shows that the position is really written.
  uint64_t index = 99;
  ZemInteger values[] = {3, 7, 7};
  EXPECT_EQ(ZemInteger_max(values, 3, &index), 7);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(ZemInteger_min(values, 3, &index), 3);
  EXPECT_EQ(index, 1u);
  ZemInteger descending[] = {5, -2, 9, -2};
  EXPECT_EQ(ZemInteger_min(descending, 4, &index), -2);
  EXPECT_EQ(index, 2u);
  // An empty array gives value 0 and position 0, so the position, not the value, tells it from an
  // array whose extreme is 0.
  EXPECT_EQ(ZemInteger_max(values, 0, &index), 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(ZemInteger_min(nullptr, 0, &index), 0);
  EXPECT_EQ(index, 0u);
  // These values equal the end of the range where a search might start. A search that began there
  // and accepted only strictly better values would wrongly leave the position at 0.
  ZemInteger extremes[] = {kMaxInteger, kMaxInteger};
  EXPECT_EQ(ZemInteger_min(extremes, 2, &index), kMaxInteger);
  EXPECT_EQ(index, 1u);
  ZemInteger lows[] = {kMinInteger};
  EXPECT_EQ(ZemInteger_max(lows, 1, &index), kMinInteger);
  EXPECT_EQ(index, 1u);
}

TEST(Integer, ClampAndWrapTakeTheLimitsInEitherOrder) {
  EXPECT_EQ(ZemInteger_clamp(5, 0, 3), 3);
  EXPECT_EQ(ZemInteger_clamp(5, 3, 0), 3);
  EXPECT_EQ(ZemInteger_clamp(-5, 3, 0), 0);
  EXPECT_EQ(ZemInteger_clamp(2, 3, 0), 2);
  // Both limits belong to the range, so 0..9 has a period of 10: 25 gives 5 and -11 gives 9. For
  // -3..3 the period is 7, and -20 + 21 = 1. The full integer range has 2^64 values, a period that
  // does not fit in 64 bits, yet the value must come back unchanged.
  struct Case {
    ZemInteger value, a, b, wrapped;
  } cases[] = {
      {10, 0, 9, 0},  {25, 0, 9, 5},   {-1, 0, 9, 9},  {-11, 0, 9, 9}, {10, 9, 0, 0},
      {5, 0, 9, 5},   {9, 0, 9, 9},    {0, 0, 9, 0},   {7, 3, 3, 3},   {-20, -3, 3, 1},
      {kMaxInteger, kMinInteger, kMaxInteger, kMaxInteger},
      {kMaxInteger, 0, 9, 7},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ZemInteger_wrap(c.value, c.a, c.b), c.wrapped) << c.value << " in " << c.a << ".." << c.b;
  }
}

TEST(Integer, RandomDrawsCoverTheRangeBetweenTheLimits) {
  EXPECT_EQ(ZemInteger_random(5, 5), 5);
  std::set<ZemInteger> seen;
  // The limits are passed larger first. If the draws are even, the chance that 300 of them miss
  // one of three values is about 3 * (2/3)^300, so the count below does not fail by bad luck.
  for (int i = 0; i < 300; ++i) {
    ZemInteger r = ZemInteger_random(3, 1);
    ASSERT_GE(r, 1);
    ASSERT_LE(r, 3);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 3u);
  for (int i = 0; i < 100; ++i) {
    ZemInteger r = ZemInteger_random(-2147483647, 0);
    ASSERT_GE(r, -2147483647);
    ASSERT_LE(r, 0);
  }
}

TEST(Integer, RandomWithStateRepeatsForTheSameSeed) {
  unsigned short state[3];
  // The seed is split into 16-bit words, lowest first, so 0x9ABC lands in state[0].
  ZemInteger_setRandomState(state, 0x123456789ABCull);
  EXPECT_EQ(state[0], 0x9ABC);
  EXPECT_EQ(state[1], 0x5678);
  EXPECT_EQ(state[2], 0x1234);

  std::vector<ZemInteger> first, second;
  std::set<ZemInteger> seen;
  ZemInteger_setRandomState(state, 42);
  for (int i = 0; i < 200; ++i) {
    first.push_back(ZemInteger_randomWithState(state, 10, 4));
    ASSERT_GE(first.back(), 4);
    ASSERT_LE(first.back(), 10);
    seen.insert(first.back());
  }
  // Seeding again must restart the sequence, and swapping the limits must not change it: the first
  // run passes 10, 4 and this one 4, 10.
  ZemInteger_setRandomState(state, 42);
  for (int i = 0; i < 200; ++i) second.push_back(ZemInteger_randomWithState(state, 4, 10));
  EXPECT_EQ(first, second);
  // Both limits can be drawn, so 4..10 offers seven values.
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(ZemInteger_randomWithState(state, -3, -3), -3);

  // The widest span the system uses, and spans beyond it, end and stay in range.
  for (int i = 0; i < 50; ++i) {
    ZemInteger r = ZemInteger_randomWithState(state, 0, 2147483647);
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 2147483647);
    r = ZemInteger_randomWithState(state, -(ZemInteger{1} << 40), ZemInteger{1} << 40);
    ASSERT_GE(r, -(ZemInteger{1} << 40));
    ASSERT_LE(r, ZemInteger{1} << 40);
    // Any result lies within these limits, so there is nothing to compare; the call only has to
    // return.
    ZemInteger_randomWithState(state, kMinInteger, kMaxInteger);
  }
}

TEST(Integer, AddAndSubtractWrapAroundTheRange) {
  // Results wrap modulo 2^64: kMaxInteger + kMaxInteger is 2^64 - 2, which reads as -2.
  // Subtracting kMinInteger from 0 gives kMinInteger again, as 2^63 has no positive counterpart.
  // Signed overflow is undefined in C++, so a plain a + b would not guarantee these values.
  struct Case {
    ZemInteger a, b, sum, difference;
  } cases[] = {
      {2, 3, 5, -1},
      {kMaxInteger, 1, kMinInteger, kMaxInteger - 1},
      {kMinInteger, -1, kMaxInteger, kMinInteger + 1},
      {kMinInteger, 1, kMinInteger + 1, kMaxInteger},
      {kMaxInteger, kMaxInteger, -2, 0},
      {kMinInteger, kMinInteger, 0, 0},
      {0, kMinInteger, kMinInteger, kMinInteger},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ZemInteger_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(ZemInteger_subtract(c.a, c.b), c.difference) << c.a << " - " << c.b;
  }
}

TEST(Integer, HexDigits) {
  std::string digits = "0123456789abcdefABCDEF";
  ZemInteger expected[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(ZemInteger_makeFromHexByte(digits[i]), expected[i]);
  // Other bytes give 0, the same as the digit '0', so a caller cannot tell them apart by the
  // result. Where char is signed, \xff is negative, which matters if the byte is used as an index.
  for (char c : std::string("gG x-\xff")) EXPECT_EQ(ZemInteger_makeFromHexByte(c), 0) << c;
  // Tested apart because a string built from a literal stops at its first null byte.
  EXPECT_EQ(ZemInteger_makeFromHexByte('\0'), 0);
}

TEST(Real, FollowsTheContract) {
  auto type = ZEM_TYPE_CONTRACT(ZemReal);
  expectDefault(type, "0");
  expectContract<ZemReal>(type, 0.5, "0.5", "0.5");
  expectContract<ZemReal>(type, 1, "1", "1");
  expectContract<ZemReal>(type, -48000, "-48000", "-48000");
  expectContract<ZemReal>(type, 1e20, "1e+20", "1e+20");
  // The JSON form keeps enough digits to show that a float's 0.1 is not exactly 0.1 once widened
  // to double; the summary rounds to six significant digits.
  expectContract<ZemReal>(type, static_cast<float>(0.1), "0.10000000149011612", "0.1");
  expectContract<ZemReal>(type, 1.0 / 3, "0.33333333333333331", "0.333333");
  // JSON has no number for these values, so they are written as quoted strings.
  expectContract<ZemReal>(type, NAN, R"("nan")", "nan");
  expectContract<ZemReal>(type, INFINITY, R"("inf")", "inf");
  expectContract<ZemReal>(type, -INFINITY, R"("-inf")", "-inf");
}

TEST(Real, ReadsAnyJsonAsText) {
  // The last case is 2^53 + 1, which a double cannot hold; it rounds to 2^53.
  struct Case {
    const char *json;
    double value;
  } cases[] = {
      {"2", 2},      {"2.25", 2.25},        {R"("2.5")", 2.5}, {R"("1e3")", 1000}, {R"("abc")", 0},
      {"true", 0},   {"[1]", 0},            {R"({"x":1})", 0}, {R"("inf")", INFINITY},
      {R"("-inf")", -INFINITY},             {"-0.5", -0.5},    {"9007199254740993", 9007199254740992.0},
  };
  for (const Case &c : cases) EXPECT_EQ(ZemReal_makeFromString(c.json), c.value) << c.json;
  // NaN is unequal even to itself, so it cannot go in the table above.
  EXPECT_TRUE(isnan(ZemReal_makeFromString(R"("nan")")));
}

TEST(Real, EqualityHasATolerance) {
  // A difference of 0.000009 still counts as equal, 0.00001 no longer does. Equal infinities need
  // care, as their difference is NaN and fails any tolerance test.
  struct Case {
    double a, b;
    bool equal;
  } cases[] = {
      {1, 1.000009, true},      {1, 1.00002, false},      {1, 1.00001, false},
      {INFINITY, INFINITY, true}, {-INFINITY, INFINITY, false}, {INFINITY, 1e308, false},
      {NAN, NAN, false},        {NAN, 1, false},          {0, -0.0, true},
  };
  for (const Case &c : cases) EXPECT_EQ(ZemReal_areEqual(c.a, c.b), c.equal) << c.a << " " << c.b;
  EXPECT_TRUE(ZemReal_isLessThan(1, 2));
  EXPECT_FALSE(ZemReal_isLessThan(NAN, 2));
  EXPECT_FALSE(ZemReal_isLessThan(1, NAN));
}

TEST(Real, ArithmeticClampAndNonzero) {
  EXPECT_EQ(ZemReal_add(1.5, 2), 3.5);
  EXPECT_EQ(ZemReal_subtract(1.5, 2), -0.5);
  EXPECT_EQ(ZemReal_scale(1.5, 2), 3);
  EXPECT_EQ(ZemReal_divide(1, 0), INFINITY);
  EXPECT_TRUE(isnan(ZemReal_divide(0, 0)));
  EXPECT_EQ(ZemReal_clamp(5, 1, 0), 1);
  EXPECT_EQ(ZemReal_clamp(-5, 1, 0), 0);
  EXPECT_EQ(ZemReal_clampn(0.25, 1, 0), 0.25);
  // NaN becomes the lower limit, which is the second argument here.
  EXPECT_EQ(ZemReal_clamp(NAN, 2, -1), -1);
  EXPECT_EQ(ZemReal_clampn(NAN, 2, -1), -1);
  // Values closer to zero than 0.000001 move out to that size and keep their sign. Since -0.0 ==
  // 0, the sign of negative zero cannot be found by comparing with 0.
  EXPECT_EQ(ZemReal_makeNonzero(0), 0.000001);
  EXPECT_EQ(ZemReal_makeNonzero(-0.0), -0.000001);
  EXPECT_EQ(ZemReal_makeNonzero(-0.0000005), -0.000001);
  EXPECT_EQ(ZemReal_makeNonzero(0.000001), 0.000001);
  EXPECT_EQ(ZemReal_makeNonzero(-3), -3);
}

TEST(Real, MinimumAndMaximumNeverChooseNaN) {
  uint64_t index = 99;
  // NaN comes first on purpose: every ordered comparison with it is false, so a search that
  // started from the first element would never leave it.
  ZemReal values[] = {NAN, 2, -1, -1, 5};
  EXPECT_EQ(ZemReal_min(values, 5, &index), -1);
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(ZemReal_max(values, 5, &index), 5);
  EXPECT_EQ(index, 5u);
  // With nothing below DBL_MAX or equal to it, the result is DBL_MAX and position 0.
  ZemReal unchosen[] = {NAN, INFINITY};
  EXPECT_EQ(ZemReal_min(unchosen, 2, &index), DBL_MAX);
  EXPECT_EQ(index, 0u);
  ZemReal lows[] = {-INFINITY, NAN};
  EXPECT_EQ(ZemReal_max(lows, 2, &index), -DBL_MAX);
  EXPECT_EQ(index, 0u);
  // Here DBL_MAX is a real element, and only position 2 tells this from the case where nothing was
  // chosen.
  ZemReal largest[] = {INFINITY, DBL_MAX};
  EXPECT_EQ(ZemReal_min(largest, 2, &index), DBL_MAX);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(ZemReal_min(values, 0, &index), 0);
  EXPECT_EQ(index, 0u);
}

TEST(Real, Wrap) {
  // The period is maximum - minimum, without the extra one that integers have: 7.5 in 2..4 is 5.5
  // above the minimum, leaves 1.5 after two periods and gives 3.5. The maximum itself stays, so 1
  // in 0..1 is not turned into 0. Equal limits give that limit.
  struct Case {
    double value, minimum, maximum, wrapped;
  } cases[] = {
      {1.25, 0, 1, 0.25}, {-0.25, 0, 1, 0.75}, {1, 0, 1, 1}, {0, 0, 1, 0}, {7.5, 2, 4, 3.5}, {3, 2, 2, 2},
  };
  for (const Case &c : cases) {
    EXPECT_DOUBLE_EQ(ZemReal_wrap(c.value, c.minimum, c.maximum), c.wrapped)
        << c.value << " in " << c.minimum << ".." << c.maximum;
  }
}

TEST(Real, AverageOfAList) {
  EXPECT_EQ(ZemReal_average(nullptr), 0);
  ZemList_ZemReal list = ZemListCreate_ZemReal();
  ZemList_ZemReal_retain(list);
  // A retained empty list averages to 0, like a null one; dividing a zero sum by a zero count
  // would give NaN.
  EXPECT_EQ(ZemReal_average(list), 0);
  for (ZemReal value : {1.0, 2.0, 3.0, 4.0}) ZemListAppendValue_ZemReal(list, value);
  EXPECT_EQ(ZemReal_average(list), 2.5);
  ZemList_ZemReal_release(list);
}

TEST(Real, RandomStaysBetweenTheLimits) {
  unsigned short state[3];
  ZemInteger_setRandomState(state, 7);
  bool sawFraction = false;
  for (int i = 0; i < 200; ++i) {
    ZemReal r = ZemReal_random(2, -1);
    ASSERT_GE(r, -1);
    ASSERT_LE(r, 2);
    ZemReal s = ZemReal_randomWithState(state, 0, 1);
    ASSERT_GE(s, 0);
    ASSERT_LE(s, 1);
    // A generator that returned only the limits would pass the range checks, so at least one draw
    // must fall well inside.
    sawFraction = sawFraction || (s > 0.01 && s < 0.99);
  }
  EXPECT_TRUE(sawFraction);
  EXPECT_EQ(ZemReal_random(3, 3), 3);
  unsigned short again[3];
  ZemInteger_setRandomState(state, 9);
  ZemInteger_setRandomState(again, 9);
  // Each call has its own state, so the order in which the two arguments are evaluated does not
  // matter.
  EXPECT_EQ(ZemReal_randomWithState(state, -5, 5), ZemReal_randomWithState(again, -5, 5));
}

TEST(Boolean, FollowsTheContract) {
  auto type = ZEM_TYPE_CONTRACT(ZemBoolean);
  expectDefault(type, "false");
  expectContract<ZemBoolean>(type, 1, "true", "true");
  expectContract<ZemBoolean>(type, 0, "false", "false");
  // Any non-zero word is true.
  EXPECT_EQ(takeText(ZemBoolean_getString(0xFF00)), "true");
  EXPECT_EQ(takeText(ZemBoolean_getSummary(2)), "true");
}

TEST(Boolean, ReadsWordsNumbersAndStrings) {
  // Among these strings, the empty one and those starting with n or f in either case are false;
  // the others are true, even "0" and "Off". Numbers are compared with zero without being cut to
  // integers first, so 0.5 is true. Null, arrays and objects are false.
  struct Case {
    const char *json;
    ZemBoolean value;
  } cases[] = {
      {R"("no")", 0},  {R"("False")", 0}, {R"("N")", 0},  {R"("f")", 0},     {R"("yes")", 1},
      {R"("true")", 1}, {R"("0")", 1},    {R"("")", 0},   {"1", 1},          {"0", 0},
      {"0.5", 1},      {"0.0", 0},        {"true", 1},    {"false", 0},      {"[1]", 0},
      {R"({"a":1})", 0}, {"null", 0},     {"-3", 1},      {R"("nope")", 0},  {R"("Off")", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(ZemBoolean_makeFromString(c.json), c.value) << c.json;
}

TEST(Boolean, AllowedValuesAreFalseThenTrue) {
  zem::test::HeapCheck heap;
  ZemList_ZemBoolean values = ZemBoolean_getAllowedValues();
  ZemList_ZemBoolean_retain(values);
  ASSERT_EQ(ZemListGetCount_ZemBoolean(values), 2u);
  // List positions count from 1.
  EXPECT_EQ(ZemListGetValue_ZemBoolean(values, 1), 0u);
  EXPECT_EQ(ZemListGetValue_ZemBoolean(values, 2), 1u);
  ZemList_ZemBoolean_release(values);
  EXPECT_EQ(heap.leaked(), 0);
}

}  // namespace
