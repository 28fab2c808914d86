// The lists of the element types that type/enumerations.h declares (see list_template.h).

#include "type/list/list_template.h"

#include "type/enumerations.h"

// Expands the list macro for the enumeration types, all of them PLAIN. Only the coordinate unit,
// the two alignments and the multisample setting are SORTABLE; being an enumeration does not by
// itself make a list sortable, so a new entry needs that choice made.
ZEM_LIST_MEMBER(ZemBlendMode, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemCoordinateUnit, PLAIN, SORTABLE)
ZEM_LIST_MEMBER(ZemCursor, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemHorizontalAlignment, PLAIN, SORTABLE)
ZEM_LIST_MEMBER(ZemIconPosition, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemImageColorDepth, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemImageWrapMode, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemListPosition, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemLoopType, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemModifierKey, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemMultisample, PLAIN, SORTABLE)
ZEM_LIST_MEMBER(ZemNumberComparison, PLAIN, UNSORTED)
ZEM_LIST_MEMBER(ZemVerticalAlignment, PLAIN, SORTABLE)
ZEM_LIST_MEMBER(ZemWrapMode, PLAIN, UNSORTED)
