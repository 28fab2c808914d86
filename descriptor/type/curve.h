#pragma once
// The descriptors of curves and their easings.

#include "descriptor/types.h"
#include "type/curve.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemCurve, kPlain)
ZEM_DATA_TYPE(ZemCurveEasing, kPlain)

}  // namespace zem::types
