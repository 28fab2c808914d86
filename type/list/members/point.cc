// The lists of the element types that type/point.h declares (see list_template.h).

#include "type/list/list_template.h"

#include "type/point.h"

ZEM_LIST_MEMBER(ZemPoint2d, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemPoint3d, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemPoint4d, PLAIN, UNSORTED)
