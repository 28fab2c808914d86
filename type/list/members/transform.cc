// The list of ZemTransform (see list_template.h).

#include "type/list/list_template.h"

#include "type/transform.h"

ZEM_LIST_MEMBER(ZemTransform, PLAIN, UNSORTED)
