// The function library of every expression: what the parser itself offers,
// with trigonometry in degrees and the shader-style helpers and noise.

#include <math.h>
#include <muParser.h>

#include "library/gradient_noise.h"
#include "library/math_expression_parser.h"

namespace {

// Ten and nine significant digits: results such as cos(90) ≈ 1.79e-9 depend
// on exactly these factors.
constexpr double kDegreesToRadians = 0.0174532925;
constexpr double kRadiansToDegrees = 57.2957795;
// Twelve digits, a little above the full-precision value of "_pi".
constexpr double kPi = 3.14159265359;

double deg2rad(double x) { return x * kDegreesToRadians; }
double rad2deg(double x) { return x * kRadiansToDegrees; }
double sinInDegrees(double x) { return sin(x * kDegreesToRadians); }
double cosInDegrees(double x) { return cos(x * kDegreesToRadians); }
double tanInDegrees(double x) { return tan(x * kDegreesToRadians); }
double asinInDegrees(double x) { return asin(x) * kRadiansToDegrees; }
double acosInDegrees(double x) { return acos(x) * kRadiansToDegrees; }
double atanInDegrees(double x) { return atan(x) * kRadiansToDegrees; }
double atan2InDegrees(double y, double x) { return atan2(y, x) * kRadiansToDegrees; }
// The hyperbolic functions scale like the circular ones, so that an
// expression switching between them keeps its units.
double sinhInDegrees(double x) { return sinh(x * kDegreesToRadians); }
double coshInDegrees(double x) { return cosh(x * kDegreesToRadians); }
double tanhInDegrees(double x) { return tanh(x * kDegreesToRadians); }
double asinhInDegrees(double x) { return asinh(x) * kRadiansToDegrees; }
double acoshInDegrees(double x) { return acosh(x) * kRadiansToDegrees; }
double atanhInDegrees(double x) { return atanh(x) * kRadiansToDegrees; }

// Halves go up, as floor(x + 0.5) has them, without the rounding of that sum
// (which made 0.49999999999999994 round to 1 and 2^52 + 1 to 2^52 + 2): the
// fraction x − floor(x) is exact.
double muparser_rint(double x) {
  double whole = floor(x);
  return x - whole >= 0.5 ? whole + 1 : whole;
}
double fract(double x) { return x - floor(x); }

// The comparisons are false when a NaN takes part, and the value written
// second is chosen then.
double clamp(double x, double minimum, double maximum) {
  double atLeastMinimum = x > minimum ? x : minimum;
  return atLeastMinimum < maximum ? atLeastMinimum : maximum;
}
double step(double edge, double x) { return x < edge ? 0 : 1; }
double smoothstep(double edge0, double edge1, double x) {
  double t = (x - edge0) / (edge1 - edge0);
  t = t > 0 ? t : 0;
  t = t < 1 ? t : 1;
  return t * t * (3 - 2 * t);
}
double mix(double a, double b, double t) { return b * t + (1 - t) * a; }

// Coordinates of the noise of two to four dimensions are single precision.
double perlin2d(double x, double y) {
  return ZemGradientNoise_perlin_ZemPoint2d_ZemReal({static_cast<float>(x), static_cast<float>(y)});
}
double perlin3d(double x, double y, double z) {
  return ZemGradientNoise_perlin_ZemPoint3d_ZemReal(
      {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
}
double perlin4d(double x, double y, double z, double w) {
  return ZemGradientNoise_perlin_ZemPoint4d_ZemReal(
      {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)});
}
double simplex2d(double x, double y) {
  return ZemGradientNoise_simplex_ZemPoint2d_ZemReal({static_cast<float>(x), static_cast<float>(y)});
}
double simplex3d(double x, double y, double z) {
  return ZemGradientNoise_simplex_ZemPoint3d_ZemReal(
      {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
}
double simplex4d(double x, double y, double z, double w) {
  return ZemGradientNoise_simplex_ZemPoint4d_ZemReal(
      {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)});
}

using Unary = double (*)(double);
using Binary = double (*)(double, double);

}  // namespace

extern "C" void ZemMathExpressionParser_defineStandardLibrary(void *parserObject) {
  mu::ParserBase &parser = *static_cast<mu::ParserBase *>(parserObject);
  parser.DefineConst("pi", kPi);
  parser.DefineConst("PI", kPi);
  parser.DefineOprt("%", static_cast<Binary>(fmod), mu::prMUL_DIV, mu::oaLEFT, true);
  parser.DefineFun("deg2rad", deg2rad);
  parser.DefineFun("rad2deg", rad2deg);
  parser.DefineFun("sin", sinInDegrees);
  parser.DefineFun("cos", cosInDegrees);
  parser.DefineFun("tan", tanInDegrees);
  parser.DefineFun("asin", asinInDegrees);
  parser.DefineFun("acos", acosInDegrees);
  parser.DefineFun("atan", atanInDegrees);
  parser.DefineFun("atan2", atan2InDegrees);
  parser.DefineFun("sinh", sinhInDegrees);
  parser.DefineFun("cosh", coshInDegrees);
  parser.DefineFun("tanh", tanhInDegrees);
  parser.DefineFun("asinh", asinhInDegrees);
  parser.DefineFun("acosh", acoshInDegrees);
  parser.DefineFun("atanh", atanhInDegrees);
  parser.DefineFun("round", muparser_rint);
  parser.DefineFun("floor", static_cast<Unary>(floor));
  parser.DefineFun("ceil", static_cast<Unary>(ceil));
  parser.DefineFun("trunc", static_cast<Unary>(trunc));
  parser.DefineFun("fract", fract);
  parser.DefineFun("clamp", clamp);
  parser.DefineFun("step", step);
  parser.DefineFun("smoothstep", smoothstep);
  parser.DefineFun("mix", mix);
  // Drawn anew at every evaluation, even with constant arguments.
  parser.DefineFun("random", ZemReal_random, false);
  parser.DefineFun("perlin1d", ZemGradientNoise_perlin_ZemReal_ZemReal);
  parser.DefineFun("perlin2d", perlin2d);
  parser.DefineFun("perlin3d", perlin3d);
  parser.DefineFun("perlin4d", perlin4d);
  parser.DefineFun("simplex1d", ZemGradientNoise_simplex_ZemReal_ZemReal);
  parser.DefineFun("simplex2d", simplex2d);
  parser.DefineFun("simplex3d", simplex3d);
  parser.DefineFun("simplex4d", simplex4d);
  // The parser's own "log" is the natural logarithm and its "_pi" stops at
  // twelve decimals; expressions have always meant base 10 by "log" ("ln" is
  // the natural one) and full precision by "_pi".
  parser.DefineFun("log", static_cast<Unary>(log10));
  parser.DefineConst("_pi", M_PI);
}
