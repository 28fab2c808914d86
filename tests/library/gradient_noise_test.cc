/*
 * Checks Perlin and simplex noise in one to four dimensions through free functions named after
 * their input and result types. Calls with a real result return one double, while calls with a
 * point result return noise at several shifted or mirrored positions. The one-value functions are
 * pinned by zeros, reference numbers and a hand calculation; most point results are then compared
 * with one-value calls, so those comparisons rest on the earlier tests. The last test feeds in
 * positions beyond 32 bits, infinities and NaN. The tests share no state and can run in any order.
 */
#include "library/gradient_noise.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

// Gradient noise multiplies each gradient by the distance from its cell corner, so on a corner
// that product is 0 and the fade of 0 drops the far side. The positions 256 and 1000 check this
// past the wrap at 256 cells.
TEST(GradientNoise, PerlinCoresVanishAtIntegerPositions) {
  for (float v : {-3.0f, -1.0f, 0.0f, 1.0f, 2.0f, 255.0f, 256.0f, 1000.0f}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(ZemGradientNoise_perlin_ZemReal_ZemReal(v), 0);
    EXPECT_EQ(ZemGradientNoise_perlin_ZemPoint2d_ZemReal({v, v + 3}), 0);
    EXPECT_EQ(ZemGradientNoise_perlin_ZemPoint3d_ZemReal({v, -v, 7}), 0);
    EXPECT_EQ(ZemGradientNoise_perlin_ZemPoint4d_ZemReal({v, 1, -v, 2}), 0);
    EXPECT_EQ(ZemGradientNoise_simplex_ZemReal_ZemReal(v), 0);
  }
  // Two-dimensional simplex corners lie on a skewed grid, so integer positions are not corners in
  // general; the origin is one.
  EXPECT_EQ(ZemGradientNoise_simplex_ZemPoint2d_ZemReal({0, 0}), 0);
}

struct Reference {
  const char *what;
  double value;
  double expected;
  // Largest allowed difference. 0 demands equality and suits exact binary fractions such as
  // -0.375, while 1e-9 covers expected values written to ten decimals.
  double tolerance;
};

TEST(GradientNoise, ReferenceValues) {
  const Reference references[] = {
      {"perlin1d(0.5)", ZemGradientNoise_perlin_ZemReal_ZemReal(0.5), -0.375, 0},
      // Cells wrap modulo 256, also below 0.
      {"perlin1d(-0.5)", ZemGradientNoise_perlin_ZemReal_ZemReal(-0.5), 0.125, 0},
      {"perlin1d(255.5)", ZemGradientNoise_perlin_ZemReal_ZemReal(255.5), 0.125, 0},
      {"simplex1d(0.5)", ZemGradientNoise_simplex_ZemReal_ZemReal(0.5), 0.4374316525, 1e-9},
      {"simplex1d(1.5)", ZemGradientNoise_simplex_ZemReal_ZemReal(1.5), 0.1874707082, 1e-9},
      {"perlin2d(0.5, 0.5)", ZemGradientNoise_perlin_ZemPoint2d_ZemReal({0.5f, 0.5f}), -0.25, 0},
      {"perlin3d(0.5, 0.5, 0.5)", ZemGradientNoise_perlin_ZemPoint3d_ZemReal({0.5f, 0.5f, 0.5f}), -0.25, 0},
      {"perlin4d(0.5, 0.5, 0.5, 0.5)", ZemGradientNoise_perlin_ZemPoint4d_ZemReal({0.5f, 0.5f, 0.5f, 0.5f}), -0.125,
       0},
      {"perlin4d(0.25, 0.75, 0.5, 0.125)",
       ZemGradientNoise_perlin_ZemPoint4d_ZemReal({0.25f, 0.75f, 0.5f, 0.125f}), -0.1896299224, 1e-9},
      {"simplex2d(0.5, 0.25)", ZemGradientNoise_simplex_ZemPoint2d_ZemReal({0.5f, 0.25f}), -0.6717398809, 1e-9},
      {"simplex3d(0.5, 0.25, 0.125)", ZemGradientNoise_simplex_ZemPoint3d_ZemReal({0.5f, 0.25f, 0.125f}),
       0.3013817316, 1e-9},
      {"simplex4d(0.5, 0.25, 0.125, 0.75)",
       ZemGradientNoise_simplex_ZemPoint4d_ZemReal({0.5f, 0.25f, 0.125f, 0.75f}), 0.3291463894, 1e-9},
  };
  for (const Reference &reference : references) {
    EXPECT_NEAR(reference.value, reference.expected, reference.tolerance) << reference.what;
  }
}

// Worked through by hand from the definitions: P[0] = 151, P[1] = 160,
// P[151] = 17 (gradient 2), P[160] = 119 (gradient 8). At t = 0.25:
// fade = 0.103515625, left 0.25 * 2, right -0.75 * 8, so
// 0.25 * (0.5 + 0.103515625 * (-6 - 0.5)).
TEST(GradientNoise, OneDimensionalPerlinByHand) {
  // Comes to 0.25 * (0.5 - 0.6728515625) = -0.043212890625.
  EXPECT_DOUBLE_EQ(ZemGradientNoise_perlin_ZemReal_ZemReal(0.25), 0.25 * (0.5 + 0.103515625 * -6.5));
  EXPECT_DOUBLE_EQ(ZemGradientNoise_perlin_ZemReal_ZemReal(256.25), ZemGradientNoise_perlin_ZemReal_ZemReal(0.25));
}

