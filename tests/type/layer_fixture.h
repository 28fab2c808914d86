#pragma once
// What the layer and rendered-layer tests share: surfaceless GL, a font with
// exact metrics, values held for a test's length, and text objects with the
// quad that the scene renderer's text maker gives them.

#include <stdlib.h>

#include <cmath>
#include <string>

#include "framework/heap.h"
#include "type/anchor.h"
#include "type/font.h"
#include "type/layer.h"
#include "type/mesh.h"
#include "type/scene_object.h"
#include "type/text.h"

namespace zem::test {

[[maybe_unused]] inline const int kLayerFixtureEnvironment =
    setenv("EGL_PLATFORM", "surfaceless", 1) + setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);

// Exact numbers come from DejaVu Sans, which every test machine has.
inline ZemFont dejaVu(double pointSize = 28) {
  static ZemText name = [] {
    ZemText text = ZemText_make("DejaVu Sans");
    ZemRetain(text);
    return text;
  }();
  return ZemFont_make(name, pointSize, false, {1, 1, 1, 1}, ZemHorizontalAlignment_Left, 1, 1);
}

// Holds a layer for the length of a test.
struct HeldLayer {
  ZemLayer layer;
  explicit HeldLayer(ZemLayer made) : layer(made) { ZemLayer_retain(layer); }
  ~HeldLayer() { ZemLayer_release(layer); }
  HeldLayer(const HeldLayer &) = delete;
  HeldLayer &operator=(const HeldLayer &) = delete;
  const ZemSceneObject &object() const { return layer.sceneObject; }
};

// A text object with its quad: the unit square, shifted so that the anchor's
// point lies at the origin (as the scene renderer's text maker makes it).
inline ZemSceneObject textObject(const char *text, ZemAnchor anchor = ZemAnchor_makeCentered(),
                                 ZemFont font = dejaVu()) {
  ZemSceneObject object = ZemSceneObject_makeText(ZemText_make(text), font);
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
  auto *positions = static_cast<ZemPoint4d *>(malloc(4 * sizeof(ZemPoint4d)));
  auto *coordinates = static_cast<ZemPoint4d *>(malloc(4 * sizeof(ZemPoint4d)));
  auto *elements = static_cast<unsigned int *>(malloc(6 * sizeof(unsigned int)));
  for (int i = 0; i < 4; ++i) {
    float x = i % 2 ? 0.5f : -0.5f, y = i >= 2 ? 0.5f : -0.5f;
    positions[i] = {x + dx, y + dy, 0, 1};
    coordinates[i] = {x + 0.5f, y + 0.5f, 0, 1};
  }
  const unsigned int order[6] = {2, 0, 1, 1, 3, 2};
  for (int i = 0; i < 6; ++i) elements[i] = order[i];
  object.mesh = ZemMesh_makeFromSingleSubmesh(ZemSubmesh_makeFromBuffers(
      4, positions, nullptr, nullptr, nullptr, coordinates, 6, elements, ZemMesh_IndividualTriangles));
  return object;
}

inline ZemText named(const char *name) { return ZemText_make(name); }

inline bool close(float a, float b, float tolerance = 1e-5f) { return std::fabs(a - b) <= tolerance; }

}  // namespace zem::test
