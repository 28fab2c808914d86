// The list of ZemWindowProperty (see list_template.h).

#include "type/list/list_template.h"

#include "type/window_property.h"

ZEM_LIST_MEMBER(ZemWindowProperty, REFERENCES, UNSORTED)
