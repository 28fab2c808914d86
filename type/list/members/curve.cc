// The lists of the element types that type/curve.h declares (see list_template.h).

#include "type/list/list_template.h"

#include "type/curve.h"

ZEM_LIST_MEMBER(ZemCurve, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemCurveEasing, PLAIN, UNSORTED)
