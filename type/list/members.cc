// Every list type, one line per element type (see list_template.h).

#include "type/list/list_template.h"

#include "type/boolean.h"
#include "type/integer.h"
#include "type/real.h"

ZEM_LIST_MEMBER(ZemBoolean, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemInteger, PLAIN, SORTABLE)
ZEM_LIST_MEMBER(ZemReal, PLAIN, SORTABLE)
