#pragma once
// The descriptors of colours and their lists.

#include "descriptor/types.h"
#include "type/color.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemColor, kRetained)
ZEM_DATA_TYPE(ZemList_ZemColor, kRetained)

}  // namespace zem::types
