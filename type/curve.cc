// Animation curves and their evaluation.

#include "type/curve.h"

#include <math.h>

#include "type/contract.h"

// Evaluates timed transitions between two values and gives the curve and easing enumerations their
// JSON, text and summary forms. An evaluation runs in four steps: time becomes a fraction t, the
// easing maps t to a curve argument u, the curve shapes u, and the easing maps the result back to
// a fraction of the way from start to end. The point versions repeat this per coordinate. Nothing
// is kept between calls.
ZEM_MODULE_DETAILS(ZemCurve, R"({"title":"Curve","description":"Type of curve.","keywords":[],"version":"1.0.0",)"
                             R"("dependencies":["ZemReal","ZemPoint2d","ZemPoint3d","ZemLoopType","ZemCurveEasing"]})")
ZEM_MODULE_DETAILS(ZemCurveEasing, R"({"title":"Curve Easing","description":"Specifies which part of a curve is eased.",)"
                                   R"("keywords":[],"version":"1.0.0","dependencies":[]})")

namespace {

using zem::type::EnumerationValue;

constexpr EnumerationValue<ZemCurve> kCurves[] = {
    {ZemCurve_Linear, "linear", "Linear"},
    {ZemCurve_Quadratic, "quadratic", "Quadratic"},
    {ZemCurve_Cubic, "cubic", "Cubic"},
    {ZemCurve_Circular, "circular", "Circular"},
    {ZemCurve_Exponential, "exponential", "Exponential"},
};

constexpr EnumerationValue<ZemCurveEasing> kEasings[] = {
    {ZemCurveEasing_In, "in", "In"},
    {ZemCurveEasing_Out, "out", "Out"},
    {ZemCurveEasing_InOut, "in+out", "In + Out"},
    {ZemCurveEasing_Middle, "middle", "Middle"},
};

// The time as a fraction of the duration, by the loop type. The sign tests
// look at the time, not at the fraction.
double normalisedTime(double time, double duration, ZemLoopType loop) {
  double x = time / duration;
  // Time 0 over duration 0 is NaN and becomes 0, while time 5 over duration 0 is infinite and
  // clamps to 1.
  double t = isnan(x) ? 0 : fmin(fmax(x, 0), 1);
  if (loop == ZemLoopType_Loop) {
    t = fmod(x, 1);
    // fmod keeps the sign of x, so x = -0.25 stays -0.25 and needs the added 1 to become 0.75.
    if (time < 0) t += 1;
  } else if (loop == ZemLoopType_Mirror) {
    // A forth-and-back cycle spans two durations: x = 1.25 folds to 0.75, and x = -0.25 becomes
    // 1.75, then 0.25.
    t = fmod(x, 2);
    if (time < 0) t += 2;
    if (t > 1) t = 2 - t;
  }
  return t;
}

// The listed curves ignore the sign of u, which lets the easings pass arguments from -1 to 1. Each
// gives 1 at either end.
double shape(double u, ZemCurve curve) {
  switch (curve) {
    case ZemCurve_Linear: return fabs(u);
    case ZemCurve_Quadratic: return pow(u, 2);
    case ZemCurve_Cubic: return pow(fabs(u), 3);
    // The square root needs u within [-1, 1], which the easings keep for a t within [0, 1].
    case ZemCurve_Circular: return 1 - sqrt(1 - pow(u, 2));
    case ZemCurve_Exponential: return pow(2, 10 * (fabs(u) - 1));
  }
  return u;
}

}  // namespace

extern "C" {

ZemCurve ZemCurve_makeFromJson(json_object *js) { return zem::type::enumerationFromJson(js, kCurves, ZemCurve_Linear); }
ZEM_ENUMERATION_DEFINE(ZemCurve, kCurves, "linear", "Linear")

ZemCurveEasing ZemCurveEasing_makeFromJson(json_object *js) {
  return zem::type::enumerationFromJson(js, kEasings, ZemCurveEasing_In);
}
ZEM_ENUMERATION_DEFINE(ZemCurveEasing, kEasings, "in", "In")

ZemReal ZemReal_curve(ZemReal time, ZemReal start, ZemReal end, ZemReal duration, ZemCurve curve,
                      ZemCurveEasing easing, ZemLoopType loop) {
  const double t = normalisedTime(time, duration, loop);
  double u;
  // "Out" and the second half of "in+out" run u from -1 up to 0, so the curve is traversed
  // backwards.
  switch (easing) {
    case ZemCurveEasing_Out: u = t - 1; break;
    case ZemCurveEasing_InOut: u = t < 0.5 ? 2 * t : 2 * (t - 1); break;
    case ZemCurveEasing_Middle: u = 2 * (t - 0.5); break;
    default: u = t; break;
  }
  const double y = shape(u, curve);
  double f;
  // This switch must mirror the one above. With the quadratic curve at t = 0.25, "out" has u =
  // -0.75, y = 0.5625 and f = 0.4375; "in+out" has u = 0.5, y = 0.25 and f = 0.125; "middle" has u
  // = -0.5, y = 0.25 and f = 0.375.
  switch (easing) {
    case ZemCurveEasing_Out: f = 1 - y; break;
    case ZemCurveEasing_InOut: f = t < 0.5 ? y / 2 : 1 - y / 2; break;
    case ZemCurveEasing_Middle: f = t < 0.5 ? (1 - y) / 2 : (y + 1) / 2; break;
    default: f = y; break;
  }
  return f * (end - start) + start;
}

ZemPoint2d ZemPoint2d_curve(ZemReal time, ZemPoint2d start, ZemPoint2d end, ZemReal duration, ZemCurve curve,
                            ZemCurveEasing easing, ZemLoopType loop) {
  ZemPoint2d point;
  point.x = static_cast<float>(ZemReal_curve(time, start.x, end.x, duration, curve, easing, loop));
  point.y = static_cast<float>(ZemReal_curve(time, start.y, end.y, duration, curve, easing, loop));
  return point;
}

ZemPoint3d ZemPoint3d_curve(ZemReal time, ZemPoint3d start, ZemPoint3d end, ZemReal duration, ZemCurve curve,
                            ZemCurveEasing easing, ZemLoopType loop) {
  ZemPoint3d point;
  point.x = static_cast<float>(ZemReal_curve(time, start.x, end.x, duration, curve, easing, loop));
  point.y = static_cast<float>(ZemReal_curve(time, start.y, end.y, duration, curve, easing, loop));
  point.z = static_cast<float>(ZemReal_curve(time, start.z, end.z, duration, curve, easing, loop));
  return point;
}

}  // extern "C"
