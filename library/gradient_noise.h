#pragma once
// Gradient noise: deterministic Perlin and simplex noise at a position of one
// to four dimensions, giving one to four noise values.
//
// Every function is named ZemGradientNoise_<kind>_<position>_<result>. Those
// with a ZemReal result are the cores; the others call the core of their kind
// and position several times on shifted positions and round each component
// to single precision:
//
//   result ZemPoint2d: from a real x (core(x), core(x + 1)); from a point p
//                      (core(p), core(-p));
//   result ZemPoint3d: (core(p - 1), core(p), core(p + 1));
//   result ZemPoint4d: (core(p - 1), core(p), core(p + 1), core(p + 2)),
//
// shifting a real in double precision and a point's coordinates in single
// precision. One-dimensional cores work on the double as given; the cores of
// two to four dimensions compute in double precision from the point's floats.
// Every function is pure and may run on any thread.

#include "type/point.h"
#include "type/real.h"

#define ZEM_GRADIENT_NOISE_DECLARE(kind, Position) \
  ZemReal ZemGradientNoise_##kind##_##Position##_ZemReal(Position position);       \
  ZemPoint2d ZemGradientNoise_##kind##_##Position##_ZemPoint2d(Position position); \
  ZemPoint3d ZemGradientNoise_##kind##_##Position##_ZemPoint3d(Position position); \
  ZemPoint4d ZemGradientNoise_##kind##_##Position##_ZemPoint4d(Position position);

#ifdef __cplusplus
extern "C" {
#endif

ZEM_GRADIENT_NOISE_DECLARE(perlin, ZemReal)
ZEM_GRADIENT_NOISE_DECLARE(perlin, ZemPoint2d)
ZEM_GRADIENT_NOISE_DECLARE(perlin, ZemPoint3d)
ZEM_GRADIENT_NOISE_DECLARE(perlin, ZemPoint4d)
ZEM_GRADIENT_NOISE_DECLARE(simplex, ZemReal)
ZEM_GRADIENT_NOISE_DECLARE(simplex, ZemPoint2d)
ZEM_GRADIENT_NOISE_DECLARE(simplex, ZemPoint3d)
ZEM_GRADIENT_NOISE_DECLARE(simplex, ZemPoint4d)

#ifdef __cplusplus
}
#endif

#undef ZEM_GRADIENT_NOISE_DECLARE
