#pragma once
// The descriptors of keys.

#include "descriptor/types.h"
#include "type/key.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemKey, kPlain)

}  // namespace zem::types
