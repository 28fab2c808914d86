#pragma once
// ZemRenderedLayers: a layer tree as it was last rendered (the root scene
// object, the render target's size in pixels, its backing scale factor and
// the window when it was drawn into one), and the queries that tell from it
// where a named layer was drawn and whether a point lies on it.
//
// A plain record passed by value. Makers retain nothing; whoever stores a
// record retains its root scene object's members and its window. Geometry is
// in composition units: x from -1 to 1 across the target, y from -h/w to
// h/w, y upward. Every query is a pure function of its arguments.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "library/scene_object.h"
#include "type/font.h"
#include "type/point.h"
#include "type/text.h"
#include "type/window_reference.h"

// The window a record was rendered into is a window reference (null for no
// window), retained by the record like its scene tree.
typedef struct ZemRenderedLayers {
  ZemSceneObject rootSceneObject;
  uint64_t pixelsWide;
  uint64_t pixelsHigh;
  float backingScaleFactor;
  ZemWindowReference window;
} ZemRenderedLayers;

#ifdef __cplusplus
extern "C" {
#endif

// ---- The record ----------------------------------------------------------------------------

ZemRenderedLayers ZemRenderedLayers_make(ZemSceneObject rootSceneObject, uint64_t pixelsWide, uint64_t pixelsHigh,
                                         float backingScaleFactor);
ZemRenderedLayers ZemRenderedLayers_makeWithWindow(ZemSceneObject rootSceneObject, uint64_t pixelsWide,
                                                   uint64_t pixelsHigh, float backingScaleFactor,
                                                   ZemWindowReference window);
// An empty root, 0 × 0 pixels, backing scale factor 1, no window.
ZemRenderedLayers ZemRenderedLayers_makeEmpty(void);
// Depth first, the root itself first: the first object with that name (a
// null name matches the first unnamed object). On success `ancestors` (empty
// beforehand) holds its ancestors from the root to its parent; otherwise it
// is left as it was.
bool ZemRenderedLayers_findLayer(ZemRenderedLayers renderedLayers, ZemText layerName,
                                 ZemList_ZemSceneObject ancestors, ZemSceneObject *foundObject);

// ---- Type functions ----------------------------------------------------------------------

// Each member read on its own, a missing one taking its default.
ZemRenderedLayers ZemRenderedLayers_makeFromJson(json_object *js);
// {"rootSceneObject", "pixelsWide", "pixelsHigh", "window", "backingScaleFactor"}.
json_object *ZemRenderedLayers_getJson(ZemRenderedLayers renderedLayers);
char *ZemRenderedLayers_getSummary(ZemRenderedLayers renderedLayers);
ZemRenderedLayers ZemRenderedLayers_makeFromString(const char *text);
char *ZemRenderedLayers_getString(ZemRenderedLayers renderedLayers);
void ZemRenderedLayers_retain(ZemRenderedLayers renderedLayers);
void ZemRenderedLayers_release(ZemRenderedLayers renderedLayers);

// ---- Bounds and hit tests ----------------------------------------------------------------
//
// Corners are four points, bottom-left, bottom-right, top-left, top-right:
// the first four positions of the first submesh of an object's mesh, scaled
// by its shader's object scale. A text object (kind text with a text) is
// drawn upright at the size of its text, and a real-size object (flag set and
// an image under the shader's "texture") at one image pixel per pixel: only
// their centres move with the transforms. Ancestor lists are what
// ZemRenderedLayers_findLayer fills.

// The object's quad (with `includeChildren`, the rectangle around it and its
// descendants) in composition units. False when it (or, with children, every
// one of them) has no extent.
bool ZemRenderedLayers_getTransformedLayer(ZemList_ZemSceneObject ancestors, ZemPoint2d *center,
                                           ZemPoint2d corners[4], bool includeChildren,
                                           ZemRenderedLayers renderedLayers, ZemSceneObject object);
ZemRectangle ZemRenderedLayers_getBoundingBox(const ZemPoint2d corners[4]);
// Whether the point lies on the named layer or one of its descendants.
bool ZemRenderedLayers_isPointInLayer(ZemText layerName, ZemPoint2d point, ZemRenderedLayers renderedLayers);
bool ZemRenderedLayers_isPointInLayerRecursive(const float parentMatrix[16], ZemPoint2d point,
                                               ZemRenderedLayers renderedLayers, ZemSceneObject object);
// Inside either triangle (q0, q1, q2) or (q3, q2, q1), edges included.
bool ZemRenderedLayers_isPointInQuad(const ZemPoint2d quad[4], ZemPoint2d point);
// A point in the object's own quad coordinates in composition units; false
// for an object without a shader.
bool ZemRenderedLayers_getTransformedPoint(ZemList_ZemSceneObject ancestors, ZemPoint2d point, ZemPoint2d *outPoint,
                                           ZemRenderedLayers renderedLayers, ZemSceneObject object);
// The inverse of ZemRenderedLayers_getTransformedPoint (through the full
// matrices); always true.
bool ZemRenderedLayers_getInverseTransformedPoint(ZemList_ZemSceneObject ancestors, ZemPoint2d point,
                                                  ZemPoint2d *outPoint, ZemRenderedLayers renderedLayers,
                                                  ZemSceneObject object);
// The text's size in composition units in the rendered target; (0, 0) for a
// target without pixels or an empty text.
ZemPoint2d ZemRenderedLayers_getTextSize(ZemRenderedLayers renderedLayers, ZemText text, ZemFont font,
                                         bool includeTrailingWhiteSpace);
// False when the object's mesh has no submesh or its first submesh has
// fewer than 4 vertices or no positions.
bool ZemRenderedLayers_getLayerCorners(ZemSceneObject object, ZemPoint3d corners[4]);
ZemPoint3d ZemRenderedLayers_getQuadCenter(const ZemPoint3d corners[4]);
// Moves the point (and the corners, when given) by the object's own
// transform (when asked) and then its ancestors', parent first.
void ZemRenderedLayers_applyTransforms(ZemList_ZemSceneObject ancestors, ZemPoint3d *point, ZemPoint3d *corners,
                                       bool applyOwnTransform, ZemRenderedLayers renderedLayers,
                                       ZemSceneObject object);
// The object's quad under its complete matrix.
bool ZemRenderedLayers_getTransformedLayer2(const float matrix[16], ZemPoint2d *center, ZemPoint2d corners[4],
                                            ZemRenderedLayers renderedLayers, ZemSceneObject object);
// The rectangle of the object and its descendants in its parent's coordinates.
bool ZemRenderedLayers_getRect(ZemRectangle *rect, ZemRenderedLayers renderedLayers, ZemSceneObject object);
bool ZemRenderedLayers_getRectRecursive(const float parentMatrix[16], ZemRectangle *rect, bool rectIsValid,
                                        ZemRenderedLayers renderedLayers, ZemSceneObject object);

#ifdef __cplusplus
}  // extern "C"
#endif
