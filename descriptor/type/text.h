#pragma once
// The descriptors of texts, their lists and control codes.

#include "descriptor/types.h"
#include "type/text.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemText, kRetained)
ZEM_DATA_TYPE(ZemList_ZemText, kRetained)
ZEM_DATA_TYPE(ZemControlCode, kPlain)

}  // namespace zem::types
