/*
 * Checks points of two, three and four float coordinates, and rectangles made of a center and a
 * size: text forms, reading, equality, vector arithmetic, overlap and random draws. Written values
 * show the float widened to double, so 0.1 appears with its rounding error. The point types do not
 * share all their rules: the 2D and 3D ones differ in how they write non-finite coordinates and in
 * whether equal infinities match, so a change to one should not be copied blindly to the other.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "tests/type/type_contract_harness.h"
#include "type/point.h"

namespace {

using zem::test::expectContract;
using zem::test::expectDefault;
using zem::test::takeText;

TEST(Point, FollowsTheContract) {
  auto point2 = ZEM_TYPE_CONTRACT(ZemPoint2d);
  expectDefault(point2, R"({"x":0,"y":0})");
  expectContract(point2, ZemPoint2d_make(0.5f, 2), R"({"x":0.5,"y":2})", "0.5, 2");
  expectContract(point2, ZemPoint2d_make(1, 2), R"({"x":1,"y":2})", "1, 2");
  expectContract(point2, ZemPoint2d_make(0.1f, -1e20f), R"({"x":0.10000000149011612,"y":-1.0000000200408773e+20})",
                 "0.1, -1e+20");
  expectContract(point2, ZemPoint2d_make(INFINITY, -INFINITY), R"({"x":"inf","y":"-inf"})", "inf, -inf");

  auto point3 = ZEM_TYPE_CONTRACT(ZemPoint3d);
  expectDefault(point3, R"({"x":0,"y":0,"z":0})");
  expectContract(point3, ZemPoint3d_make(1, 2, 3), R"({"x":1,"y":2,"z":3})", "1, 2, 3");
  expectContract(point3, ZemPoint3d_make(-0.25f, 0, 1e-3f), R"({"x":-0.25,"y":0,"z":0.0010000000474974513})",
                 "-0.25, 0, 0.001");

  auto point4 = ZEM_TYPE_CONTRACT(ZemPoint4d);
  expectDefault(point4, R"({"x":0,"y":0,"z":0,"w":0})");
  expectContract(point4, ZemPoint4d_make(1, -2, 3.5f, 4), R"({"x":1,"y":-2,"z":3.5,"w":4})", "1, -2, 3.5, 4");
}

TEST(Point, ReadsStringsObjectsAndNothingElse) {
  // In a string, the comma must directly follow the number: "1 2" and "  3 ,4" both lose their
  // second coordinate, while spaces after the comma are skipped. If the first coordinate is no
  // number, the second is not read either. Object members are read independently, so a null x
  // still leaves y at 7. In the last case the 21st digit stands where the comma is expected, so y
  // stays 0.
  struct Case {
    const char *json;
    float x, y;
  } cases[] = {
      {R"("0.5, -2")", 0.5f, -2},  {R"("1,2")", 1, 2},         {R"("1 2")", 1, 0},
      {R"("  3 ,4")", 3, 0},       {R"("5,\n\t 6")", 5, 6},    {R"("x, 2")", 0, 0},
      {R"({"x":1})", 1, 0},        {R"({"y":"2.5"})", 0, 2.5f}, {R"({"x":null,"y":7})", 0, 7},
      {"7", 0, 0},                 {"[1,2]", 0, 0},            {"true", 0, 0},
      {R"("123456789012345678901,2")", 1.2345679e19f, 0},  // a number ends after 20 characters
  };
  for (const Case &c : cases) {
    ZemPoint2d p = ZemPoint2d_makeFromString(c.json);
    EXPECT_FLOAT_EQ(p.x, c.x) << c.json;
    EXPECT_FLOAT_EQ(p.y, c.y) << c.json;
  }
  // Coordinates missing at the end of the string are 0.
  ZemPoint4d p4 = ZemPoint4d_makeFromString(R"("1, 2, 3")");
  EXPECT_EQ(p4.z, 3);
  EXPECT_EQ(p4.w, 0);
}

TEST(Point, NonFiniteCoordinatesRoundTrip) {
  ZemPoint2d nan2 = ZemPoint2d_make(NAN, 1);
  EXPECT_EQ(takeText(ZemPoint2d_getString(nan2)), R"({"x":"nan","y":1})");
  EXPECT_TRUE(isnan(ZemPoint2d_makeFromString(R"({"x":"nan","y":1})").x));

  // The 3D point writes json-c's own unquoted forms and reads them back.
  std::string text = takeText(ZemPoint3d_getString(ZemPoint3d_make(NAN, INFINITY, -INFINITY)));
  EXPECT_EQ(text, R"({"x":NaN,"y":Infinity,"z":-Infinity})");
  ZemPoint3d back = ZemPoint3d_makeFromString(text.c_str());
  EXPECT_TRUE(isnan(back.x));
  EXPECT_EQ(back.y, INFINITY);
  EXPECT_EQ(back.z, -INFINITY);
  // A string member is converted whole: a number with trailing text gives 0.
  EXPECT_EQ(ZemPoint3d_makeFromString(R"({"x":"2.5","y":"2.5cm"})").x, 2.5f);
  EXPECT_EQ(ZemPoint3d_makeFromString(R"({"x":"2.5","y":"2.5cm"})").y, 0);
}

TEST(Point, Equality) {
  EXPECT_TRUE(ZemPoint2d_areEqual(ZemPoint2d_make(1, 1), ZemPoint2d_make(1.000009f, 1)));
  EXPECT_FALSE(ZemPoint2d_areEqual(ZemPoint2d_make(1, 1), ZemPoint2d_make(1.00002f, 1)));
  EXPECT_FALSE(ZemPoint2d_areEqual(ZemPoint2d_make(NAN, 1), ZemPoint2d_make(NAN, 1)));
  // The difference of two equal infinities is NaN, which is within no tolerance, so 2D points with
  // infinite coordinates are unequal even to themselves. The 3D comparison below accepts them; NaN
  // fails in both.
  EXPECT_FALSE(ZemPoint2d_areEqual(ZemPoint2d_make(INFINITY, 1), ZemPoint2d_make(INFINITY, 1)));

  EXPECT_TRUE(ZemPoint3d_areEqual(ZemPoint3d_make(INFINITY, 0, 0), ZemPoint3d_make(INFINITY, 0, 0)));
  EXPECT_FALSE(ZemPoint3d_areEqual(ZemPoint3d_make(0, 0, NAN), ZemPoint3d_make(0, 0, NAN)));
  EXPECT_TRUE(ZemPoint4d_areEqual(ZemPoint4d_make(0, 0, 0, 2), ZemPoint4d_make(0, 0, 0, 2.000005f)));
  EXPECT_FALSE(ZemPoint4d_areEqual(ZemPoint4d_make(0, 0, 0, 2), ZemPoint4d_make(0, 0, 0, 2.0001f)));
}

// EXPECT_FLOAT_EQ allows only a few rounding steps, far less than the tolerance of the areEqual
// functions at these sizes. Failures are reported at the lines in here, so the caller needs a
// trace to show which case ran.
void expectRectangle(ZemRectangle r, float cx, float cy, float w, float h) {
  EXPECT_FLOAT_EQ(r.center.x, cx);
  EXPECT_FLOAT_EQ(r.center.y, cy);
  EXPECT_FLOAT_EQ(r.size.x, w);
  EXPECT_FLOAT_EQ(r.size.y, h);
}

TEST(Rectangle, IntersectionAndUnion) {
  ZemRectangle unit = ZemRectangle_make(0, 0, 1, 1);
  // The unit rectangle spans -0.5..0.5 on both axes. In the second case the other one spans 0..1
  // in x: they share 0..0.5, center 0.25 and width 0.5, and together cover -0.5..1, center 0.25
  // and width 1.5. Without an overlap the intersection is all zeros, not an empty rectangle at the
  // touching edge.
  struct Case {
    ZemRectangle other;
    ZemRectangle intersection, unionOf;
  } cases[] = {
      // Touching edges do not intersect.
      {ZemRectangle_make(1, 0, 1, 1), ZemRectangle_make(0, 0, 0, 0), ZemRectangle_make(0.5f, 0, 2, 1)},
      {ZemRectangle_make(0.5f, 0, 1, 1), ZemRectangle_make(0.25f, 0, 0.5f, 1), ZemRectangle_make(0.25f, 0, 1.5f, 1)},
      // Overlapping by less than the tolerance is no overlap.
      {ZemRectangle_make(0, 0.999995f, 1, 1), ZemRectangle_make(0, 0, 0, 0), ZemRectangle_make(0, 0.4999975f, 1, 1.999995f)},
      // Containment gives the inner one back.
      {ZemRectangle_make(0.1f, -0.1f, 0.2f, 0.2f), ZemRectangle_make(0.1f, -0.1f, 0.2f, 0.2f), unit},
      // A zero-size rectangle far away still widens the union.
      {ZemRectangle_make(3, 4, 0, 0), ZemRectangle_make(0, 0, 0, 0), ZemRectangle_make(1.25f, 1.75f, 3.5f, 4.5f)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.other.center.x << "," << c.other.center.y);
    ZemRectangle i = ZemPoint2d_rectangleIntersection(unit, c.other);
    expectRectangle(i, c.intersection.center.x, c.intersection.center.y, c.intersection.size.x,
                    c.intersection.size.y);
    // The intersection must not depend on the order of its arguments.
    ZemRectangle swapped = ZemPoint2d_rectangleIntersection(c.other, unit);
    expectRectangle(swapped, i.center.x, i.center.y, i.size.x, i.size.y);
    expectRectangle(ZemPoint2d_rectangleUnion(unit, c.other), c.unionOf.center.x, c.unionOf.center.y,
                    c.unionOf.size.x, c.unionOf.size.y);
  }
}

TEST(Point, VectorOperations) {
  ZemPoint3d x = ZemPoint3d_make(1, 0, 0), y = ZemPoint3d_make(0, 1, 0);
  // The order of the arguments matters: swapping them would give (0, 0, -1).
  ZemPoint3d z = ZemPoint3d_crossProduct(x, y);
  EXPECT_TRUE(ZemPoint3d_areEqual(z, ZemPoint3d_make(0, 0, 1)));
  // The root of 9 + 16 + 144 = 169 is 13.
  EXPECT_FLOAT_EQ(ZemPoint3d_magnitude(ZemPoint3d_make(3, 4, 12)), 13);
  EXPECT_TRUE(ZemPoint3d_areEqual(ZemPoint3d_normalize(ZemPoint3d_make(0, 3, 4)), ZemPoint3d_make(0, 0.6f, 0.8f)));
  // A zero vector has no direction and gives NaN coordinates, so callers that may pass one have to
  // expect them.
  EXPECT_TRUE(isnan(ZemPoint3d_normalize(ZemPoint3d_make(0, 0, 0)).x));
  // The fourth coordinate counts towards the length like the others: -2 / 2 = -1.
  EXPECT_TRUE(ZemPoint4d_areEqual(ZemPoint4d_normalize(ZemPoint4d_make(0, 0, 0, -2)), ZemPoint4d_make(0, 0, 0, -1)));
  EXPECT_TRUE(ZemPoint3d_areEqual(ZemPoint3d_subtract(ZemPoint3d_add(x, y), y), x));
  EXPECT_TRUE(ZemPoint2d_areEqual(ZemPoint2d_multiply(ZemPoint2d_make(1, -2), 2), ZemPoint2d_make(2, -4)));
}

TEST(Point, RandomPointsStayWithinTheirLimits) {
  unsigned short state[3] = {1, 2, 3};
  unsigned short again[3] = {1, 2, 3};
  for (int i = 0; i < 100; ++i) {
    // Each coordinate has its own pair of limits, in either order, as w shows with 2 and -2. Equal
    // limits fix the value, so z must be exactly 5.
    ZemPoint4d p = ZemPoint4d_randomWithState(state, ZemPoint4d_make(0, -1, 5, 2), ZemPoint4d_make(1, 1, 5, -2));
    EXPECT_TRUE(p.x >= 0 && p.x <= 1 && p.y >= -1 && p.y <= 1 && p.z == 5 && p.w >= -2 && p.w <= 2);
    ZemPoint4d q = ZemPoint4d_randomWithState(again, ZemPoint4d_make(0, -1, 5, 2), ZemPoint4d_make(1, 1, 5, -2));
    // Equal states must repeat the draw bit for bit, not merely within the tolerance.
    EXPECT_TRUE(memcmp(&p, &q, sizeof p) == 0);
    ZemPoint2d r = ZemPoint2d_random(ZemPoint2d_make(-3, 10), ZemPoint2d_make(-2, 10));
    EXPECT_TRUE(r.x >= -3 && r.x <= -2 && r.y == 10);
  }
}

}  // namespace
