// The list of ZemSceneObject (see type/list/list_template.h).

#include "type/list/list_template.h"

#include "library/scene_object.h"

ZEM_LIST_MEMBER(ZemSceneObject, REFERENCES_IN_PLACE, UNSORTED)
