/*
 * Takes 2D points apart, builds them, samples a curve into a list of reals and tests a point
 * against a rectangle. The functions share no state and can run in any order. Only the sampling
 * allocates: it creates the output list and fills it in place.
 */
#include "node/point.h"

#include "type/contract.h"

extern "C" {

void zem_point_get_ZemPoint2d__nodeEvent(ZemPoint2d point, ZemReal *x, ZemReal *y) {
  *x = point.x;
  *y = point.y;
}

// The coordinates are narrowed to float, so precision can be lost: 16777217 becomes 16777216.
void zem_point_make_ZemPoint2d__nodeEvent(ZemReal x, ZemReal y, ZemPoint2d *point) {
  *point = ZemPoint2d_make(static_cast<float>(x), static_cast<float>(y));
}

void zem_point_make_curve_ZemReal__nodeEvent(ZemReal startPosition, ZemReal endPosition, ZemCurve curve,
                                             ZemCurveEasing easing, ZemInteger numberOfPoints,
                                             ZemList_ZemReal *points) {
  // Zero and negative counts both become 0; casting a negative number straight to unsigned would
  // ask for an enormous list.
  const uint64_t count = numberOfPoints > 0 ? static_cast<uint64_t>(numberOfPoints) : 0;
  // Made at its full length at once: a count too large to hold gives a list
  // that could not be made (logged), not a loop of failing appends.
  *points = ZemListCreateWithCount_ZemReal(count, 0);
  ZemReal *values = ZemListGetData_ZemReal(*points);
  // Without storage there is nothing to fill, and the list stays as created.
  if (!values) return;
  // The last index is the duration, so both ends are sampled: five points use times 0 to 4 of 4.
  // For count 0 the subtraction wraps, but the loop does not run.
  const ZemReal duration = static_cast<ZemReal>(count - 1);
  for (uint64_t i = 0; i < count; ++i)
    values[i] = ZemReal_curve(static_cast<ZemReal>(i), startPosition, endPosition, duration, curve, easing,
                              ZemLoopType_None);
}

void zem_point_within_rectangle__nodeEvent(ZemPoint2d point, ZemPoint2d center, ZemReal width, ZemReal height,
                                           ZemBoolean *withinRectangle) {
  // The position is the centre, so half of each size lies on either side: centre 0 and width 4
  // accept x from -2 to 2. A negative size accepts nothing.
  const double x = point.x, y = point.y, cx = center.x, cy = center.y;
  *withinRectangle = x >= cx - width / 2 && x <= cx + width / 2 && y >= cy - height / 2 && y <= cy + height / 2;
}

}  // extern "C"

// Each text supplies the title, search keywords and version of one node.
ZEM_MODULE_DETAILS(zem_point_get_ZemPoint2d,
                   R"({"title":"Get 2D Point Values","keywords":["coordinate","x","y","split","components"],)"
                   R"("version":"2.0.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemPoint2d"}}})")
ZEM_MODULE_DETAILS(zem_point_make_ZemPoint2d,
                   R"({"title":"Make 2D Point","keywords":["coordinate","x","y","vector","position"],)"
                   R"("version":"2.0.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemPoint2d"}}})")
ZEM_MODULE_DETAILS(zem_point_make_curve_ZemReal,
                   R"({"title":"Make Points along Line","keywords":["curve","easing","interpolate","samples",)"
                   R"("path"],"version":"1.0.0","genericTypes":{"ZemGenericType1":{"defaultType":"ZemPoint2d"}}})")
ZEM_MODULE_DETAILS(zem_point_within_rectangle,
                   R"({"title":"Is within Rectangle","keywords":["inside","hit","contains","bounds","test"],)"
                   R"("version":"1.0.0"})")
