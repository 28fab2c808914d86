// The list of ZemAnchor (see list_template.h).

#include "type/list/list_template.h"

#include "type/anchor.h"

ZEM_LIST_MEMBER(ZemAnchor, PLAIN, UNSORTED)
