#include "library/scene_text.h"

#include <stdlib.h>

#include "framework/app.h"

ZemSceneObject ZemSceneText_make(ZemText text, ZemFont font, ZemAnchor anchor) {
  ZemSceneObject object = ZemSceneObject_makeText(text, font);

  auto *positions = static_cast<ZemPoint4d *>(malloc(4 * sizeof(ZemPoint4d)));
  auto *textureCoordinates = static_cast<ZemPoint4d *>(malloc(4 * sizeof(ZemPoint4d)));
  auto *elements = static_cast<unsigned int *>(malloc(6 * sizeof(unsigned int)));
  if (!positions || !textureCoordinates || !elements) {
    free(positions);
    free(textureCoordinates);
    free(elements);
    ZemLog("ZemSceneText.c", __LINE__, __func__, "Error: Couldn't allocate the quad of a text object.");
    return object;
  }

  // The renderer reads the first vertex's x (−0.5, 0 or −1) to tell whether
  // the quad is centred horizontally.
  float dx = 0, dy = 0;
  switch (ZemAnchor_getHorizontal(anchor)) {
    case ZemHorizontalAlignment_Left: dx = 0.5f; break;
    case ZemHorizontalAlignment_Right: dx = -0.5f; break;
    default: break;
  }
  switch (ZemAnchor_getVertical(anchor)) {
    case ZemVerticalAlignment_Top: dy = -0.5f; break;
    case ZemVerticalAlignment_Bottom: dy = 0.5f; break;
    default: break;
  }
  for (int i = 0; i < 4; ++i) {
    float u = static_cast<float>(i & 1), v = static_cast<float>(i >> 1);
    positions[i] = {u - 0.5f + dx, v - 0.5f + dy, 0, 1};
    textureCoordinates[i] = {u, v, 0, 1};
  }
  const unsigned int quadElements[6] = {2, 0, 1, 1, 3, 2};
  for (int i = 0; i < 6; ++i) elements[i] = quadElements[i];

  object.mesh = ZemMesh_makeFromSingleSubmesh(ZemSubmesh_makeFromBuffers(
      4, positions, nullptr, nullptr, nullptr, textureCoordinates, 6, elements, ZemMesh_IndividualTriangles));
  return object;
}
