// The lists of the element types that type/text.h declares (see list_template.h).

#include "type/list/list_template.h"

#include "type/text.h"

ZEM_LIST_MEMBER(ZemControlCode, PLAIN, SORTABLE)
ZEM_LIST_MEMBER(ZemText, REFERENCES, SORTABLE)
ZEM_LIST_MEMBER(ZemTextCase, PLAIN, UNSORTED)
