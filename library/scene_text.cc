#include "library/scene_text.h"

#include "library/mesh.h"

ZemSceneObject ZemSceneText_make(ZemText text, ZemFont font, ZemAnchor anchor) {
  ZemSceneObject object = ZemSceneObject_makeText(text, font);
  // The renderer reads the first vertex's x (−0.5, 0 or −1) to tell whether
  // the quad is centred horizontally. The quads are shared: a line change
  // makes dozens of text objects, and each quad of its own would enter the
  // GL context to be uploaded and again to be freed.
  int stepsX = 0, stepsY = 0;
  switch (ZemAnchor_getHorizontal(anchor)) {
    case ZemHorizontalAlignment_Left: stepsX = 1; break;
    case ZemHorizontalAlignment_Right: stepsX = -1; break;
    default: break;
  }
  switch (ZemAnchor_getVertical(anchor)) {
    case ZemVerticalAlignment_Top: stepsY = -1; break;
    case ZemVerticalAlignment_Bottom: stepsY = 1; break;
    default: break;
  }
  object.mesh = ZemMesh_makeShiftedQuadWithoutNormals(stepsX, stepsY);
  return object;
}
