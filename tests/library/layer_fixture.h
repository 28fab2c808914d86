#pragma once
// What the layer and rendered-layer tests share: surfaceless GL, a font with
// exact metrics, values held for a test's length, and text objects.

#include <stdlib.h>

#include <cmath>
#include <string>

#include "framework/heap.h"
#include "library/layer.h"
#include "library/mesh.h"
#include "library/scene_object.h"
#include "library/scene_text.h"
#include "type/anchor.h"
#include "type/font.h"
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

// A text object as the scene renderer's text maker makes it: the unit quad,
// shifted so that the anchor's point lies at the origin.
inline ZemSceneObject textObject(const char *text, ZemAnchor anchor = ZemAnchor_makeCentered(),
                                 ZemFont font = dejaVu()) {
  return ZemSceneText_make(ZemText_make(text), font, anchor);
}

inline ZemText named(const char *name) { return ZemText_make(name); }

inline bool close(float a, float b, float tolerance = 1e-5f) { return std::fabs(a - b) <= tolerance; }

}  // namespace zem::test
