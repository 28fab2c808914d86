#pragma once
// The descriptors of dictionaries.

#include "descriptor/types.h"
#include "type/dictionary.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemDictionary_ZemText_ZemReal, kRetained)

}  // namespace zem::types
