// The list of ZemMouseButton (see list_template.h).

#include "type/list/list_template.h"

#include "type/mouse_button.h"

ZEM_LIST_MEMBER(ZemMouseButton, PLAIN, UNSORTED)
