#pragma once
// The descriptors of integers and their lists.

#include "descriptor/types.h"
#include "type/integer.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemInteger, kPlain)
ZEM_DATA_TYPE(ZemList_ZemInteger, kRetained)

}  // namespace zem::types
