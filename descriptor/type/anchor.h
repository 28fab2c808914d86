#pragma once
// The descriptors of anchors.

#include "descriptor/types.h"
#include "type/anchor.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemAnchor, kRetained)

}  // namespace zem::types
