// Layers: makers, shadows, groups, placement by an anchor, bounding
// rectangles and the type functions, all through the layer's scene object.

#include "library/layer.h"

#include <math.h>
#include <stdlib.h>

#include "framework/heap.h"
#include "library/image_filter.h"
#include "library/image_text.h"
#include "library/shader.h"
#include "type/contract.h"
#include "type/transform.h"

// Builds layers, each a plain record around one scene object, and measures and places them. The
// makers create a quad or image object, give it a name and wrap it; the shadow and group makers
// combine finished layers as children of a new group. Bounds are found by one recursive walk over
// an object and its children, and anchoring uses that walk to wrap a layer in a group that shifts
// it. JSON, summaries and reference counts are handed to the scene object's own functions. Layers
// go in and out by value, so placing one gives a new record and leaves the caller's unchanged.
ZEM_MODULE_DETAILS(ZemLayer, R"({"title":"Layer","description":"A 2D image, shape, gradient or group of layers.",)"
                             R"("keywords":["2D","image","shape","sprite","group"],"version":"1.0.0",)"
                             R"("dependencies":["ZemSceneObject","ZemImage","ZemShader","json-c"]})")

namespace {

constexpr double kPi = 3.141592653589793;

ZemLayer layerOf(ZemSceneObject object) { return ZemLayer{object}; }

// Works on its own copy of the object and takes no reference to the name, so the name must be kept
// alive by whoever stores the layer.
ZemLayer named(ZemSceneObject object, ZemText name) {
  object.name = name;
  return layerOf(object);
}

ZemPoint3d inPlane(ZemPoint2d point) { return ZemPoint3d_make(point.x, point.y, 0); }

// A layer turns only in its plane, so the angle, in degrees, goes into the z component and x and y
// stay 0.
ZemPoint3d turnedBy(double rotation) { return ZemPoint3d_make(0, 0, static_cast<float>(rotation)); }

ZemLayer quadLayer(ZemText name, ZemShader shader, ZemPoint2d center, double rotation, double width, double height) {
  return named(ZemSceneObject_makeQuad(shader, inPlane(center), turnedBy(rotation), width, height), name);
}

ZemLayer sized(ZemLayer layer, bool isRealSize, bool preservePhysicalSize) {
  layer.sceneObject.isRealSize = isRealSize;
  layer.sceneObject.preservePhysicalSize = preservePhysicalSize;
  return layer;
}

void matrixOf(ZemTransform transform, float matrix[16]) { ZemTransform_getMatrix(transform, matrix); }

// Gives the rectangle in the coordinates of the object's parent. The matrix m leads from the
// object's own space to the parent's; it places the object's quad first and then each child's
// rectangle, which the recursive call returns in this object's space.
ZemRectangle boundingRectangle(const ZemSceneObject &object, uint64_t pixelsWide, uint64_t pixelsHigh,
                               float backingScaleFactor) {
  ZemRectangle r = ZemRectangle_make(0, 0, 0, 0);
  if (object.type == ZemSceneObjectSubType_Text) {
    r = ZemImage_getTextRectangle(object.text, object.font, true);
    // Converts the text's size to composition units, in which the render area is 2 wide. For 1920
    // pixels and a backing scale of 2 the factor is 4 / 1920, so a text measured as 480 wide
    // becomes 1.0 wide. pixelsWide is the divisor and must not be 0.
    auto factor = static_cast<float>(2.0 * backingScaleFactor / static_cast<double>(static_cast<int64_t>(pixelsWide)));
    r.size = ZemPoint2d_multiply(r.size, factor);
  }
  float m[16];
  if (object.shader) {
    // The image is needed only for its pixel size and scale factor, and is released after both
    // branches below. A return added in between would skip that release.
    ZemImage image = ZemShader_getUniform_ZemImage(object.shader, "texture");
    // The billboard is placed by the quad's first vertex; without one the
    // object is measured as an ordinary quad.
    const ZemSubmesh *submesh = object.mesh && object.mesh->submeshCount ? &object.mesh->submeshes[0] : nullptr;
    bool hasFirstVertex = submesh && submesh->vertexCount && submesh->positions;
    // A real-size image is measured from its pixels and the render size instead of the transform's
    // scale, so its bounds change with pixelsWide, pixelsHigh and the backing scale. All three
    // conditions must hold, since the call reads the image's fields and the first vertex.
    if (image && object.isRealSize && hasFirstVertex) {
      ZemTransform_getBillboardMatrix(image->pixelsWide, image->pixelsHigh, image->scaleFactor,
                                      object.preservePhysicalSize, object.transform.translation.x,
                                      object.transform.translation.y, pixelsWide, pixelsHigh, backingScaleFactor,
                                      submesh->positions[0].x, m);
    } else {
      matrixOf(object.transform, m);
    }
    ZemImage_release(image);
    // The visible part of the quad is a centred square of side s before the matrix stretches it.
    // With an object scale of 0.5, a quad 1.2 wide is measured as 0.6 wide.
    float s = object.shader->objectScale;
    r = ZemTransform_transformRectangle(m, ZemRectangle_make(0, 0, s, s));
  } else {
    // Without a shader there is no quad to measure, but the matrix is still needed to bring the
    // children's rectangles into the parent's space.
    matrixOf(object.transform, m);
  }
  uint64_t count = ZemListGetCount_ZemSceneObject(object.childObjects);
  const ZemSceneObject *children = ZemListGetData_ZemSceneObject(object.childObjects);
  for (uint64_t i = 0; i < count; ++i) {
    // The child's rectangle already includes the child's own transform, so only this object's
    // matrix is applied to it. In a group moved by 0.5 without turn or scale, a child centred at x
    // 0.2 is counted at 0.7.
    ZemRectangle child = boundingRectangle(children[i], pixelsWide, pixelsHigh, backingScaleFactor);
    r = ZemPoint2d_rectangleUnion(r, ZemTransform_transformRectangle(m, child));
  }
  return r;
}

}  // namespace

