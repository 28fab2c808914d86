#pragma once
// The descriptors of data.

#include "descriptor/types.h"
#include "type/data.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemData, kRetained)

}  // namespace zem::types
