#pragma once
// The descriptors of booleans and their lists.

#include "descriptor/types.h"
#include "type/boolean.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemBoolean, kPlain)
ZEM_DATA_TYPE(ZemList_ZemBoolean, kRetained)

}  // namespace zem::types
