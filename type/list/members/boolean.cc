// The list of ZemBoolean (see list_template.h).

#include "type/list/list_template.h"

#include "type/boolean.h"

ZEM_LIST_MEMBER(ZemBoolean, PLAIN, UNSORTED)
