#pragma once
// The descriptors of math expression lists.

#include "descriptor/types.h"
#include "library/math_expression_list.h"

namespace zem::types {

ZEM_DATA_TYPE(ZemMathExpressionList, kRetained)

}  // namespace zem::types
