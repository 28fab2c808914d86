// The list of ZemTransform2d (see list_template.h).

#include "type/list/list_template.h"

#include "type/transform2d.h"

ZEM_LIST_MEMBER(ZemTransform2d, PLAIN, UNSORTED)