TEST(GradientNoise, MultiComponentResultsShiftTheCore) {
  // The second component is the noise one unit further on: 0.5 and 1.5 give the two simplex1d
  // values of the reference table, rounded to float.
  ZemPoint2d pair = ZemGradientNoise_simplex_ZemReal_ZemPoint2d(0.5);
  EXPECT_FLOAT_EQ(pair.x, 0.43743166f);
  EXPECT_FLOAT_EQ(pair.y, 0.18747071f);

  ZemPoint2d position = {0.5f, 0.25f};
  // Here the second component is taken at the negated position. The casts are needed because the
  // one-value function returns a double and the components are floats.
  ZemPoint2d mirrored = ZemGradientNoise_simplex_ZemPoint2d_ZemPoint2d(position);
  EXPECT_EQ(mirrored.x, static_cast<float>(ZemGradientNoise_simplex_ZemPoint2d_ZemReal(position)));
  EXPECT_EQ(mirrored.y, static_cast<float>(ZemGradientNoise_simplex_ZemPoint2d_ZemReal({-0.5f, -0.25f})));

  ZemPoint3d p3 = {0.5f, 0.25f, 0.125f};
  // Three components shift all coordinates by -1, 0 and +1, so x of the result comes from 0.5 - 1,
  // 0.25 - 1 and 0.125 - 1.
  ZemPoint3d triple = ZemGradientNoise_perlin_ZemPoint3d_ZemPoint3d(p3);
  EXPECT_EQ(triple.x, static_cast<float>(ZemGradientNoise_perlin_ZemPoint3d_ZemReal({-0.5f, -0.75f, -0.875f})));
  EXPECT_EQ(triple.y, static_cast<float>(ZemGradientNoise_perlin_ZemPoint3d_ZemReal(p3)));
  EXPECT_EQ(triple.z, static_cast<float>(ZemGradientNoise_perlin_ZemPoint3d_ZemReal({1.5f, 1.25f, 1.125f})));

  // Four components use the shifts -1, 0, +1 and +2.
  ZemPoint4d quadruple = ZemGradientNoise_perlin_ZemReal_ZemPoint4d(0.25);
  EXPECT_EQ(quadruple.x, static_cast<float>(ZemGradientNoise_perlin_ZemReal_ZemReal(-0.75)));
  EXPECT_EQ(quadruple.y, static_cast<float>(ZemGradientNoise_perlin_ZemReal_ZemReal(0.25)));
  EXPECT_EQ(quadruple.z, static_cast<float>(ZemGradientNoise_perlin_ZemReal_ZemReal(1.25)));
  EXPECT_EQ(quadruple.w, static_cast<float>(ZemGradientNoise_perlin_ZemReal_ZemReal(2.25)));
}

// Far outside the 32-bit cells the values mean little, but they are finite
// and in range (simplex1d once gave ±∞ from |x| ≥ 2^31), and no table read
// leaves the table (ASan).
TEST(GradientNoise, FarOutsideTheIntegerRangeStaysFiniteAndInRange) {
  auto expectInRange = [](double value, const char *what, double at) {
    EXPECT_TRUE(std::isfinite(value)) << what << " at " << at;
    EXPECT_LE(fabs(value), 1.0) << what << " at " << at;
  };
  // The first two values lie just outside the signed 32-bit range on either side. 1e15 + 0.25
  // still has a fraction as a double; 1e300 has none.
  for (double v : {2147483648.0, -2147483649.0, 3e9 + 0.5, -7.25e12, 1e15 + 0.25, 1e300, -1e300}) {
    expectInRange(ZemGradientNoise_perlin_ZemReal_ZemReal(v), "perlin1d", v);
    expectInRange(ZemGradientNoise_simplex_ZemReal_ZemReal(v), "simplex1d", v);
  }
  // Beyond 2^31 the fraction still shapes the value, as near the origin.
  EXPECT_NE(ZemGradientNoise_simplex_ZemReal_ZemReal(3e9 + 0.5), 0);
  for (float v : {3e10f, -3e10f, 1e38f, -1e38f}) {
    expectInRange(ZemGradientNoise_perlin_ZemPoint4d_ZemReal({v, v, v, v}), "perlin4d", v);
    expectInRange(ZemGradientNoise_perlin_ZemPoint3d_ZemReal({v, 0.5f, -v}), "perlin3d", v);
    expectInRange(ZemGradientNoise_simplex_ZemPoint2d_ZemReal({v, -v}), "simplex2d", v);
    expectInRange(ZemGradientNoise_simplex_ZemPoint3d_ZemReal({v, 1, -v}), "simplex3d", v);
    expectInRange(ZemGradientNoise_simplex_ZemPoint4d_ZemReal({v, 2, -v, 0}), "simplex4d", v);
  }
  // Not-a-number and infinite positions propagate, as geometry does, without
  // reading outside the table.
  for (double v : {double(NAN), double(INFINITY), -double(INFINITY)}) {
    // NaN equals nothing, itself included, so only isnan can check this. Infinite positions must
    // also give NaN, not infinity.
    EXPECT_TRUE(std::isnan(ZemGradientNoise_perlin_ZemReal_ZemReal(v))) << v;
    EXPECT_TRUE(std::isnan(ZemGradientNoise_simplex_ZemReal_ZemReal(v))) << v;
  }
}

}  // namespace