// ---- Makers -------------------------------------------------------------------------------------

ZemLayer ZemLayer_makeEmpty(void) { return layerOf(ZemSceneObject_makeEmpty()); }

ZemLayer ZemLayer_make(ZemText name, ZemImage image, ZemPoint2d center, double rotation, double width, double alpha) {
  return named(ZemSceneObject_makeImage(image, inPlane(center), turnedBy(rotation), width, alpha), name);
}

ZemLayer ZemLayer_makeWithTransform(ZemText name, ZemImage image, double alpha, ZemTransform2d transform) {
  // The single-precision value of 180 / π, as the rotation is turned to degrees.
  auto degrees = static_cast<float>(transform.rotation * 57.295780181884766);
  ZemSceneObject object = ZemSceneObject_makeImage(
      image, inPlane(transform.translation), ZemPoint3d_make(0, 0, degrees), 2, alpha);
  // Replaces the scale that came from the width of 2 above, so that width has no effect on the
  // final size. Both sides come from the transform, and the image's aspect isn't applied to them.
  object.transform.scale = ZemPoint3d_make(transform.scale.x, transform.scale.y, 1);
  return named(object, name);
}

ZemLayer ZemLayer_makeRealSize(ZemText name, ZemImage image, ZemPoint2d center, double alpha,
                               bool preservePhysicalSize) {
  return sized(ZemLayer_make(name, image, center, 0, 0, alpha), true, preservePhysicalSize);
}

ZemLayer ZemLayer_makeWithShadow(ZemText name, ZemImage image, ZemPoint2d center, double rotation, double width,
                                 double alpha, ZemColor shadowColor, double shadowRadius, double shadowAngle,
                                 double shadowDistance) {
  return ZemLayer_makeWithShadowInternal(name, image, center, rotation, width, alpha, false, false, shadowColor,
                                         shadowRadius, shadowAngle, shadowDistance);
}

ZemLayer ZemLayer_makeRealSizeWithShadow(ZemText name, ZemImage image, ZemPoint2d center, double alpha,
                                         bool preservePhysicalSize, ZemColor shadowColor, double shadowRadius,
                                         double shadowAngle, double shadowDistance) {
  // The width is 1 here, not 0 as in the maker without a shadow, because it also scales the
  // shadow's offset: with 0 the shadow would sit exactly on the layer's centre. With 1, a shadow
  // distance of 0.1 is 0.1 composition units.
  return ZemLayer_makeWithShadowInternal(name, image, center, 0, 1, alpha, true, preservePhysicalSize, shadowColor,
                                         shadowRadius, shadowAngle, shadowDistance);
}

