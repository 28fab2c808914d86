#pragma once
// The descriptors of 2D transforms.

#include "descriptor/types.h"
#include "type/transform2d.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemTransform2d, kRetained)

}  // namespace zem::types
