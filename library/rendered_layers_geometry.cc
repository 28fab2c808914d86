// Where rendered layers lie: corners, bounds and hit tests recomputed from the
// recorded scene-object tree, the target's size and its backing scale factor.

#include <math.h>
#include <string.h>

#include <vector>

#include "framework/heap.h"
#include "library/image_text.h"
#include "library/rendered_layers.h"
#include "library/shader.h"
#include "type/transform.h"

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

bool isTextObject(const ZemSceneObject &object) {
  return object.type == ZemSceneObjectSubType_Text && object.text;
}

float objectScaleOf(const ZemSceneObject &object) { return object.shader ? object.shader->objectScale : 1; }

// How an object's corners follow the transforms: ordinary objects go
// through the full matrices; text and real-size objects stay upright at
// their own size, and only their centre moves.
struct Extent {
  enum Kind { Ordinary, Text, RealSize } kind = Ordinary;
  ZemPoint2d size = {1, 1};
};

// The size one image pixel per target pixel gives an image.
ZemPoint2d realSizeScale(const ZemRenderedLayers &renderedLayers, const ZemSceneObject &object, ZemImage image) {
  auto imageWide = static_cast<float>(image->pixelsWide), imageHigh = static_cast<float>(image->pixelsHigh);
  auto sx = static_cast<float>(2.0 * static_cast<double>(imageWide) /
                               static_cast<double>(static_cast<float>(renderedLayers.pixelsWide)));
  float sy = sx * imageHigh / imageWide;
  if (object.preservePhysicalSize) {
    float factor = renderedLayers.backingScaleFactor / image->scaleFactor;
    sx = static_cast<float>(static_cast<double>(sx) * factor);
    sy = static_cast<float>(static_cast<double>(sy) * factor);
  }
  return ZemPoint2d_make(sx, sy);
}

Extent extentOf(const ZemRenderedLayers &renderedLayers, const ZemSceneObject &object) {
  Extent extent;
  if (isTextObject(object)) {
    extent.kind = Extent::Text;
    extent.size = ZemRenderedLayers_getTextSize(renderedLayers, object.text, object.font, true);
  } else if (object.isRealSize && object.shader) {
    if (ZemImage image = ZemShader_getUniform_ZemImage(object.shader, "texture")) {
      extent.kind = Extent::RealSize;
      extent.size = realSizeScale(renderedLayers, object, image);
      ZemImage_release(image);
    }
  }
  return extent;
}

void matrixOf(const ZemSceneObject &object, float matrix[16]) { ZemTransform_getMatrix(object.transform, matrix); }

// The ancestors of ZemRenderedLayers_findLayer, root first.
struct Ancestors {
  const ZemSceneObject *objects;
  uint64_t count;
};

Ancestors ancestorsIn(ZemList_ZemSceneObject list) {
  return {ZemListGetData_ZemSceneObject(list), ZemListGetCount_ZemSceneObject(list)};
}

void scaleCorners(ZemPoint3d corners[4], float scale) {
  for (int i = 0; i < 4; ++i) {
    corners[i].x *= scale;
    corners[i].y *= scale;
  }
}

void transformCorners(const float matrix[16], ZemPoint3d corners[4]) {
  for (int i = 0; i < 4; ++i) corners[i] = ZemTransform_transformPoint(matrix, corners[i]);
}

// The transform chain: the object's own transform (when asked), then its
// ancestors' from the parent to the root.
void applyChain(Ancestors ancestors, ZemPoint3d *point, ZemPoint3d *corners, bool applyOwnTransform,
                const Extent &extent, const ZemSceneObject &object) {
  float matrix[16];
  bool ordinary = extent.kind == Extent::Ordinary;
  if (applyOwnTransform) {
    matrixOf(object, matrix);
    if (ordinary && corners) transformCorners(matrix, corners);
    *point = ZemTransform_transformPoint(matrix, *point);
  }
  for (uint64_t i = ancestors.count; i-- > 0;) {
    matrixOf(ancestors.objects[i], matrix);
    if (ordinary && corners) transformCorners(matrix, corners);
    *point = ZemTransform_transformPoint(matrix, *point);
  }
  if (!ordinary && corners) {
    for (int i = 0; i < 4; ++i) {
      corners[i].x = corners[i].x * extent.size.x + point->x;
      corners[i].y = corners[i].y * extent.size.y + point->y;
    }
  }
}

void handOut(const ZemPoint3d &point, const ZemPoint3d corners[4], ZemPoint2d *outCenter, ZemPoint2d outCorners[4]) {
  if (outCenter) *outCenter = ZemPoint2d_make(point.x, point.y);
  if (outCorners) {
    for (int i = 0; i < 4; ++i) outCorners[i] = ZemPoint2d_make(corners[i].x, corners[i].y);
  }
}

