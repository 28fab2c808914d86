#pragma once
// The descriptors of rendered layers.

#include "descriptor/types.h"
#include "library/rendered_layers.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemRenderedLayers, kRetained)

}  // namespace zem::types
