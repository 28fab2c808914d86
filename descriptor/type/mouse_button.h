#pragma once
// The descriptors of mouse buttons.

#include "descriptor/types.h"
#include "type/mouse_button.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemMouseButton, kPlain)

}  // namespace zem::types
