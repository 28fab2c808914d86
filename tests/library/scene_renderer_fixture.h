#pragma once
// Scenes for the scene renderer's tests: coloured quads in layer coordinates
// (the default camera shows x from −1 to 1 of the plane z = 0), trees built
// from them, and renders read back as pixels with row 0 at the bottom.
// Surfaceless EGL and the software rasteriser, so pixels do not depend on
// the machine.

#include <stdlib.h>

#include <initializer_list>
#include <ostream>
#include <vector>

#include "framework/heap.h"
#include "library/scene_renderer.h"
#include "tests/library/shader_fixture.h"

namespace zem::test {

// One renderer, released with the fixture.
struct Renderer {
  explicit Renderer(uint32_t width = 64, uint32_t height = 64, float backingScaleFactor = 1) {
    renderer = ZemSceneRenderer_make(backingScaleFactor);
    ZemRetain(renderer);
    if (width || height) ZemSceneRenderer_regenerateProjectionMatrix(renderer, width, height);
  }
  ~Renderer() { ZemRelease(renderer); }
  Renderer(const Renderer &) = delete;
  Renderer &operator=(const Renderer &) = delete;
  ZemSceneRenderer operator->() const { return renderer; }
  operator ZemSceneRenderer() const { return renderer; }

  ZemSceneRenderer renderer;
};

struct Rendered {
  ZemImage image = nullptr;  // held
  ZemImage depth = nullptr;  // held
  uint32_t width = 0, height = 0;
  std::vector<Pixel> pixels;  // RGBA, row 0 at the bottom

  Rendered() = default;
  Rendered(const Rendered &) = delete;
  Rendered &operator=(const Rendered &) = delete;
  Rendered(Rendered &&other) noexcept { *this = std::move(other); }
  Rendered &operator=(Rendered &&other) noexcept {
    std::swap(image, other.image);
    std::swap(depth, other.depth);
    width = other.width;
    height = other.height;
    pixels = std::move(other.pixels);
    return *this;
  }
  ~Rendered() {
    ZemImage_release(image);
    ZemImage_release(depth);
  }
  Pixel at(uint32_t x, uint32_t y) const { return pixels.at(static_cast<size_t>(y) * width + x); }
  // The 16-bit depth at a pixel (the depth image must have been asked for).
  uint16_t depthAt(uint32_t x, uint32_t y) const {
    auto *values = reinterpret_cast<const uint16_t *>(ZemImage_getBuffer(depth, GL_DEPTH_COMPONENT16));
    return values ? values[static_cast<size_t>(y) * width + x] : 0;
  }
};

// BGRA bytes of an image as RGBA pixels.
inline std::vector<Pixel> pixelsOf(ZemImage image) {
  std::vector<Pixel> pixels;
  const unsigned char *bytes = ZemImage_getBuffer(image, GL_BGRA);
  if (!bytes) return pixels;
  for (uint64_t i = 0; i < image->pixelsWide * image->pixelsHigh; ++i)
    pixels.push_back({bytes[4 * i + 2], bytes[4 * i + 1], bytes[4 * i], bytes[4 * i + 3]});
  return pixels;
}

inline Rendered render(ZemSceneRenderer renderer, ZemMultisample multisample = ZemMultisample_Off,
                       bool withDepth = false, ZemImageColorDepth colorDepth = ZemImageColorDepth_8) {
  Rendered result;
  ZemSceneRenderer_renderToImage(renderer, &result.image, colorDepth, multisample,
                                 withDepth ? &result.depth : nullptr);
  ZemImage_retain(result.image);
  ZemImage_retain(result.depth);
  if (!result.image) return result;
  result.width = static_cast<uint32_t>(result.image->pixelsWide);
  result.height = static_cast<uint32_t>(result.image->pixelsHigh);
  result.pixels = pixelsOf(result.image);
  return result;
}

inline Rendered render(ZemSceneRenderer renderer, ZemSceneObject root, ZemMultisample multisample = ZemMultisample_Off,
                       bool withDepth = false) {
  ZemSceneRenderer_setRootSceneObject(renderer, root);
  return render(renderer, multisample, withDepth);
}

// An opaque colour from 8-bit components.
inline ZemColor color(int r, int g, int b, int a = 255) {
  return ZemColor_makeWithRGBA(r / 255.0, g / 255.0, b / 255.0, a / 255.0);
}

// A quad of one colour centred at (x, y, z), flat to the camera.
inline ZemSceneObject colorQuad(ZemColor c, float x, float y, float width, float height, float z = 0,
                                ZemBlendMode blendMode = ZemBlendMode_Normal) {
  ZemSceneObject quad = ZemSceneObject_makeQuad(ZemShader_makeUnlitColorShader(c), {x, y, z}, {0, 0, 0}, width, height);
  quad.blendMode = blendMode;
  return quad;
}

// The same quad with a mesh of its own, freed (inside the GL context) with
// the last tree that holds it.
inline ZemSceneObject ownQuad(ZemColor c, float x, float y, float width, float height, float z = 0) {
  return ZemSceneObject_make(ZemMesh_copy(ZemMesh_makeQuadWithoutNormals()), ZemShader_makeUnlitColorShader(c),
                             ZemTransform_makeEuler({x, y, z}, {0, 0, 0}, {width, height, 1}), nullptr);
}

// DejaVu Sans, which every test machine has, in white.
inline ZemFont dejaVu(double pointSize = 14) {
  static ZemText name = [] {
    ZemText text = ZemText_make("DejaVu Sans");
    ZemText_retain(text);
    return text;
  }();
  return ZemFont_make(name, pointSize, false, {1, 1, 1, 1}, ZemHorizontalAlignment_Left, 1, 1);
}

// A group holding the objects, with a transform.
inline ZemSceneObject group(std::initializer_list<ZemSceneObject> children,
                            ZemTransform transform = ZemTransform_makeIdentity()) {
  ZemList_ZemSceneObject list = ZemListCreate_ZemSceneObject();
  for (const ZemSceneObject &child : children) ZemListAppendValue_ZemSceneObject(list, child);
  return ZemSceneObject_makeGroup(list, transform);
}

// The reference count a holder would see, without changing it.
inline int countOf(const void *value) {
  ZemRetain(value);
  return ZemRelease(value);
}

}  // namespace zem::test
