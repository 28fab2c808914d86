#pragma once
// Rounding a real to an integer, as the math and conversion nodes do it.

#include <math.h>
#include <stdint.h>

#include "type/integer.h"
#include "type/real.h"

namespace zem::node {

// The nearest integer, halves away from zero (2.5 gives 3, -2.5 gives -3).
// A conversion of NaN or of a value past the 64-bit range is undefined in
// C++, so NaN gives 0 and values past the range give the nearest bound.
inline ZemInteger roundToInteger(ZemReal value) {
  if (isnan(value)) return 0;
  const ZemReal rounded = round(value);
  // 2^63 is exact in a double; every double below it converts.
  if (rounded >= 9223372036854775808.0) return INT64_MAX;
  if (rounded < -9223372036854775808.0) return INT64_MIN;
  return static_cast<ZemInteger>(rounded);
}

}  // namespace zem::node
