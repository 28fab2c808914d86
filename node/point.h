/*
 * Declares the point functions and describes them to the engine as stateless nodes. Each
 * descriptor joins an identifier and a port table with an adapter that passes ports to the C
 * function by their number in that table, starting at 1. Tables, adapters and signatures must
 * therefore change together.
 */
#pragma once
// Point node classes.
//
//   zem.point.get.ZemPoint2d     point; x, y
//   zem.point.make.ZemPoint2d    x, y; point
//   zem.point.make.curve.ZemReal startPosition, endPosition, curve, easing,
//                                numberOfPoints; points (list of ZemReal)
//   zem.point.within.rectangle   point, center, width, height; withinRectangle
//
// Points along a line sample the curve from startPosition to endPosition at
// evenly spaced times from its start to its end; one point is the start.
// A point on the rectangle's edge is within it; NaN anywhere is not.

#include "descriptor/node_class.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/curve.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/point.h"
#include "descriptor/type/real.h"
#include "type/boolean.h"
#include "type/curve.h"
#include "type/integer.h"
#include "type/point.h"
#include "type/real.h"

extern "C" {
// Has two results, so one event updates both x and y.
void zem_point_get_ZemPoint2d__nodeEvent(ZemPoint2d point, ZemReal *x, ZemReal *y);
extern const char *const zem_point_get_ZemPoint2d__moduleDetails;

// Takes reals but stores floats, so get may return a slightly different number than was put in.
void zem_point_make_ZemPoint2d__nodeEvent(ZemReal x, ZemReal y, ZemPoint2d *point);
extern const char *const zem_point_make_ZemPoint2d__moduleDetails;

// Creates a new list for points at each call; a count of zero or less asks for an empty one.
void zem_point_make_curve_ZemReal__nodeEvent(ZemReal startPosition, ZemReal endPosition, ZemCurve curve,
                                             ZemCurveEasing easing, ZemInteger numberOfPoints,
                                             ZemList_ZemReal *points);
extern const char *const zem_point_make_curve_ZemReal__moduleDetails;

// The rectangle is given by its centre, not a corner, and its sides are parallel to the axes.
void zem_point_within_rectangle__nodeEvent(ZemPoint2d point, ZemPoint2d center, ZemReal width, ZemReal height,
                                           ZemBoolean *withinRectangle);
extern const char *const zem_point_within_rectangle__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
// One input and two outputs, so the outputs are ports 2 and 3.
inline constexpr PortDescriptor kGetPointPorts[] = {
    input("point", types::ZemPoint2d),
    output("x", types::ZemReal),
    output("y", types::ZemReal),
};
inline constexpr PortDescriptor kMakePointPorts[] = {
    input("x", types::ZemReal),
    input("y", types::ZemReal),
    output("point", types::ZemPoint2d),
};
// The samples are single reals, not points, hence the list type of the output.
inline constexpr PortDescriptor kMakeCurvePorts[] = {
    input("startPosition", types::ZemReal),
    input("endPosition", types::ZemReal),
    input("curve", types::ZemCurve),
    input("easing", types::ZemCurveEasing),
    input("numberOfPoints", types::ZemInteger),
    output("points", types::ZemList_ZemReal),
};
// Width and height have the same type; swapping their rows would still compile but test a
// rectangle turned on its side.
inline constexpr PortDescriptor kWithinRectanglePorts[] = {
    input("point", types::ZemPoint2d),
    input("center", types::ZemPoint2d),
    input("width", types::ZemReal),
    input("height", types::ZemReal),
    output("withinRectangle", types::ZemBoolean),
};
}  // namespace detail

// Exchanging out(2) and out(3) would go unnoticed by the compiler and swap the coordinates.
inline constexpr engine::NodeClassDescriptor kPointGetZemPoint2d = {
    .identifier = "zem.point.get.ZemPoint2d",
    .ports = detail::kGetPointPorts,
    .event = engine::adapter<&zem_point_get_ZemPoint2d__nodeEvent, engine::in(1), engine::out(2), engine::out(3)>,
};

inline constexpr engine::NodeClassDescriptor kPointMakeZemPoint2d = {
    .identifier = "zem.point.make.ZemPoint2d",
    .ports = detail::kMakePointPorts,
    .event = engine::adapter<&zem_point_make_ZemPoint2d__nodeEvent, engine::in(1), engine::in(2), engine::out(3)>,
};

// The five inputs follow the parameter order, and port 6 receives the finished list.
inline constexpr engine::NodeClassDescriptor kPointMakeCurveZemReal = {
    .identifier = "zem.point.make.curve.ZemReal",
    .ports = detail::kMakeCurvePorts,
    .event = engine::adapter<&zem_point_make_curve_ZemReal__nodeEvent, engine::in(1), engine::in(2), engine::in(3),
                             engine::in(4), engine::in(5), engine::out(6)>,
};

// Without isStateful or init, each test depends only on the current four inputs.
inline constexpr engine::NodeClassDescriptor kPointWithinRectangle = {
    .identifier = "zem.point.within.rectangle",
    .ports = detail::kWithinRectanglePorts,
    .event = engine::adapter<&zem_point_within_rectangle__nodeEvent, engine::in(1), engine::in(2), engine::in(3),
                             engine::in(4), engine::out(5)>,
};

}  // namespace zem::node
