// The list of ZemColor (see list_template.h).

#include "type/list/list_template.h"

#include "type/color.h"

ZEM_LIST_MEMBER(ZemColor, PLAIN, SORTABLE)