// ZemText_areEqual of a name against an ASCII one, without the Unicode
// comparison when both are ASCII (the names of nearly every layer): then
// equal texts are equal bytes.
bool isNamed(ZemText objectName, ZemText asciiName) {
  if (!objectName) return false;
  const auto *a = reinterpret_cast<const unsigned char *>(objectName);
  const auto *b = reinterpret_cast<const unsigned char *>(asciiName);
  size_t i = 0;
  while (a[i] && a[i] == b[i]) {
    if (a[i] >= 0x80) return ZemText_areEqual(objectName, asciiName);
    ++i;
  }
  if (!a[i] && !b[i]) return true;
  for (; a[i]; ++i) {
    if (a[i] >= 0x80) return ZemText_areEqual(objectName, asciiName);
  }
  return false;
}

bool isAscii(ZemText text) {
  for (const char *p = text; *p; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

// Depth first, the root itself first, as ZemSceneObject_find searches, but
// keeping the path as pointers into the tree instead of a retained list.
const ZemSceneObject *findNamed(const ZemSceneObject &object, ZemText name, bool asciiName,
                                std::vector<const ZemSceneObject *> &path) {
  if (name && asciiName ? isNamed(object.name, name) : ZemText_areEqual(object.name, name)) return &object;
  uint64_t count = ZemListGetCount_ZemSceneObject(object.childObjects);
  if (!count) return nullptr;
  const ZemSceneObject *children = ZemListGetData_ZemSceneObject(object.childObjects);
  path.push_back(&object);
  for (uint64_t i = 0; i < count; ++i) {
    if (const ZemSceneObject *found = findNamed(children[i], name, asciiName, path)) return found;
  }
  path.pop_back();
  return nullptr;
}

// Inside the triangle (a, b, c), edges included; a triangle of no area holds
// no point (its comparisons meet values that are not numbers).
bool isPointInTriangle(ZemPoint2d a, ZemPoint2d b, ZemPoint2d c, ZemPoint2d p) {
  float twiceArea = -b.y * c.x + a.y * (-b.x + c.x) + a.x * (b.y - c.y) + b.x * c.y;
  auto area = static_cast<float>(0.5 * static_cast<double>(twiceArea));
  double k = 1 / (2 * static_cast<double>(area));
  auto s = static_cast<float>(k * static_cast<double>(a.y * c.x - a.x * c.y + (c.y - a.y) * p.x + (a.x - c.x) * p.y));
  auto t = static_cast<float>(k * static_cast<double>(a.x * b.y - a.y * b.x + (a.y - b.y) * p.x + (b.x - a.x) * p.y));
  return s >= 0 && t >= 0 && s + t <= 1;
}

// Visits the object and then each of its descendants, depth first, with the
// corners each is drawn at under `parentMatrix`; stops at the first visit
// that returns true, and says whether one did.
template <typename Visit>
bool anyLayerCorners(const float parentMatrix[16], ZemRenderedLayers renderedLayers, ZemSceneObject object,
                     const Visit &visit) {
  float own[16], complete[16];
  matrixOf(object, own);
  ZemTransform_multiplyMatrices4x4(own, parentMatrix, complete);
  ZemPoint2d corners[4];
  if (ZemRenderedLayers_getTransformedLayer2(complete, nullptr, corners, renderedLayers, object) && visit(corners))
    return true;
  uint64_t count = ZemListGetCount_ZemSceneObject(object.childObjects);
  const ZemSceneObject *children = ZemListGetData_ZemSceneObject(object.childObjects);
  for (uint64_t i = 0; i < count; ++i)
    if (anyLayerCorners(complete, renderedLayers, children[i], visit)) return true;
  return false;
}

}  // namespace

ZemPoint2d ZemRenderedLayers_getTextSize(ZemRenderedLayers renderedLayers, ZemText text, ZemFont font,
                                         bool includeTrailingWhiteSpace) {
  if (renderedLayers.pixelsWide == 0 || renderedLayers.pixelsHigh == 0) return ZemPoint2d_make(0, 0);
  ZemRectangle rectangle = ZemImage_getTextRectangle(text, font, includeTrailingWhiteSpace);
  float wp = rectangle.size.x * renderedLayers.backingScaleFactor;
  float hp = rectangle.size.y * renderedLayers.backingScaleFactor;
  float width = wp / static_cast<float>(renderedLayers.pixelsWide) * 2;
  // A text without width has no height either, rather than 0 / 0.
  float height = wp != 0 ? width * (hp / wp) : 0;
  return ZemPoint2d_make(width, height);
}

bool ZemRenderedLayers_getLayerCorners(ZemSceneObject object, ZemPoint3d corners[4]) {
  if (!object.mesh || object.mesh->submeshCount == 0) return false;
  const ZemSubmesh &submesh = object.mesh->submeshes[0];
  // The quad's four corners are read, so a mesh of three vertices has none.
  if (submesh.vertexCount < 4 || !submesh.positions) return false;
  for (int i = 0; i < 4; ++i) corners[i] = ZemPoint3d_make(submesh.positions[i].x, submesh.positions[i].y, 0);
  return true;
}

ZemPoint3d ZemRenderedLayers_getQuadCenter(const ZemPoint3d corners[4]) {
  return ZemPoint3d_make((corners[0].x + corners[1].x + corners[2].x + corners[3].x) / 4,
                         (corners[0].y + corners[1].y + corners[2].y + corners[3].y) / 4, 0);
}

void ZemRenderedLayers_applyTransforms(ZemList_ZemSceneObject ancestors, ZemPoint3d *point, ZemPoint3d *corners,
                                       bool applyOwnTransform, ZemRenderedLayers renderedLayers,
                                       ZemSceneObject object) {
  if (!point) return;
  applyChain(ancestorsIn(ancestors), point, corners, applyOwnTransform, extentOf(renderedLayers, object), object);
}

bool ZemRenderedLayers_getTransformedLayer2(const float matrix[16], ZemPoint2d *center, ZemPoint2d corners[4],
                                            ZemRenderedLayers renderedLayers, ZemSceneObject object) {
  ZemPoint3d quad[4];
  if (!ZemRenderedLayers_getLayerCorners(object, quad)) return false;
  bool text = isTextObject(object);
  if (!object.shader && !text) return false;
  if (!text) scaleCorners(quad, objectScaleOf(object));
  ZemPoint3d middle = ZemTransform_transformPoint(matrix, ZemPoint3d_make(0, 0, 0));
  Extent extent = extentOf(renderedLayers, object);
  if (extent.kind == Extent::Ordinary) {
    transformCorners(matrix, quad);
  } else {
    for (int i = 0; i < 4; ++i) {
      quad[i].x = quad[i].x * extent.size.x + middle.x;
      quad[i].y = quad[i].y * extent.size.y + middle.y;
    }
  }
  handOut(middle, quad, center, corners);
  return true;
}

bool ZemRenderedLayers_getRectRecursive(const float parentMatrix[16], ZemRectangle *rect, bool rectIsValid,
                                        ZemRenderedLayers renderedLayers, ZemSceneObject object) {
  anyLayerCorners(parentMatrix, renderedLayers, object, [&](const ZemPoint2d corners[4]) {
    ZemRectangle box = ZemRenderedLayers_getBoundingBox(corners);
    *rect = rectIsValid ? ZemPoint2d_rectangleUnion(*rect, box) : box;
    rectIsValid = true;
    return false;
  });
  return rectIsValid;
}

bool ZemRenderedLayers_getRect(ZemRectangle *rect, ZemRenderedLayers renderedLayers, ZemSceneObject object) {
  return ZemRenderedLayers_getRectRecursive(kIdentity, rect, false, renderedLayers, object);
}

ZemRectangle ZemRenderedLayers_getBoundingBox(const ZemPoint2d corners[4]) {
  float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    minX = fminf(minX, corners[i].x);
    maxX = fmaxf(maxX, corners[i].x);
    minY = fminf(minY, corners[i].y);
    maxY = fmaxf(maxY, corners[i].y);
  }
  float width = maxX - minX, height = maxY - minY;
  return ZemRectangle_make(static_cast<float>(minX + width / 2.0), static_cast<float>(minY + height / 2.0), width,
                           height);
}

