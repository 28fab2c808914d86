// The list of ZemInteger (see list_template.h).

#include "type/list/list_template.h"

#include "type/integer.h"

ZEM_LIST_MEMBER(ZemInteger, PLAIN, SORTABLE)
