#pragma once
// The descriptors of dictionaries.

#include "descriptor/types.h"
#include "type/dictionary.h"

namespace zem::types {

ZEM_DATA_TYPE_RETAINED_REPLACING(ZemDictionary_ZemText_ZemReal)

}  // namespace zem::types