bool ZemRenderedLayers_getTransformedLayer(ZemList_ZemSceneObject ancestors, ZemPoint2d *center,
                                           ZemPoint2d corners[4], bool includeChildren,
                                           ZemRenderedLayers renderedLayers, ZemSceneObject object) {
  ZemPoint3d quad[4], middle;
  if (includeChildren) {
    // The rectangle already holds the object's own transform and the sizes
    // of its texts and real-size images: only the ancestors move it.
    ZemRectangle r;
    if (!ZemRenderedLayers_getRect(&r, renderedLayers, object)) return false;
    float hx = r.size.x * 0.5f, hy = r.size.y * 0.5f;
    quad[0] = ZemPoint3d_make(r.center.x - hx, r.center.y - hy, 0);
    quad[1] = ZemPoint3d_make(r.center.x + hx, r.center.y - hy, 0);
    quad[2] = ZemPoint3d_make(r.center.x - hx, r.center.y + hy, 0);
    quad[3] = ZemPoint3d_make(r.center.x + hx, r.center.y + hy, 0);
    middle = ZemRenderedLayers_getQuadCenter(quad);
    applyChain(ancestorsIn(ancestors), &middle, quad, false, Extent{}, object);
  } else {
    if (!ZemRenderedLayers_getLayerCorners(object, quad)) return false;
    bool text = isTextObject(object);
    if (!object.shader && !text) return false;
    if (!text) scaleCorners(quad, objectScaleOf(object));
    Extent extent = extentOf(renderedLayers, object);
    if (extent.kind == Extent::Text) {
      // Upright at the size of its text about its origin, as it is drawn;
      // its quad is shifted by its anchor already.
      middle = ZemPoint3d_make(0, 0, 0);
      applyChain(ancestorsIn(ancestors), &middle, quad, true, extent, object);
      middle = ZemRenderedLayers_getQuadCenter(quad);
    } else {
      middle = ZemRenderedLayers_getQuadCenter(quad);
      applyChain(ancestorsIn(ancestors), &middle, quad, true, extent, object);
    }
  }
  handOut(middle, quad, center, corners);
  return true;
}

