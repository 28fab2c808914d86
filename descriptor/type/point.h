#pragma once
// The descriptors of points.

#include "descriptor/types.h"
#include "type/point.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemPoint2d, kRetained)

}  // namespace zem::types