// Makes the image layer, then tints and blurs a copy of the image for the shadow layer, and groups
// the two. The matrix m, built from the centre, rotation and width, places both, so the shadow
// follows the layer's turn and size.
ZemLayer ZemLayer_makeWithShadowInternal(ZemText name, ZemImage image, ZemPoint2d center, double rotation,
                                         double width, double alpha, bool isRealSize, bool preservePhysicalSize,
                                         ZemColor shadowColor, double shadowRadius, double shadowAngle,
                                         double shadowDistance) {
  // The image's pixel width is read further down, so a null image has to leave here.
  if (!image) return ZemLayer_makeEmpty();
  // The matrix needs radians, but the layer makers below still get the rotation in degrees.
  auto radians = static_cast<float>(rotation * kPi / 180);
  auto scale = static_cast<float>(width);
  float m[16];
  matrixOf(ZemTransform_makeFrom2d(ZemTransform2d_make(center, radians, ZemPoint2d_make(scale, scale))), m);
  ZemPoint3d layerCenter = ZemTransform_transformPoint(m, ZemPoint3d_make(0, 0, 0));
  ZemLayer imageLayer = sized(ZemLayer_make(name, image, ZemPoint2d_make(layerCenter.x, layerCenter.y), rotation,
                                            width, alpha),
                              isRealSize, preservePhysicalSize);

  // A map of a single colour does the tinting. The list serves only this call, so it is retained
  // and released around it.
  ZemList_ZemColor colors = ZemListCreate_ZemColor();
  ZemList_ZemColor_retain(colors);
  ZemListAppendValue_ZemColor(colors, shadowColor);
  ZemImage tinted = ZemImage_mapColors(image, colors, 1.0);
  ZemImage_retain(tinted);
  ZemList_ZemColor_release(colors);

  ZemImageBlur blur = ZemImageBlur_make();
  ZemRetain(blur);
  ZemImage blurred = ZemImageBlur_blur(blur, tinted, nullptr, ZemImageBlurShape_Gaussian, true, shadowRadius, 1.0);
  ZemRelease(blur);

  // The offset turns with the layer and is measured in units of its width.
  auto angle = static_cast<float>(shadowAngle * kPi / 180);
  // With a distance of 0.1, an angle of 90 and a width of 0.5, the shadow lies 0.05 above the
  // centre of an unturned layer. If the layer is turned by 90 degrees, it lies 0.05 to the left.
  ZemPoint3d offset = ZemPoint3d_make(static_cast<float>(shadowDistance * cos(angle)),
                                      static_cast<float>(shadowDistance * sin(angle)), 0);
  ZemPoint3d shadowCenter = ZemTransform_transformPoint(m, offset);
  // The blur's margin keeps the image's scale.
  double shadowWidth = width * static_cast<double>(blurred->pixelsWide) / static_cast<double>(image->pixelsWide);
  ZemLayer shadow = sized(ZemLayer_make(nullptr, blurred, ZemPoint2d_make(shadowCenter.x, shadowCenter.y), rotation,
                                        shadowWidth, alpha),
                          isRealSize, preservePhysicalSize);

  ZemList_ZemLayer layers = ZemListCreate_ZemLayer();
  ZemList_ZemLayer_retain(layers);
  // The shadow is the first child and the image the second; the group keeps this order.
  ZemListAppendValue_ZemLayer(layers, shadow);
  ZemListAppendValue_ZemLayer(layers, imageLayer);
  ZemImage_release(tinted);
  // Both layers are already placed in the parent's coordinates, so the group adds no transform of
  // its own.
  ZemLayer group = ZemLayer_makeGroup(layers, ZemTransform2d_makeIdentity());
  // The group has copied the scene objects into a list of its own and doesn't need this one.
  ZemList_ZemLayer_release(layers);
  return group;
}

ZemLayer ZemLayer_makeColor(ZemText name, ZemColor color, ZemPoint2d center, double rotation, double width,
                            double height) {
  return quadLayer(name, ZemShader_makeUnlitColorShader(color), center, rotation, width, height);
}

ZemLayer ZemLayer_makeOval(ZemText name, ZemColor color, ZemPoint2d center, double rotation, double width,
                           double height, double sharpness) {
  return quadLayer(name, ZemShader_makeUnlitCircleShader(color, sharpness), center, rotation, 2 * width,
                   2 * height);
}

