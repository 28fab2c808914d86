// The list of ZemKey (see list_template.h).

#include "type/list/list_template.h"

#include "type/key.h"

ZEM_LIST_MEMBER(ZemKey, PLAIN, UNSORTED)
