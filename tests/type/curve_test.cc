/*
 * Checks the text, summary and list functions of ZemCurve and ZemCurveEasing, then the numbers
 * that the real, 2D and 3D curve functions return. The numeric tests are driven by tables: a row
 * gives the inputs and the expected fraction of the way from start to end, and a loop scales that
 * fraction by the range it passes in. Keeping fractions in the rows lets one row serve several
 * ranges. Arithmetic that can round is compared with a tolerance, while the point tests use values
 * that are exact in binary and compare exactly.
 */
#include "type/curve.h"

#include <gtest/gtest.h>
#include <math.h>

#include "tests/type/type_contract_harness.h"

namespace {

TEST(Curve, Enumerations) {
  auto curve = ZEM_TYPE_CONTRACT(ZemCurve);
  zem::test::expectContract(curve, ZemCurve_Linear, "\"linear\"", "Linear");
  zem::test::expectContract(curve, ZemCurve_Quadratic, "\"quadratic\"", "Quadratic");
  zem::test::expectContract(curve, ZemCurve_Cubic, "\"cubic\"", "Cubic");
  zem::test::expectContract(curve, ZemCurve_Circular, "\"circular\"", "Circular");
  zem::test::expectContract(curve, ZemCurve_Exponential, "\"exponential\"", "Exponential");
  zem::test::expectDefault(curve, "\"linear\"");
  // 5 is one past the last curve and -1 lies before the first. Both fall back to linear, in the
  // JSON text as well as in the summary.
  EXPECT_EQ(zem::test::textOf(curve, ZemCurve(5)), "\"linear\"");
  EXPECT_EQ(zem::test::takeText(ZemCurve_getSummary(ZemCurve(-1))), "Linear");

  auto easing = ZEM_TYPE_CONTRACT(ZemCurveEasing);
  zem::test::expectContract(easing, ZemCurveEasing_In, "\"in\"", "In");
  zem::test::expectContract(easing, ZemCurveEasing_Out, "\"out\"", "Out");
  zem::test::expectContract(easing, ZemCurveEasing_InOut, "\"in+out\"", "In + Out");
  zem::test::expectContract(easing, ZemCurveEasing_Middle, "\"middle\"", "Middle");
  zem::test::expectDefault(easing, "\"in\"");
  // The easings are numbered 0 to 3, so 4 is the first value outside and is written as the
  // default.
  EXPECT_EQ(zem::test::textOf(easing, ZemCurveEasing(4)), "\"in\"");
  EXPECT_EQ(ZemCurveEasing_makeFromString("\"In\""), ZemCurveEasing_In);
  EXPECT_EQ(ZemCurveEasing_makeFromString("\"in+out\""), ZemCurveEasing_InOut);

  ZemList_ZemCurve curves = ZemCurve_getAllowedValues();
  ASSERT_EQ(ZemListGetCount_ZemCurve(curves), 5u);
  // List positions count from 1 but the enumerators from 0, so value i sits at position i + 1.
  // This also pins the order of the list to the numeric order.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ZemListGetValue_ZemCurve(curves, i + 1), ZemCurve(i));
  // Retaining and then releasing is how the test lets go of the list, so it has to come after the
  // last read.
  ZemList_ZemCurve_retain(curves);
  ZemList_ZemCurve_release(curves);
  ZemList_ZemCurveEasing easings = ZemCurveEasing_getAllowedValues();
  ASSERT_EQ(ZemListGetCount_ZemCurveEasing(easings), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ZemListGetValue_ZemCurveEasing(easings, i + 1), ZemCurveEasing(i));
  ZemList_ZemCurveEasing_retain(easings);
  ZemList_ZemCurveEasing_release(easings);
}

// Fractions of the way from 0 to 1 at t = 0, 0.5 and 1, with loop type none.
struct Shape {
  ZemCurve curve;
  ZemCurveEasing easing;
  double atStart, atMiddle, atEnd;
};

TEST(Curve, EveryCurveAndEasingAtItsEndsAndMiddle) {
  // Easing in exponentially follows 2^(10(t-1)): 2^-10 at t = 0, 2^-5 = 0.03125 at t = 0.5 and 1
  // at t = 1. It therefore never starts at exactly 0.
  const double e = 0.0009765625;  // 2^-10
  // Easing in along a circle is 1 - sqrt(1 - t*t), which at t = 0.5 is 1 - sqrt(0.75), about
  // 0.134.
  const double circle = 1 - sqrt(0.75);
  // Out is In turned around, 1 - in(1 - t), so exponential Out ends at 1 - e. InOut runs In and
  // then Out at half size, hence e / 2 at its start. Middle runs Out and then In, and t = 0.5
  // already belongs to the second half: 0.5 + in(0) / 2 gives 0.5 + e / 2 for the exponential
  // curve.
  const Shape shapes[] = {
      {ZemCurve_Linear, ZemCurveEasing_In, 0, 0.5, 1},
      {ZemCurve_Linear, ZemCurveEasing_Out, 0, 0.5, 1},
      {ZemCurve_Linear, ZemCurveEasing_InOut, 0, 0.5, 1},
      {ZemCurve_Linear, ZemCurveEasing_Middle, 0, 0.5, 1},
      {ZemCurve_Quadratic, ZemCurveEasing_In, 0, 0.25, 1},
      {ZemCurve_Quadratic, ZemCurveEasing_Out, 0, 0.75, 1},
      {ZemCurve_Quadratic, ZemCurveEasing_InOut, 0, 0.5, 1},
      {ZemCurve_Quadratic, ZemCurveEasing_Middle, 0, 0.5, 1},
      {ZemCurve_Cubic, ZemCurveEasing_In, 0, 0.125, 1},
      {ZemCurve_Cubic, ZemCurveEasing_Out, 0, 0.875, 1},
      {ZemCurve_Cubic, ZemCurveEasing_InOut, 0, 0.5, 1},
      {ZemCurve_Cubic, ZemCurveEasing_Middle, 0, 0.5, 1},
      {ZemCurve_Circular, ZemCurveEasing_In, 0, circle, 1},
      {ZemCurve_Circular, ZemCurveEasing_Out, 0, 1 - circle, 1},
      {ZemCurve_Circular, ZemCurveEasing_InOut, 0, 0.5, 1},
      {ZemCurve_Circular, ZemCurveEasing_Middle, 0, 0.5, 1},
      {ZemCurve_Exponential, ZemCurveEasing_In, e, 0.03125, 1},
      {ZemCurve_Exponential, ZemCurveEasing_Out, 0, 1 - 0.03125, 1 - e},
      {ZemCurve_Exponential, ZemCurveEasing_InOut, e / 2, 0.5, 1 - e / 2},
      {ZemCurve_Exponential, ZemCurveEasing_Middle, 0, 0.5 + e / 2, 1},
  };
  for (const Shape &s : shapes) {
    // The assertions are shared by the rows, so the trace is what names the failing one.
    SCOPED_TRACE(testing::Message() << "curve " << s.curve << " easing " << s.easing);
    EXPECT_NEAR(ZemReal_curve(0, 0, 1, 1, s.curve, s.easing, ZemLoopType_None), s.atStart, 1e-15);
    EXPECT_NEAR(ZemReal_curve(0.5, 0, 1, 1, s.curve, s.easing, ZemLoopType_None), s.atMiddle, 1e-15);
    EXPECT_NEAR(ZemReal_curve(1, 0, 1, 1, s.curve, s.easing, ZemLoopType_None), s.atEnd, 1e-15);
    // Start and end scale the fraction.
    EXPECT_NEAR(ZemReal_curve(0.5, 10, 30, 1, s.curve, s.easing, ZemLoopType_None), 10 + 20 * s.atMiddle, 1e-12);
  }
}

// One call of ZemReal_curve with its time and duration; the fraction is of the range 0 to 10 used
// in the loop below.
struct Timing {
  double time, duration;
  ZemCurve curve;
  ZemCurveEasing easing;
  ZemLoopType loop;
  double fraction;
};

TEST(Curve, TimeAndLoopTypes) {
  // None clamps time: 3 of 2 reads as the end, -1 as the start. Loop keeps the fractional part, so
  // 2.25 gives 0.25 and -0.25 gives 0.75; at whole cycles time 1 restarts at 0 while time -1 gives
  // 1. Mirror runs back on odd cycles, so 1.25 gives 0.75. Quadratic InOut at 0.25 is in(0.5) / 2
  // = 0.125, and Middle is out(0.5) / 2 = 0.375. The rows with 9 read like linear.
  const Timing timings[] = {
      {1, 2, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_None, 0.5},
      {3, 2, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_None, 1},
      {-1, 2, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_None, 0},
      {0.25, 1, ZemCurve_Quadratic, ZemCurveEasing_InOut, ZemLoopType_None, 0.125},
      {0.75, 1, ZemCurve_Quadratic, ZemCurveEasing_InOut, ZemLoopType_None, 0.875},
      {0.25, 1, ZemCurve_Linear, ZemCurveEasing_Middle, ZemLoopType_None, 0.25},
      {0.25, 1, ZemCurve_Quadratic, ZemCurveEasing_Middle, ZemLoopType_None, 0.375},
      {2.25, 1, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_Loop, 0.25},
      {-0.25, 1, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_Loop, 0.75},
      {-1, 1, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_Loop, 1},
      {1, 1, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_Loop, 0},
      {1.25, 1, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_Mirror, 0.75},
      {2.25, 1, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_Mirror, 0.25},
      {-0.25, 1, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_Mirror, 0.25},
      {0.5, 1, ZemCurve(9), ZemCurveEasing_In, ZemLoopType_None, 0.5},
      {0.5, 1, ZemCurve_Linear, ZemCurveEasing(9), ZemLoopType(9), 0.5},
      // No duration: the start at time 0, the end after it.
      {0, 0, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_None, 0},
      {5, 0, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_None, 1},
      {-5, 0, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_None, 0},
  };
  for (const Timing &t : timings) {
    EXPECT_NEAR(ZemReal_curve(t.time, 0, 10, t.duration, t.curve, t.easing, t.loop), 10 * t.fraction, 1e-12)
        << "time " << t.time << " duration " << t.duration << " curve " << t.curve << " easing " << t.easing
        << " loop " << t.loop;
  }
  // Loop and Mirror have no cycle to fold time into when the duration is 0, so they give NaN where
  // None gives an end. NaN is unequal even to itself, hence isnan.
  EXPECT_TRUE(isnan(ZemReal_curve(0, 0, 10, 0, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_Loop)));
  EXPECT_TRUE(isnan(ZemReal_curve(5, 0, 10, 0, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_Mirror)));
}

TEST(Curve, Points) {
  // Time 1 of 2 is halfway, and the coordinates move separately: half of 10 and half of 20.
  ZemPoint2d p = ZemPoint2d_curve(1, {0, 0}, {10, 20}, 2, ZemCurve_Linear, ZemCurveEasing_In, ZemLoopType_None);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 10);
  // Quadratic In at 0.5 gives 0.25. That moves x from 0 up to 1, leaves y at 2 because its ends
  // are equal, and moves z from 4 down to 3.
  ZemPoint3d q =
      ZemPoint3d_curve(0.5, {0, 2, 4}, {4, 2, 0}, 1, ZemCurve_Quadratic, ZemCurveEasing_In, ZemLoopType_None);
  EXPECT_EQ(q.x, 1);
  EXPECT_EQ(q.y, 2);
  EXPECT_EQ(q.z, 3);
}

}  // namespace
