#pragma once
// Text scene objects: a text in a font on a unit quad, placed so that the
// anchor's point of the quad lies at the object's origin. The scene renderer
// draws such an object with the text's image at one image pixel per screen
// pixel, whatever its transform's scale; layer hit tests use the quad.

#include "library/scene_object.h"
#include "type/anchor.h"
#include "type/font.h"
#include "type/text.h"

#ifdef __cplusplus
extern "C" {
#endif

// A text object (kind 10) holding `text` and `font`, whose mesh is one
// uploaded submesh of two triangles: a 1 × 1 quad textured from (0, 0) at its
// bottom left to (1, 1) at its top right, moved so that the anchor's corner,
// edge centre or centre lies at the origin. Nothing is retained. Without
// memory for the quad the object has no mesh (logged).
ZemSceneObject ZemSceneText_make(ZemText text, ZemFont font, ZemAnchor anchor);

#ifdef __cplusplus
}
#endif
