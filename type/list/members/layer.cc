// The list of ZemLayer (see list_template.h).

#include "type/list/list_template.h"

#include "type/layer.h"

ZEM_LIST_MEMBER(ZemLayer, REFERENCES, UNSORTED)