bool ZemRenderedLayers_getTransformedPoint(ZemList_ZemSceneObject ancestors, ZemPoint2d point, ZemPoint2d *outPoint,
                                           ZemRenderedLayers renderedLayers, ZemSceneObject object) {
  if (!object.shader) return false;
  float scale = objectScaleOf(object);
  ZemPoint3d p = ZemPoint3d_make(point.x * scale, point.y * scale, 0);
  // Without corners both paths of the chain move the point alike.
  applyChain(ancestorsIn(ancestors), &p, nullptr, true, Extent{}, object);
  if (outPoint) *outPoint = ZemPoint2d_make(p.x, p.y);
  return true;
}

bool ZemRenderedLayers_getInverseTransformedPoint(ZemList_ZemSceneObject ancestors, ZemPoint2d point,
                                                  ZemPoint2d *outPoint, ZemRenderedLayers renderedLayers,
                                                  ZemSceneObject object) {
  float world[16], matrix[16], product[16];
  memcpy(world, kIdentity, sizeof world);
  Ancestors chain = ancestorsIn(ancestors);
  for (uint64_t i = 0; i < chain.count; ++i) {
    matrixOf(chain.objects[i], matrix);
    ZemTransform_multiplyMatrices4x4(matrix, world, product);
    memcpy(world, product, sizeof world);
  }
  matrixOf(object, matrix);
  ZemTransform_multiplyMatrices4x4(matrix, world, product);
  ZemTransform_invertMatrix4x4(product, product);
  ZemPoint3d p = ZemTransform_transformPoint(product, ZemPoint3d_make(point.x, point.y, 0));
  if (object.shader) {
    p.x /= object.shader->objectScale;
    p.y /= object.shader->objectScale;
  }
  if (outPoint) *outPoint = ZemPoint2d_make(p.x, p.y);
  return true;
}

bool ZemRenderedLayers_isPointInQuad(const ZemPoint2d quad[4], ZemPoint2d point) {
  return isPointInTriangle(quad[0], quad[1], quad[2], point) || isPointInTriangle(quad[3], quad[2], quad[1], point);
}

bool ZemRenderedLayers_isPointInLayerRecursive(const float parentMatrix[16], ZemPoint2d point,
                                               ZemRenderedLayers renderedLayers, ZemSceneObject object) {
  return anyLayerCorners(parentMatrix, renderedLayers, object,
                         [&](const ZemPoint2d corners[4]) { return ZemRenderedLayers_isPointInQuad(corners, point); });
}

bool ZemRenderedLayers_isPointInLayer(ZemText layerName, ZemPoint2d point, ZemRenderedLayers renderedLayers) {
  auto aspect = static_cast<float>(static_cast<double>(renderedLayers.pixelsHigh) /
                                   static_cast<double>(renderedLayers.pixelsWide));
  if (point.x < -1 || point.x > 1 || point.y < -aspect || point.y > aspect) return false;
  // Pointer moves land here: the search keeps its path in a vector of its
  // own instead of a retained list of copies.
  static thread_local std::vector<const ZemSceneObject *> path;
  path.clear();
  const ZemSceneObject *found =
      findNamed(renderedLayers.rootSceneObject, layerName, layerName && isAscii(layerName), path);
  if (!found) return false;
  float world[16], matrix[16], product[16];
  memcpy(world, kIdentity, sizeof world);
  for (const ZemSceneObject *ancestor : path) {
    matrixOf(*ancestor, matrix);
    ZemTransform_multiplyMatrices4x4(matrix, world, product);
    memcpy(world, product, sizeof world);
  }
  return ZemRenderedLayers_isPointInLayerRecursive(world, point, renderedLayers, *found);
}
