/*
 * Builds layers from a colour, a text or a list of other layers, and measures a layer that has
 * already been rendered. The functions keep nothing between calls: inputs arrive by value and
 * results go out through the trailing pointers. The measuring function can leave its outputs
 * unwritten, and it turns the measured size into whole pixels through layerPixels.
 */
#include "node/layer.h"

#include <cmath>
#include <cstdint>

#include "library/scene_text.h"
#include "type/contract.h"
#include "type/transform.h"

namespace zem::node {

ZemInteger layerPixels(uint64_t pixelsWide, double size) {
  // The product is halved because a rendering is 2 units wide: 1001 pixels at size 1 give 500.5,
  // cut to 500. Both factors are narrowed to float first, so very large pixel counts are rounded
  // before the product.
  double pixels = std::trunc(static_cast<double>(static_cast<float>(pixelsWide) * static_cast<float>(size)) / 2.0);
  // NaN fails both comparisons below and would reach the integer cast, which is undefined for it.
  if (std::isnan(pixels)) return 0;
  // 2^63 is exact as a double; anything from there on is out of range.
  if (pixels >= 9223372036854775808.0) return INT64_MAX;
  if (pixels <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<ZemInteger>(pixels);
}

}  // namespace zem::node

extern "C" {

void zem_layer_make_color__nodeEvent(ZemText name, ZemColor color, ZemAnchor anchor, ZemPoint2d center,
                                     ZemReal rotation, ZemReal width, ZemReal height, ZemLayer *layer) {
  ZemLayer made = ZemLayer_makeColor(name, color, center, rotation, width, height);
  *layer = ZemLayer_setAnchor(made, anchor, static_cast<uint64_t>(-1), static_cast<uint64_t>(-1), -1);
}

void zem_layer_make_text__nodeEvent(ZemText text, ZemFont font, ZemAnchor anchor, ZemPoint2d center,
                                    ZemLayer *layer) {
  ZemSceneObject object = ZemSceneText_make(text, font, anchor);
  object.transform = ZemTransform_makeEuler(ZemPoint3d_make(center.x, center.y, 0), ZemPoint3d_make(0, 0, 0),
                                            ZemPoint3d_make(1, 1, 1));
  *layer = ZemLayer{object};
}

void zem_layer_combine__nodeEvent(ZemTransform2d transform, ZemList_ZemLayer layers, ZemLayer *layer) {
  *layer = ZemLayer_makeGroup(layers, transform);
}

// The height is scaled by pixelsWide too, since both axes share one unit: in a rendering 1920
// across, a height of 1 becomes 960 pixels.
void zem_layer_bounds_rendered__nodeEvent(ZemRenderedLayers renderedLayers, ZemText layerName,
                                          ZemBoolean includeChildren, ZemPoint2d *center, ZemReal *width,
                                          ZemReal *height, ZemInteger *pixelsWide, ZemInteger *pixelsHigh) {
  ZemList_ZemSceneObject ancestors = ZemListCreate_ZemSceneObject();
  // Retained before use and released after the branch, so the list is let go whether or not the
  // layer was found.
  ZemList_ZemSceneObject_retain(ancestors);
  ZemSceneObject found;
  if (ZemRenderedLayers_findLayer(renderedLayers, layerName, ancestors, &found)) {
    ZemPoint2d corners[4];
    if (ZemRenderedLayers_getTransformedLayer(ancestors, center, corners, includeChildren, renderedLayers, found)) {
      ZemRectangle box = ZemRenderedLayers_getBoundingBox(corners);
      *width = box.size.x;
      *height = box.size.y;
    } else {
      *width = *height = 0;
    }
    *pixelsWide = zem::node::layerPixels(renderedLayers.pixelsWide, *width);
    *pixelsHigh = zem::node::layerPixels(renderedLayers.pixelsWide, *height);
  }
  ZemList_ZemSceneObject_release(ancestors);
}

}  // extern "C"

// The combine record uses the js delimiter because its title contains a closing parenthesis
// followed by a quote, which would end a plain raw string early.
ZEM_MODULE_DETAILS(zem_layer_make_color,
                   R"({"title":"Make Color Layer","keywords":["backdrop","background","billboard","sprite","image",)"
                   R"("tone","chroma","rectangle","square","shape"],"version":"1.2.0"})")
ZEM_MODULE_DETAILS(zem_layer_make_text,
                   R"({"title":"Make Text Layer","keywords":["font","glyph","line","string","typeface",)"
                   R"("instructions"],"version":"1.1.0","dependencies":["ZemSceneText"]})")
ZEM_MODULE_DETAILS(zem_layer_combine, R"js({"title":"Combine Layers (Transform)",)js"
                                      R"js("keywords":["group","join","together","merge"],"version":"1.0.0"})js")
ZEM_MODULE_DETAILS(zem_layer_bounds_rendered,
                   R"({"title":"Get Rendered Layer Bounds","keywords":["box","aabb","axis","collider","collision",)"
                   R"("size","rectangle"],"version":"1.0.0"})")
