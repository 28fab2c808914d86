// The list of ZemUrl (see list_template.h).

#include "type/list/list_template.h"

#include "type/url.h"

ZEM_LIST_MEMBER(ZemUrl, REFERENCES, SORTABLE)
