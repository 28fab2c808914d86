// The list of ZemReal (see list_template.h).

#include "type/list/list_template.h"

#include "type/real.h"

ZEM_LIST_MEMBER(ZemReal, PLAIN, SORTABLE)
