#pragma once
// Animation curves: the shape of a transition from a start value to an end
// value over a duration (ZemCurve), which end of it is eased
// (ZemCurveEasing), and the evaluators of a transition at a time.
//
// Both are enumerations with the usual type functions (see
// type/enumerations.h); a value outside the table writes the first value's
// keyword and name.

#include <json-c/json.h>

#include "type/enumerations.h"
#include "type/point.h"
#include "type/real.h"

typedef enum ZEM_ENUMERATION {
  ZemCurve_Linear = 0,
  ZemCurve_Quadratic = 1,
  ZemCurve_Cubic = 2,
  ZemCurve_Circular = 3,
  ZemCurve_Exponential = 4,
} ZemCurve;
ZEM_ENUMERATION_DECLARE(ZemCurve)

typedef enum ZEM_ENUMERATION {
  ZemCurveEasing_In = 0,
  ZemCurveEasing_Out = 1,
  ZemCurveEasing_InOut = 2,
  ZemCurveEasing_Middle = 3,
} ZemCurveEasing;
ZEM_ENUMERATION_DECLARE(ZemCurveEasing)

#ifdef __cplusplus
extern "C" {
#endif

// The value at `time` of the transition from `start` to `end` over
// `duration`. The time is first made a fraction of the duration: clamped to
// [0, 1] (NaN as 0) with loop type none, wrapped into [0, 1) with loop (a
// negative whole multiple of the duration gives the end), or folded back and
// forth with mirror. "In" eases the start, "out" the end, "in+out" both
// (passing halfway at the middle), "middle" neither end but the middle. The
// exponential curve starts 2^-10 of the way when eased in. A duration of 0
// gives the start at time 0 and the end after it with loop type none, and
// NaN with loop or mirror.
ZemReal ZemReal_curve(ZemReal time, ZemReal start, ZemReal end, ZemReal duration, ZemCurve curve,
                      ZemCurveEasing easing, ZemLoopType loop);
// Each coordinate through ZemReal_curve with the same time and settings.
ZemPoint2d ZemPoint2d_curve(ZemReal time, ZemPoint2d start, ZemPoint2d end, ZemReal duration, ZemCurve curve,
                            ZemCurveEasing easing, ZemLoopType loop);
ZemPoint3d ZemPoint3d_curve(ZemReal time, ZemPoint3d start, ZemPoint3d end, ZemReal duration, ZemCurve curve,
                            ZemCurveEasing easing, ZemLoopType loop);

#ifdef __cplusplus
}
#endif