ZemLayer ZemLayer_makeRoundedRectangle(ZemText name, ZemColor color, ZemPoint2d center, double rotation,
                                       double width, double height, double sharpness, double roundness) {
  // The shader gets the proportions of the rectangle itself. For 0.8 × 0.4 the aspect is 2 and the
  // quad is 1.6 × 0.8; doubling both sides leaves the aspect as it was.
  return quadLayer(name, ZemShader_makeUnlitRoundedRectangleShader(color, sharpness, roundness, width / height),
                   center, rotation, 2 * width, 2 * height);
}

ZemLayer ZemLayer_makeLinearGradient(ZemText name, ZemList_ZemColor colors, ZemPoint2d start, ZemPoint2d end,
                                     ZemPoint2d center, double rotation, double width, double height,
                                     double noiseAmount) {
  ZemShader shader = ZemShader_makeLinearGradientShader();
  ZemShader_setLinearGradientShaderValues(shader, colors, start, end, 1.0, noiseAmount);
  return quadLayer(name, shader, center, rotation, width, height);
}

ZemLayer ZemLayer_makeRadialGradient(ZemText name, ZemList_ZemColor colors, ZemPoint2d gradientCenter,
                                     double radius, ZemPoint2d center, double rotation, double width, double height,
                                     double noiseAmount) {
  ZemShader shader = ZemShader_makeRadialGradientShader();
  // The shader gets the same width and height as the quad below, so the two pairs have to be
  // changed together.
  ZemShader_setRadialGradientShaderValues(shader, colors, gradientCenter, radius, width, height, noiseAmount);
  return quadLayer(name, shader, center, rotation, width, height);
}

ZemLayer ZemLayer_makeGroup(ZemList_ZemLayer childLayers, ZemTransform2d transform) {
  ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
  // The group is made while its child list is still empty. The loop then fills that same list
  // through its handle, so the children reach the group without being set again.
  ZemSceneObject group = ZemSceneObject_makeGroup(children, ZemTransform_makeFrom2d(transform));
  uint64_t count = ZemListGetCount_ZemLayer(childLayers);
  // Item access by ZemListGetValue counts from 1, unlike the data pointers used elsewhere here,
  // which count from 0. Three layers are read as 1, 2 and 3.
  for (uint64_t i = 1; i <= count; ++i) {
    ZemListAppendValue_ZemSceneObject(children, ZemListGetValue_ZemLayer(childLayers, i).sceneObject);
  }
  return layerOf(group);
}

// ---- Queries and placement ---------------------------------------------------------------------

ZemList_ZemLayer ZemLayer_getChildLayers(ZemLayer layer) {
  uint64_t count = ZemListGetCount_ZemSceneObject(layer.sceneObject.childObjects);
  if (count == 0) return nullptr;
  // The list is made at its full length with blank layers, which the loop overwrites in place.
  ZemList_ZemLayer list = ZemListCreateWithCount_ZemLayer(count, ZemLayer{});
  ZemLayer *slots = ZemListGetData_ZemLayer(list);
  if (!slots) return list;
  const ZemSceneObject *children = ZemListGetData_ZemSceneObject(layer.sceneObject.childObjects);
  for (uint64_t i = 0; i < count; ++i) {
    slots[i].sceneObject = children[i];
    // Writing straight into the slot takes no reference, so each one is taken here on behalf of
    // the list.
    ZemLayer_retain(slots[i]);
  }
  return list;
}

