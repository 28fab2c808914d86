/*
 * Checks a colour of four float channels: its text forms, its conversions to and from HSLA and
 * CMYKA, its mixing, and its comparisons. Most cases build a colour from plain numbers, convert or
 * mix it, and hand the result to expectColor, which compares channel by channel. Channels may lie
 * outside 0 to 1 or be NaN; clamping is expected where a colour becomes hex, not where it is
 * stored.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "tests/support/heap_check.h"
#include "tests/type/type_contract_harness.h"
#include "type/color.h"

namespace {

using zem::test::expectContract;
using zem::test::expectDefault;
using zem::test::takeText;

// The default tolerance absorbs float rounding. Passing 0 demands the exact value, and longer
// conversions pass 1e-5. A NaN channel fails at any tolerance, since EXPECT_NEAR needs a
// difference that compares as small enough.
void expectColor(ZemColor c, float r, float g, float b, float a, float tolerance = 1e-6f) {
  EXPECT_NEAR(c.r, r, tolerance);
  EXPECT_NEAR(c.g, g, tolerance);
  EXPECT_NEAR(c.b, b, tolerance);
  EXPECT_NEAR(c.a, a, tolerance);
}

// The characters are copied into a std::string before the retain and release pair, since the hex
// text may be gone after it.
std::string hexOf(ZemColor c, bool alpha) {
  ZemText hex = ZemColor_getHex(c, alpha);
  std::string text = hex;
  ZemText_retain(hex);
  ZemText_release(hex);
  return text;
}

TEST(Color, FollowsTheContract) {
  auto type = ZEM_TYPE_CONTRACT(ZemColor);
  expectDefault(type, R"({"r":0,"g":0,"b":0,"a":0})");
  // The 0.5 of blue shows as 127 and 7f because 0.5 * 255 = 127.5 is cut off, not rounded up to
  // 128.
  std::string summary =
      "<style> th,td { text-align: right; } td { font-weight: normal; } .left { text-align: left; } </style> "
      "<table cellspacing=6> <tr> <td class='left'><span style='background-color:#ff007f;'>"
      "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span></td> <th>Red</th> <th>Green</th> <th>Blue</th> <th>Alpha</th> </tr> "
      "<tr> <th>Normalized:</th> <td>1.000</td> <td>0.000</td> <td>0.500</td> <td>1.000</td> </tr> "
      "<tr> <th>8-bit:</th> <td>255</td> <td>0</td> <td>127</td> <td>255</td> </tr> "
      "<tr> <th>Hex:</th> <td class='left' colspan=4>&nbsp;#ff007f</td> </tr> </table>";
  expectContract(type, ZemColor_makeWithRGBA(1, 0, 0.5, 1), R"({"r":1,"g":0,"b":0.5,"a":1})", summary);
  // Channels are floats, so 0.1 is written as the double nearest to the float 0.1, digits and all.
  // NaN has no JSON number and is written as the string "nan".
  EXPECT_EQ(takeText(ZemColor_getString(ZemColor_makeWithRGBA(0.1, 0, 0, NAN))),
            R"({"r":0.10000000149011612,"g":0,"b":0,"a":"nan"})");
}

// The form decides the alpha that is left out: hex and comma text default to 1, an object to 0. A
// short hex digit stands for itself doubled, so the 8 in "#f008" is 0x88 / 255 = 8 / 15. Bare
// numbers and arrays are not colour forms and give the zero colour.
TEST(Color, ReadsHexNumbersAndObjects) {
  struct Case {
    const char *json;
    float r, g, b, a;
  } cases[] = {
      {R"("#f00")", 1, 0, 0, 1},
      {R"("#ff0000")", 1, 0, 0, 1},
      {R"("#FF0000FF")", 1, 0, 0, 1},
      {R"("#f008")", 1, 0, 0, 8 / 15.0f},
      {R"("#ff00")", 1, 1, 0, 0},                // four digits: the #RGBA form
      {R"("#ff000")", 0, 0, 0, 0},               // no form has five digits
      {R"("#")", 0, 0, 0, 0},
      {R"("#zz8040")", 0, 128 / 255.0f, 64 / 255.0f, 1},  // a non-digit counts as 0
      {R"("0.2, 0.4, 0.6")", 0.2f, 0.4f, 0.6f, 1},
      {R"("0.2,0.4,0.6,0.8")", 0.2f, 0.4f, 0.6f, 0.8f},
      {R"("0.7")", 0.7f, 0, 0, 1},
      {R"("red")", 0, 0, 0, 1},
      {R"({"r":1,"g":1,"b":1})", 1, 1, 1, 0},
      {R"({"r":1})", 1, 0, 0, 0},
      {R"({"g":"0.5","a":null})", 0, 0.5f, 0, 0},
      {"1", 0, 0, 0, 0},
      {"[1,1,1,1]", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.json);
    expectColor(ZemColor_makeFromString(c.json), c.r, c.g, c.b, c.a);
  }
}

// Each channel is clamped, then truncated: 0.5 gives 7f, 1.2 gives ff, -1 gives 00, and NaN gives
// 00 too. The short summary clamps just its swatch; the numbers beside it keep 1.20 and -1.00.
TEST(Color, HexAndShortSummaryClampAndTruncate) {
  EXPECT_EQ(hexOf(ZemColor_makeWithRGBA(0.5, 1.2, -1, 0.5), true), "#7fff007f");
  EXPECT_EQ(hexOf(ZemColor_makeWithRGBA(0.5, 1.2, -1, 0.5), false), "#7fff00");
  EXPECT_EQ(hexOf(ZemColor_makeWithRGBA(NAN, 1, 1, 1), false), "#00ffff");
  EXPECT_EQ(takeText(ZemColor_getShortSummary(ZemColor_makeWithRGBA(0.5, 1.2, -1, 0.25))),
            "<span style='background-color:#7fff00;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> 0.50, 1.20, -1.00, 0.25");
}

TEST(Color, HslaConversions) {
  expectColor(ZemColor_makeWithHSLA(1 / 3.0, 1, 0.5, 1), 0, 1, 0, 1, 0);
  expectColor(ZemColor_makeWithHSLA(2 / 3.0, 1, 0.5, 1), 0, 0, 1, 1, 0);
  ZemColor red = ZemColor_makeWithHSLA(0, 1, 0.5, 1);
  expectColor(red, 1, 0, 0, 1, 1e-6f);
  // With saturation 0 the hue has no say: each colour channel equals the lightness, 0.25.
  expectColor(ZemColor_makeWithHSLA(0.123, 0, 0.25, 0.5), 0.25f, 0.25f, 0.25f, 0.5f, 0);
  // The hue wraps, also below 0.
  expectColor(ZemColor_makeWithHSLA(-2 / 3.0, 1, 0.5, 1), 0, 1, 0, 1, 1e-6f);
  expectColor(ZemColor_makeWithHSLA(1 + 2 / 3.0, 1, 0.5, 1), 0, 0, 1, 1, 1e-6f);
  // Every hue h + k gives the colour of h, in range: −0.9 once gave blue −1.4.
  for (double hue : {0.1, 0.25, 0.5, 0.7, 0.95}) {
    ZemColor base = ZemColor_makeWithHSLA(hue, 0.8, 0.4, 1);
    for (double turns : {-3.0, -2.0, -1.0, 1.0, 2.0}) {
      ZemColor wrapped = ZemColor_makeWithHSLA(hue + turns, 0.8, 0.4, 1);
      expectColor(wrapped, base.r, base.g, base.b, 1, 1e-5f);
      // Checked apart from expectColor, whose tolerance would let a channel slip slightly below 0
      // or above 1.
      for (float channel : {wrapped.r, wrapped.g, wrapped.b}) {
        EXPECT_GE(channel, 0) << hue + turns;
        EXPECT_LE(channel, 1) << hue + turns;
      }
    }
  }
  // A hue just below 0 is a trap for wrapping: -1e-20 + 1 rounds to exactly 1 in a double, a full
  // turn instead of something less than one. It must still come out red.
  expectColor(ZemColor_makeWithHSLA(-1e-20, 1, 0.5, 1), 1, 0, 0, 1, 1e-6f);

  double h, s, l, a;
  ZemColor_getHSLA(ZemColor_makeWithRGBA(0, 0, 1, 0.3), &h, &s, &l, &a);
  EXPECT_NEAR(h, 2 / 3.0, 1e-7);
  EXPECT_DOUBLE_EQ(s, 1);
  EXPECT_DOUBLE_EQ(l, 0.5);
  EXPECT_NEAR(a, 0.3, 1e-7);
  // Round trips through HSLA.
  for (ZemColor c : {ZemColor_makeWithRGBA(0.2, 0.4, 0.6, 1), ZemColor_makeWithRGBA(0.9, 0.1, 0.3, 0.5),
                     ZemColor_makeWithRGBA(0.5, 0.5, 0.5, 1), ZemColor_makeWithRGBA(0.1, 0.8, 0.75, 0)}) {
    ZemColor_getHSLA(c, &h, &s, &l, &a);
    expectColor(ZemColor_makeWithHSLA(h, s, l, a), c.r, c.g, c.b, c.a, 1e-5f);
  }
  // Lightness is the middle of the largest and smallest channel: (0.9 + 0.2) / 2 = 0.55. The 0.4
  // between them doesn't matter.
  EXPECT_NEAR(ZemColor_getLightness(ZemColor_makeWithRGBA(0.2, 0.9, 0.4, 1)), 0.55, 1e-7);
}

TEST(Color, CmykaConversions) {
  double c, m, y, k, a;
  // Black is the edge case: k is 1, so the usual division by 1 - k would be 0 / 0. The inks must
  // come out as 0, not NaN.
  ZemColor_getCMYKA(ZemColor_makeWithRGBA(0, 0, 0, 1), &c, &m, &y, &k, &a);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(k, 1);
  for (ZemColor color : {ZemColor_makeWithRGBA(0.2, 0.4, 0.6, 1), ZemColor_makeWithRGBA(1, 0, 0.5, 0.5),
                         ZemColor_makeWithRGBA(1, 1, 1, 1)}) {
    ZemColor_getCMYKA(color, &c, &m, &y, &k, &a);
    expectColor(ZemColor_makeWithCMYKA(c, m, y, k, a), color.r, color.g, color.b, color.a, 1e-6f);
  }
}

// Colour channels are weighted by alpha, while alpha itself is a plain mean. Opaque red with fully
// clear green gives pure red at (1 + 0) / 2 = 0.5. Adding blue at 0.5 makes the weights sum to
// 1.5, so red is 1 / 1.5, blue 0.5 / 1.5, and alpha 1.5 / 3 = 0.5. An empty or null list gives the
// zero colour.
TEST(Color, AveragesWeightByOpacity) {
  zem::test::HeapCheck heap;
  ZemList_ZemColor list = ZemListCreate_ZemColor();
  ZemList_ZemColor_retain(list);
  expectColor(ZemColor_average(list), 0, 0, 0, 0);
  expectColor(ZemColor_average(nullptr), 0, 0, 0, 0);
  ZemListAppendValue_ZemColor(list, ZemColor_makeWithRGBA(1, 0, 0, 1));
  ZemListAppendValue_ZemColor(list, ZemColor_makeWithRGBA(0, 1, 0, 0));
  expectColor(ZemColor_average(list), 1, 0, 0, 0.5f);
  ZemListAppendValue_ZemColor(list, ZemColor_makeWithRGBA(0, 0, 1, 0.5));
  expectColor(ZemColor_average(list), 1 / 1.5f, 0, 0.5f / 1.5f, 0.5f);
  ZemList_ZemColor_release(list);
  EXPECT_EQ(heap.leaked(), 0);
}

// Channels are multiplied by alpha, mixed, then divided by the mixed alpha. Halfway from red to
// clear green, red is 0.5 / 0.5 = 1 and green 0, so the clear colour's green doesn't show.
TEST(Color, LerpsPremultiplied) {
  ZemColor red = ZemColor_makeWithRGBA(1, 0, 0, 1);
  ZemColor clear = ZemColor_makeWithRGBA(0, 1, 0, 0);
  // Mixing with a transparent colour keeps the hue of the opaque one.
  expectColor(ZemColor_lerp(red, clear, 0.5f), 1, 0, 0, 0.5f);
  expectColor(ZemColor_lerp(red, ZemColor_makeWithRGBA(0, 0, 1, 1), 0.25f), 0.75f, 0, 0.25f, 1);
  // A fully transparent mix divides by 0.000001, not by 0.
  ZemColor none = ZemColor_lerp(clear, clear, 0.5f);
  EXPECT_FALSE(isnan(none.g));
  EXPECT_EQ(none.a, 0);
}

// Plain equality allows a small difference per channel: 0.000009 passes and 0.00002 doesn't. NaN
// equals nothing, itself included, however wide the tolerance.
TEST(Color, ComparesWithToleranceAndInOrder) {
  ZemColor base = ZemColor_makeWithRGBA(0.5, 0.5, 0.5, 1);
  EXPECT_TRUE(ZemColor_areEqual(base, ZemColor_makeWithRGBA(0.500009, 0.5, 0.5, 1)));
  EXPECT_FALSE(ZemColor_areEqual(base, ZemColor_makeWithRGBA(0.5, 0.5, 0.50002, 1)));
  EXPECT_FALSE(ZemColor_areEqual(ZemColor_makeWithRGBA(NAN, 0, 0, 0), ZemColor_makeWithRGBA(NAN, 0, 0, 0)));
  // The bound is a little over 0.1 because 0.6 and 0.4 are stored as floats and their distance
  // from 0.5 isn't exactly 0.1.
  EXPECT_TRUE(ZemColor_areEqualWithinTolerance(base, ZemColor_makeWithRGBA(0.6, 0.4, 0.5, 1), 0.1001f));
  EXPECT_FALSE(ZemColor_areEqualWithinTolerance(base, ZemColor_makeWithRGBA(0.6, 0.4, 0.5, 1), 0.09f));
  EXPECT_FALSE(ZemColor_areEqualWithinTolerance(base, ZemColor_makeWithRGBA(0.5, 0.5, 0.5, NAN), 10));

  // The order goes channel by channel: a smaller red decides although green, blue and alpha are
  // larger. Alpha decides when the three before it are equal.
  EXPECT_TRUE(ZemColor_isLessThan(ZemColor_makeWithRGBA(0, 1, 1, 1), ZemColor_makeWithRGBA(0.1, 0, 0, 0)));
  EXPECT_FALSE(ZemColor_isLessThan(ZemColor_makeWithRGBA(0.1, 0, 0, 0), ZemColor_makeWithRGBA(0, 1, 1, 1)));
  EXPECT_TRUE(ZemColor_isLessThan(ZemColor_makeWithRGBA(0, 0, 0, 0.5), ZemColor_makeWithRGBA(0, 0, 0, 1)));
  EXPECT_FALSE(ZemColor_isLessThan(base, base));
  // A NaN component passes the decision on.
  EXPECT_TRUE(ZemColor_isLessThan(ZemColor_makeWithRGBA(NAN, 0, 0, 0), ZemColor_makeWithRGBA(0, 1, 0, 0)));
}

}  // namespace
