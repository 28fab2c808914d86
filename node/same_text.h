#pragma once
// Whether a text a node keeps a copy of came again. A text that is not UTF-8
// (a controlling process may set one, and file names may hold such bytes)
// equals nothing by the text rule, not even itself: a node that acts on every
// change would act on every event. The same bytes count as the same text.

#include <string.h>

#include "type/text.h"

namespace zem::node {

inline bool isSameText(ZemText a, ZemText b) { return ZemText_areEqual(a, b) || (a && b && strcmp(a, b) == 0); }

}  // namespace zem::node
