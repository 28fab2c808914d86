#pragma once
// The descriptors of fonts.

#include "descriptor/types.h"
#include "type/font.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemFont, kRetained)

}  // namespace zem::types
