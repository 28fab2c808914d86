// The list of ZemScreen (see list_template.h).

#include "type/list/list_template.h"

#include "type/screen.h"

ZEM_LIST_MEMBER(ZemScreen, REFERENCES, UNSORTED)
