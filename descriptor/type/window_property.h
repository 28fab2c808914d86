#pragma once
// The descriptors of window properties and their lists.

#include "descriptor/types.h"
#include "type/window_property.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemWindowProperty, kRetained)
ZEM_DATA_TYPE(ZemList_ZemWindowProperty, kRetained)

}  // namespace zem::types
