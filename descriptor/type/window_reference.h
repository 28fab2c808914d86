#pragma once
// The descriptors of window references.

#include "descriptor/types.h"
#include "type/window_reference.h"

namespace zem::types {

ZEM_DATA_TYPE_WITH_INTERPROCESS_FORM(ZemWindowReference, kRetained)

}  // namespace zem::types
