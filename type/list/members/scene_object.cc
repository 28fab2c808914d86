// The list of ZemSceneObject (see list_template.h).

#include "type/list/list_template.h"

#include "type/scene_object.h"

ZEM_LIST_MEMBER(ZemSceneObject, REFERENCES, UNSORTED)
