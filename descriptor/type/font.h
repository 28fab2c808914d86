#pragma once
// The descriptors of fonts.

#include "descriptor/types.h"
#include "type/font.h"

namespace zem::types {

ZEM_DATA_TYPE_RETAINED_REPLACING(ZemFont)

}  // namespace zem::types
