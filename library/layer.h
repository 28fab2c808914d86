#pragma once
// ZemLayer: the two-dimensional drawing unit that nodes pass between ports,
// exactly one scene object whose name is the layer's name: an image (drawn
// at a width or at real size, optionally with a shadow), a coloured
// rectangle, oval or rounded rectangle, a gradient, or a group of layers.
//
// Layers live in composition units: the render area spans x from -1 to 1
// and y from -h/w to h/w for w × h pixels, y upward; rotations are degrees
// counter-clockwise. A plain record passed by value; makers retain nothing,
// and whoever stores a layer retains it (the name, mesh, shader, child list,
// text and font name of its scene object).

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "library/image.h"
#include "library/scene_object.h"
#include "type/anchor.h"
#include "type/color.h"
#include "type/list/list.h"
#include "type/point.h"
#include "type/text.h"
#include "type/transform2d.h"

typedef struct ZemLayer {
  ZemSceneObject sceneObject;
} ZemLayer;
ZEM_LIST_DECLARE(ZemLayer)

#ifdef __cplusplus
extern "C" {
#endif

// ---- Makers -----------------------------------------------------------------------------

// The empty scene object, without a name.
ZemLayer ZemLayer_makeEmpty(void);
// An image quad `width` wide (as high as the image's aspect says) at the
// centre, turned by `rotation`; a null image gives the empty object, named.
ZemLayer ZemLayer_make(ZemText name, ZemImage image, ZemPoint2d center, double rotation, double width, double alpha);
// An image quad placed by a 2D transform, whose scale is the quad's size.
ZemLayer ZemLayer_makeWithTransform(ZemText name, ZemImage image, double alpha, ZemTransform2d transform);
// An image drawn one image pixel per screen pixel.
ZemLayer ZemLayer_makeRealSize(ZemText name, ZemImage image, ZemPoint2d center, double alpha,
                               bool preservePhysicalSize);
// An unnamed group of the shadow (the image tinted by the colour, blurred by
// the radius and offset by the distance in units of the layer's width along
// the angle in degrees, turning with the layer) and the named image layer.
// A null image gives the empty, unnamed layer.
ZemLayer ZemLayer_makeWithShadow(ZemText name, ZemImage image, ZemPoint2d center, double rotation, double width,
                                 double alpha, ZemColor shadowColor, double shadowRadius, double shadowAngle,
                                 double shadowDistance);
ZemLayer ZemLayer_makeRealSizeWithShadow(ZemText name, ZemImage image, ZemPoint2d center, double alpha,
                                         bool preservePhysicalSize, ZemColor shadowColor, double shadowRadius,
                                         double shadowAngle, double shadowDistance);
ZemLayer ZemLayer_makeWithShadowInternal(ZemText name, ZemImage image, ZemPoint2d center, double rotation,
                                         double width, double alpha, bool isRealSize, bool preservePhysicalSize,
                                         ZemColor shadowColor, double shadowRadius, double shadowAngle,
                                         double shadowDistance);
ZemLayer ZemLayer_makeColor(ZemText name, ZemColor color, ZemPoint2d center, double rotation, double width,
                            double height);
// Drawn in the middle half of a quad twice the size, so that the shader's
// object scale of 0.5 gives bounds and hit tests of width × height.
ZemLayer ZemLayer_makeOval(ZemText name, ZemColor color, ZemPoint2d center, double rotation, double width,
                           double height, double sharpness);
ZemLayer ZemLayer_makeRoundedRectangle(ZemText name, ZemColor color, ZemPoint2d center, double rotation,
                                       double width, double height, double sharpness, double roundness);
ZemLayer ZemLayer_makeLinearGradient(ZemText name, ZemList_ZemColor colors, ZemPoint2d start, ZemPoint2d end,
                                     ZemPoint2d center, double rotation, double width, double height,
                                     double noiseAmount);
ZemLayer ZemLayer_makeRadialGradient(ZemText name, ZemList_ZemColor colors, ZemPoint2d gradientCenter,
                                     double radius, ZemPoint2d center, double rotation, double width, double height,
                                     double noiseAmount);
// An unnamed group holding the layers' scene objects in list order.
ZemLayer ZemLayer_makeGroup(ZemList_ZemLayer childLayers, ZemTransform2d transform);

// ---- Queries and placement ----------------------------------------------------------------

// A new list of the child layers, each retained, or null when there are none.
ZemList_ZemLayer ZemLayer_getChildLayers(ZemLayer layer);
// The layer grouped so that the anchor's point of its bounding rectangle
// sits at its position; the centred anchor gives the layer itself. The pixel
// size and backing scale factor size text and real-size objects inside it.
ZemLayer ZemLayer_setAnchor(ZemLayer layer, ZemAnchor anchor, uint64_t pixelsWide, uint64_t pixelsHigh,
                            float backingScaleFactor);
// The axis-aligned rectangle the layer covers in its parent's coordinates.
// A group's rectangle includes its own origin.
ZemRectangle ZemLayer_getBoundingRectangle(ZemLayer layer, uint64_t pixelsWide, uint64_t pixelsHigh,
                                           float backingScaleFactor);
ZemRectangle ZemLayer_getBoundingRectangleWithSceneObject(ZemSceneObject object, uint64_t pixelsWide,
                                                          uint64_t pixelsHigh, float backingScaleFactor);
bool ZemLayer_isPopulated(ZemLayer layer);

// ---- Type functions (those of the scene object) ---------------------------------------------

ZemLayer ZemLayer_makeFromJson(json_object *js);
json_object *ZemLayer_getJson(ZemLayer layer);
char *ZemLayer_getSummary(ZemLayer layer);
ZemLayer ZemLayer_makeFromString(const char *text);
char *ZemLayer_getString(ZemLayer layer);
void ZemLayer_retain(ZemLayer layer);
void ZemLayer_release(ZemLayer layer);
// The same for a layer where it is stored, without copying it.
void ZemLayer_retainAt(const ZemLayer *layer);
void ZemLayer_releaseAt(const ZemLayer *layer);
// Retains `now` and releases `before`, leaving alone what the two share.
void ZemLayer_retainReplacing(const ZemLayer *now, const ZemLayer *before);

#ifdef __cplusplus
}
#endif
