// The list of ZemImage (see type/list/list_template.h).

#include "type/list/list_template.h"

#include "library/image.h"

ZEM_LIST_MEMBER(ZemImage, REFERENCES, UNSORTED)
