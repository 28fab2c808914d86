// The list of ZemLayer (see type/list/list_template.h).

#include "type/list/list_template.h"

#include "library/layer.h"

ZEM_LIST_MEMBER(ZemLayer, REFERENCES_IN_PLACE, UNSORTED)