// Splits the layer in two: an outer group takes over its rotation, scale and position, and the
// layer becomes the group's child, moved by half its own size. The shift is thus made in the
// layer's unscaled space and turns and scales with it.
ZemLayer ZemLayer_setAnchor(ZemLayer layer, ZemAnchor anchor, uint64_t pixelsWide, uint64_t pixelsHigh,
                            float backingScaleFactor) {
  if (ZemAnchor_areEqual(anchor, ZemAnchor_makeCentered())) return layer;
  ZemTransform saved = layer.sceneObject.transform;
  ZemSceneObject child = layer.sceneObject;
  // Measured without its transform, because the group will apply that one. Leaving it in would
  // count the scale and rotation twice.
  child.transform = ZemTransform_makeIdentity();
  ZemRectangle r = ZemLayer_getBoundingRectangleWithSceneObject(child, pixelsWide, pixelsHigh, backingScaleFactor);

  ZemTransform groupTransform = saved;
  // Only the translation is changed; rotation and scale stay as saved. The z position is set to 0.
  groupTransform.translation =
      ZemPoint3d_make(saved.translation.x - r.center.x, saved.translation.y - r.center.y, 0);
  ZemPoint3d childTranslation = ZemPoint3d_make(r.center.x, r.center.y, 0);
  switch (ZemAnchor_getHorizontal(anchor)) {
    // For a left anchor the content moves right by half its width. Take a rectangle 1 wide centred
    // on 0, in a layer of scale 0.5 at x 0.2: the child then spans 0 to 1 in the group and 0.2 to
    // 0.7 outside, with its left edge on the layer's position.
    case ZemHorizontalAlignment_Left: childTranslation.x += r.size.x / 2; break;
    case ZemHorizontalAlignment_Right: childTranslation.x -= r.size.x / 2; break;
    default: break;
  }
  switch (ZemAnchor_getVertical(anchor)) {
    // y points upward, so bringing the top edge to the position means moving the content down.
    case ZemVerticalAlignment_Top: childTranslation.y -= r.size.y / 2; break;
    case ZemVerticalAlignment_Bottom: childTranslation.y += r.size.y / 2; break;
    default: break;
  }
  child.transform.translation = childTranslation;
  // An unnamed layer's child is named " (Child)".
  char *childName = ZemText_format("%s (Child)", layer.sceneObject.name ? layer.sceneObject.name : "");
  child.name = ZemText_make(childName);
  free(childName);

  ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
  // The new group has no name; the layer's name lives on only in the child's.
  ZemSceneObject group = ZemSceneObject_makeGroup(children, groupTransform);
  ZemListAppendValue_ZemSceneObject(children, child);
  return layerOf(group);
}

ZemRectangle ZemLayer_getBoundingRectangle(ZemLayer layer, uint64_t pixelsWide, uint64_t pixelsHigh,
                                           float backingScaleFactor) {
  return boundingRectangle(layer.sceneObject, pixelsWide, pixelsHigh, backingScaleFactor);
}

ZemRectangle ZemLayer_getBoundingRectangleWithSceneObject(ZemSceneObject object, uint64_t pixelsWide,
                                                          uint64_t pixelsHigh, float backingScaleFactor) {
  return boundingRectangle(object, pixelsWide, pixelsHigh, backingScaleFactor);
}

bool ZemLayer_isPopulated(ZemLayer layer) { return ZemSceneObject_isPopulated(layer.sceneObject); }

// ---- Type functions --------------------------------------------------------------------------------

ZemLayer ZemLayer_makeFromJson(json_object *js) { return layerOf(ZemSceneObject_makeFromJson(js)); }

json_object *ZemLayer_getJson(ZemLayer layer) { return ZemSceneObject_getJson(layer.sceneObject); }

char *ZemLayer_getSummary(ZemLayer layer) { return ZemSceneObject_getSummary(layer.sceneObject); }

ZemLayer ZemLayer_makeFromString(const char *text) { return zem::type::makeFromString(text, ZemLayer_makeFromJson); }

char *ZemLayer_getString(ZemLayer layer) { return zem::type::getString(layer, ZemLayer_getJson); }

// The address is that of the parameter's copy, which is enough because the references counted
// belong to what the record points to, not to the record.
void ZemLayer_retain(ZemLayer layer) { ZemSceneObject_retainAt(&layer.sceneObject); }

void ZemLayer_release(ZemLayer layer) { ZemSceneObject_releaseAt(&layer.sceneObject); }

void ZemLayer_retainAt(const ZemLayer *layer) { ZemSceneObject_retainAt(&layer->sceneObject); }

void ZemLayer_releaseAt(const ZemLayer *layer) { ZemSceneObject_releaseAt(&layer->sceneObject); }

// A layer holds nothing besides its scene object, so passing that on covers the whole layer. A
// further counted field in ZemLayer would have to be handled here and in each retain and release
// function above.
void ZemLayer_retainReplacing(const ZemLayer *now, const ZemLayer *before) {
  ZemSceneObject_retainReplacing(&now->sceneObject, &before->sceneObject);
}
