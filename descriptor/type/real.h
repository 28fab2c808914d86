#pragma once
// The descriptors of reals and their lists.

#include "descriptor/types.h"
#include "type/real.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemReal, kPlain)
ZEM_DATA_TYPE(ZemList_ZemReal, kRetained)

}  // namespace zem::types
