#pragma once
// Layer node classes, all stateless; ports after "refresh":
//
//   zem.layer.make.color        name, color, anchor, center, rotation, width, height; layer
//   zem.layer.make.text         text, font, anchor, center; layer
//   zem.layer.combine           transform, layers; layer
//   zem.layer.bounds.rendered   renderedLayers, layerName, includeChildren;
//                               center, width, height, pixelsWide, pixelsHigh
//
// Composition coordinates: a rendering is 2 units wide (x from -1 to 1), y in
// the same unit, up positive, 0 at the centre; rotations are degrees.
//
// The bounds class measures the first layer of that name in a depth-first
// walk of the rendered tree. A name that no layer bears writes nothing, so
// every output keeps its value; a layer found without any extent reports a
// width, height and pixel size of 0 and leaves the centre as it was.

#include <stdbool.h>


#include "descriptor/node_class.h"
#include "descriptor/type/anchor.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/color.h"
#include "descriptor/type/font.h"
#include "descriptor/type/integer.h"
#include "descriptor/type/layer.h"
#include "descriptor/type/point.h"
#include "descriptor/type/real.h"
#include "descriptor/type/rendered_layers.h"
#include "descriptor/type/text.h"
#include "descriptor/type/transform2d.h"

extern "C" {
void zem_layer_make_color__nodeEvent(ZemText name, ZemColor color, ZemAnchor anchor, ZemPoint2d center,
                                     ZemReal rotation, ZemReal width, ZemReal height, ZemLayer *layer);
void zem_layer_make_text__nodeEvent(ZemText text, ZemFont font, ZemAnchor anchor, ZemPoint2d center,
                                    ZemLayer *layer);
void zem_layer_combine__nodeEvent(ZemTransform2d transform, ZemList_ZemLayer layers, ZemLayer *layer);
void zem_layer_bounds_rendered__nodeEvent(ZemRenderedLayers renderedLayers, ZemText layerName,
                                          ZemBoolean includeChildren, ZemPoint2d *center, ZemReal *width,
                                          ZemReal *height, ZemInteger *pixelsWide, ZemInteger *pixelsHigh);
extern const char *const zem_layer_make_color__moduleDetails;
extern const char *const zem_layer_make_text__moduleDetails;
extern const char *const zem_layer_combine__moduleDetails;
extern const char *const zem_layer_bounds_rendered__moduleDetails;
}

namespace zem::node {

// A size in composition units as whole pixels of a rendering `pixelsWide`
// across: the product in single precision, halved, truncated towards zero;
// NaN gives 0 and values beyond the integer's range saturate.
ZemInteger layerPixels(uint64_t pixelsWide, double size);

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kMakeColorLayerPorts[] = {
    input("name", types::ZemText),       input("color", types::ZemColor), input("anchor", types::ZemAnchor),
    input("center", types::ZemPoint2d),  input("rotation", types::ZemReal), input("width", types::ZemReal),
    input("height", types::ZemReal),     output("layer", types::ZemLayer),
};
inline constexpr PortDescriptor kMakeTextLayerPorts[] = {
    input("text", types::ZemText),      input("font", types::ZemFont), input("anchor", types::ZemAnchor),
    input("center", types::ZemPoint2d), output("layer", types::ZemLayer),
};
inline constexpr PortDescriptor kCombineLayersPorts[] = {
    input("transform", types::ZemTransform2d),
    input("layers", types::ZemList_ZemLayer),
    output("layer", types::ZemLayer),
};
inline constexpr PortDescriptor kRenderedLayerBoundsPorts[] = {
    input("renderedLayers", types::ZemRenderedLayers),
    input("layerName", types::ZemText),
    input("includeChildren", types::ZemBoolean),
    output("center", types::ZemPoint2d),
    output("width", types::ZemReal),
    output("height", types::ZemReal),
    output("pixelsWide", types::ZemInteger),
    output("pixelsHigh", types::ZemInteger),
};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kLayerMakeColor = {
    .identifier = "zem.layer.make.color",
    .ports = detail::kMakeColorLayerPorts,
    .event = engine::adapter<&zem_layer_make_color__nodeEvent, engine::in(1), engine::in(2), engine::in(3),
                             engine::in(4), engine::in(5), engine::in(6), engine::in(7), engine::out(8)>,
};
inline constexpr engine::NodeClassDescriptor kLayerMakeText = {
    .identifier = "zem.layer.make.text",
    .ports = detail::kMakeTextLayerPorts,
    .event = engine::adapter<&zem_layer_make_text__nodeEvent, engine::in(1), engine::in(2), engine::in(3),
                             engine::in(4), engine::out(5)>,
};
inline constexpr engine::NodeClassDescriptor kLayerCombine = {
    .identifier = "zem.layer.combine",
    .ports = detail::kCombineLayersPorts,
    .event = engine::adapter<&zem_layer_combine__nodeEvent, engine::in(1), engine::in(2), engine::out(3)>,
};
inline constexpr engine::NodeClassDescriptor kLayerBoundsRendered = {
    .identifier = "zem.layer.bounds.rendered",
    .ports = detail::kRenderedLayerBoundsPorts,
    .event = engine::adapter<&zem_layer_bounds_rendered__nodeEvent, engine::in(1), engine::in(2), engine::in(3),
                             engine::out(4), engine::out(5), engine::out(6), engine::out(7), engine::out(8)>,
};

}  // namespace zem::node
