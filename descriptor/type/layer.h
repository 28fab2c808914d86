#pragma once
// The descriptors of layers and their lists.

#include "descriptor/types.h"
#include "library/layer.h"

namespace zem::types {

ZEM_DATA_TYPE_RETAINED_IN_PLACE(ZemLayer)
ZEM_DATA_TYPE(ZemList_ZemLayer, kRetained)

}  // namespace zem::types
