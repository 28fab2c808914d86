/*
 * Lets the engine copy, print and fire enumeration values without knowing their C++ types.
 */
#pragma once
// The descriptors of enumerations.

#include "descriptor/types.h"
#include "type/enumerations.h"

namespace zem::types {

// Plain types get null retain, release and replace, yet must still declare _retain and _release,
// which the macro names.
ZEM_DATA_TYPE(ZemListPosition, kPlain)
ZEM_DATA_TYPE(ZemNumberComparison, kPlain)
ZEM_DATA_TYPE(ZemWrapMode, kPlain)
ZEM_DATA_TYPE(ZemHorizontalAlignment, kPlain)
ZEM_DATA_TYPE(ZemModifierKey, kPlain)
ZEM_DATA_TYPE(ZemLoopType, kPlain)
ZEM_DATA_TYPE(ZemMultisample, kPlain)
ZEM_DATA_TYPE(ZemImageColorDepth, kPlain)
ZEM_DATA_TYPE(ZemIconPosition, kPlain)

}  // namespace zem::types
