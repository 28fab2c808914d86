// The function library on a bare parser object, as every expression set
// installs it.

#include <gtest/gtest.h>
#include <math.h>
#include <muParser.h>

#include <string>

#include "library/gradient_noise.h"
#include "library/math_expression_parser.h"

namespace {

// Each call builds a fresh parser, so no variable or setting carries over between expressions. The
// library goes in before Eval, because that is when muParser resolves the names. An expression it
// can't parse throws, which fails the calling test.
double evaluate(const std::string &expression) {
  mu::Parser parser;
  ZemMathExpressionParser_defineStandardLibrary(static_cast<mu::ParserBase *>(&parser));
  parser.SetExpr(expression);
  return parser.Eval();
}

// A tolerance of 0 demands an equal value, since EXPECT_NEAR accepts a difference up to and
// including the tolerance. NaN never passes, and 0 and -0 count as equal.
struct Case {
  const char *expression;
  double expected;
  double tolerance;
};

// Pins exact results, including those that come from shortened constants. Angles are in degrees,
// converted with 0.0174532925 and 57.2957795, so cos(90) is about 1.79e-9 and not 0, and
// rad2deg(pi) falls just short of 180. More precise factors would change results that these rows
// hold fixed.
TEST(MathExpressionLibrary, EveryFunction) {
  // The remainder operator binds like multiplication: 7 % 3 * 2 is 1 * 2 = 2, 2 ^ 3 % 5 is 8 % 5 =
  // 3, and 1 + 7 % 4 is 1 + 3 = 4. For smoothstep at 0.25, t * t * (3 - 2 * t) is 0.0625 * 2.5 =
  // 0.15625.
  const Case cases[] = {
      {"pi", 3.14159265359, 0},
      {"PI", 3.14159265359, 0},
      {"pi - _pi", 2.07e-13, 1e-15},
      {"_pi", M_PI, 0},
      {"_e", M_E, 0},
      {"7 % 3", 1, 0},
      {"-7 % 3", -1, 0},
      {"7.5 % 2", 1.5, 0},
      {"7 % 3 * 2", 2, 0},
      {"2 ^ 3 % 5", 3, 0},
      {"1 + 7 % 4", 4, 0},
      {"deg2rad(180)", 180 * 0.0174532925, 0},
      {"rad2deg(pi)", 179.99999995891, 1e-10},
      {"sin(90)", 1, 0},
      {"sin(30)", 0.5, 1e-9},
      {"cos(90)", 1.7949e-9, 1e-12},
      {"cos(0)", 1, 0},
      {"tan(45)", 0.99999999820510321, 1e-12},
      {"asin(1)", 89.99999997945, 1e-9},
      {"acos(0)", 89.99999997945, 1e-9},
      {"atan(1)", 44.999999989725, 1e-9},
      {"atan2(1, 0)", 89.99999997945, 1e-9},
      {"atan2(0, -1)", 179.99999995891, 1e-9},
      {"sinh(1)", 0.0174541786, 1e-10},
      {"cosh(0)", 1, 0},
      {"tanh(1)", tanh(0.0174532925), 1e-12},
      {"asinh(1)", asinh(1) * 57.2957795, 1e-12},
      {"acosh(2)", acosh(2) * 57.2957795, 1e-12},
      {"atanh(0.5)", atanh(0.5) * 57.2957795, 1e-12},
      {"round(2.5)", 3, 0},
      {"round(-2.5)", -2, 0},
      {"round(-0.5)", 0, 0},
      {"round(1.49)", 1, 0},
      // Halves go up, computed without the error of adding 0.5.
      {"round(0.49999999999999994)", 0, 0},
      {"round(-0.49999999999999994)", 0, 0},
      {"round(4503599627370497)", 4503599627370497.0, 0},  // 2^52 + 1
      {"round(-4503599627370497)", -4503599627370497.0, 0},
      {"round(1.5)", 2, 0},
      {"round(-1.5)", -1, 0},
      {"floor(-1.5)", -2, 0},
      {"ceil(-1.5)", -1, 0},
      {"trunc(-1.5)", -1, 0},
      {"fract(-0.25)", 0.75, 0},
      {"fract(2.75)", 0.75, 0},
      {"clamp(5, 0, 3)", 3, 0},
      {"clamp(-1, 0, 3)", 0, 0},
      {"clamp(0, 3, 1)", 1, 0},
      {"step(1, 1)", 1, 0},
      {"step(1, 0.5)", 0, 0},
      {"step(1, 2)", 1, 0},
      {"smoothstep(0, 1, 0.5)", 0.5, 0},
      {"smoothstep(0, 1, 0.25)", 0.15625, 0},
      {"smoothstep(0, 1, -1)", 0, 0},
      {"smoothstep(0, 1, 2)", 1, 0},
      {"smoothstep(1, 1, 1)", 0, 0},
      {"smoothstep(1, 1, 2)", 1, 0},
      {"smoothstep(1, 1, 0)", 0, 0},
      {"mix(2, 4, 0.25)", 2.5, 0},
      {"mix(2, 4, 1)", 4, 0},
      {"random(3, 3)", 3, 0},
      {"perlin1d(0.5)", -0.375, 0},
      {"perlin2d(0.5, 0.5)", -0.25, 0},
      {"perlin3d(0.5, 0.5, 0.5)", -0.25, 0},
      {"perlin4d(0.5, 0.5, 0.5, 0.5)", -0.125, 0},
      {"simplex1d(0.5)", 0.4374316525, 1e-9},
      {"simplex2d(0.5, 0.25)", -0.6717398809, 1e-9},
      {"simplex3d(0.5, 0.25, 0.125)", 0.3013817316, 1e-9},
      {"simplex4d(0.5, 0.25, 0.125, 0.75)", 0.3291463894, 1e-9},
      // What the parser itself brings stays, with "log" in base 10.
      {"log(100)", 2, 0},
      {"log10(1000)", 3, 0},
      {"ln(_e)", 1, 0},
      {"log2(8)", 3, 0},
      {"exp(0)", 1, 0},
      {"sqrt(16)", 4, 0},
      {"sign(-3)", -1, 0},
      {"rint(2.4)", 2, 0},
      {"abs(-3)", 3, 0},
      {"sum(1, 2, 3)", 6, 0},
      {"avg(1, 2, 3)", 2, 0},
      {"min(4, 2, 3)", 2, 0},
      {"max(4, 2, 3)", 4, 0},
      {"1 < 2 ? 10 : 20", 10, 0},
      {"1 || 0 && 0", 1, 0},
      {"-2 ^ 2", -4, 0},
  };
  // A wrong value doesn't stop the loop, so one run lists every mismatch with its expression. An
  // exception from the parser does end it, and the later rows then go unchecked.
  for (const Case &c : cases) {
    EXPECT_NEAR(evaluate(c.expression), c.expected, c.tolerance) << c.expression;
  }
}

// In muParser 0/0 is a NaN. A NaN equals nothing, so each check also proves that it didn't pass
// through. Both clamps come to 1, the smaller bound, whichever way round the bounds are written,
// and step gives 1 with the NaN on either side.
TEST(MathExpressionLibrary, NotANumberTakesTheValueWrittenSecond) {
  EXPECT_EQ(evaluate("clamp(0/0, 1, 2)"), 1);
  EXPECT_EQ(evaluate("clamp(0/0, 2, 1)"), 1);
  EXPECT_EQ(evaluate("step(0/0, 1)"), 1);
  EXPECT_EQ(evaluate("step(1, 0/0)"), 1);
}

// The expected values come from calling the noise functions directly, and they must match exactly.
// Passing doubles through unrounded would sample slightly different points.
TEST(MathExpressionLibrary, NoiseOfSeveralDimensionsTakesSinglePrecision) {
  // 0.1 is rounded to a float before the noise sees it.
  EXPECT_EQ(evaluate("perlin2d(0.1, 0.7)"), ZemGradientNoise_perlin_ZemPoint2d_ZemReal({0.1f, 0.7f}));
  EXPECT_EQ(evaluate("simplex3d(0.1, 0.7, 1.3)"), ZemGradientNoise_simplex_ZemPoint3d_ZemReal({0.1f, 0.7f, 1.3f}));
  // One dimension keeps double precision: the direct call gets 0.1, not 0.1f, which is about
  // 0.1000000015.
  EXPECT_EQ(evaluate("perlin1d(0.1)"), ZemGradientNoise_perlin_ZemReal_ZemReal(0.1));
}

// One parser is evaluated repeatedly here, which evaluate() can't do because it builds a new one
// per call. muParser may fold a function with constant arguments into a single number while
// parsing, and random(0, 1) would then repeat its first draw forever.
TEST(MathExpressionLibrary, RandomIsDrawnAtEveryEvaluation) {
  mu::Parser parser;
  ZemMathExpressionParser_defineStandardLibrary(static_cast<mu::ParserBase *>(&parser));
  parser.SetExpr("random(0, 1)");
  double first = parser.Eval();
  bool differed = false;
  // Stops at the first draw that differs. Ten equal draws in a row would be needed to fail by
  // chance.
  for (int i = 0; i < 10 && !differed; ++i) differed = parser.Eval() != first;
  EXPECT_TRUE(differed);
  EXPECT_GE(first, 0);
  EXPECT_LE(first, 1);
}

}  // namespace
