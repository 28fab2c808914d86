#pragma once
// ZemSceneObject: one node of the scene graph that every layer and 3D object
// is built from: an empty node, a group placing child objects, a mesh drawn
// with a shader, a camera, a light or a text.
//
// A plain record passed by value. Its heap members (name, mesh, shader, child
// list, text and the font's name) are reference counted: whoever stores an
// object retains it with ZemSceneObject_retain and releases it when it lets
// go; makers do not retain. Fields a kind does not use are zero.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "library/mesh.h"
#include "library/shader.h"
#include "type/color.h"
#include "type/enumerations.h"
#include "type/font.h"
#include "type/list/list.h"
#include "type/point.h"
#include "type/real.h"
#include "type/text.h"
#include "type/transform.h"

#ifdef __cplusplus
#include <functional>
#endif

typedef enum
#ifdef __cplusplus
    : int32_t  // every 32-bit value is a value of the type, known or not
#endif
{
  ZemSceneObjectSubType_Empty = 0,
  ZemSceneObjectSubType_Group = 1,
  ZemSceneObjectSubType_Mesh = 2,
  ZemSceneObjectSubType_PerspectiveCamera = 3,
  ZemSceneObjectSubType_StereoCamera = 4,
  ZemSceneObjectSubType_OrthographicCamera = 5,
  ZemSceneObjectSubType_FisheyeCamera = 6,
  ZemSceneObjectSubType_AmbientLight = 7,
  ZemSceneObjectSubType_PointLight = 8,
  ZemSceneObjectSubType_Spotlight = 9,
  ZemSceneObjectSubType_Text = 10,
} ZemSceneObjectSubType;

// The record holds a list of its own kind.
typedef const struct ZemList_ZemSceneObject_struct *ZemList_ZemSceneObject;

typedef struct ZemSceneObject {
  ZemSceneObjectSubType type;
  ZemText name;
  ZemTransform transform;  // relative to the parent
  ZemMesh mesh;
  ZemShader shader;
  bool isRealSize;  // drawn one image pixel per screen pixel; bounds treat it as a point
  bool preservePhysicalSize;
  ZemBlendMode blendMode;
  ZemList_ZemSceneObject childObjects;

  float cameraFieldOfView;  // degrees, horizontal
  float cameraWidth;        // orthographic: horizontal width of the view
  float cameraDistanceMin;
  float cameraDistanceMax;
  float cameraConfocalDistance;
  float cameraIntraocularDistance;
  float cameraVignetteWidth;
  float cameraVignetteSharpness;

  ZemColor lightColor;
  float lightBrightness;
  float lightRange;
  float lightCone;       // radians
  float lightSharpness;  // 0 to 1

  ZemText text;
  ZemFont font;
} ZemSceneObject;
ZEM_LIST_DECLARE(ZemSceneObject)

#ifdef __cplusplus
extern "C" {
#endif

// ---- Makers (none retains; each returns a new record) -------------------------------------

ZemSceneObject ZemSceneObject_makeEmpty(void);
// The list itself (not a copy) becomes the children.
ZemSceneObject ZemSceneObject_makeGroup(ZemList_ZemSceneObject childObjects, ZemTransform transform);
// A null shader with a mesh gets the default shader.
ZemSceneObject ZemSceneObject_make(ZemMesh mesh, ZemShader shader, ZemTransform transform,
                                   ZemList_ZemSceneObject childObjects);
// The shared unit quad (without / with normals) placed at `center`, turned by
// Euler angles in degrees and scaled to width × height.
ZemSceneObject ZemSceneObject_makeQuad(ZemShader shader, ZemPoint3d center, ZemPoint3d rotation, ZemReal width,
                                       ZemReal height);
ZemSceneObject ZemSceneObject_makeQuadWithNormals(ZemShader shader, ZemPoint3d center, ZemPoint3d rotation,
                                                  ZemReal width, ZemReal height);
// A quad as high as the image's aspect says; the empty object for no image.
ZemSceneObject ZemSceneObject_makeImage(ZemImage image, ZemPoint3d center, ZemPoint3d rotation, ZemReal width,
                                        ZemReal alpha);
ZemSceneObject ZemSceneObject_makeLitImage(ZemImage image, ZemPoint3d center, ZemPoint3d rotation, ZemReal width,
                                           ZemReal alpha, ZemColor highlightColor, ZemReal shininess);
// A mesh object without mesh or shader whose six children are the faces of
// a unit cube (front, left, right, back, top, bottom), each with its shader.
ZemSceneObject ZemSceneObject_makeCube(ZemTransform transform, ZemShader frontShader, ZemShader leftShader,
                                       ZemShader rightShader, ZemShader backShader, ZemShader topShader,
                                       ZemShader bottomShader);
ZemSceneObject ZemSceneObject_makeCube1(ZemTransform transform, ZemShader shader);
ZemSceneObject ZemSceneObject_makeText(ZemText text, ZemFont font);
ZemSceneObject ZemSceneObject_makePerspectiveCamera(ZemText name, ZemTransform transform, float fieldOfView,
                                                    float distanceMin, float distanceMax);
ZemSceneObject ZemSceneObject_makeStereoCamera(ZemText name, ZemTransform transform, ZemReal fieldOfView,
                                               ZemReal distanceMin, ZemReal distanceMax, ZemReal confocalDistance,
                                               ZemReal intraocularDistance);
ZemSceneObject ZemSceneObject_makeOrthographicCamera(ZemText name, ZemTransform transform, float width,
                                                     float distanceMin, float distanceMax);
// Distances 0 and 1000.
ZemSceneObject ZemSceneObject_makeFisheyeCamera(ZemText name, ZemTransform transform, ZemReal fieldOfView,
                                                ZemReal vignetteWidth, ZemReal vignetteSharpness);
// "default camera": perspective, 90°, at (0, 0, 1), distances 0.1 to 10.
ZemSceneObject ZemSceneObject_makeDefaultCamera(void);
ZemSceneObject ZemSceneObject_makeAmbientLight(ZemColor color, float brightness);
// Sharpness is clamped to 0..1 (NaN gives 1).
ZemSceneObject ZemSceneObject_makePointLight(ZemColor color, float brightness, ZemPoint3d position, float range,
                                             float sharpness);
ZemSceneObject ZemSceneObject_makeSpotlight(ZemColor color, float brightness, ZemTransform transform, float cone,
                                            float range, float sharpness);
// A deep copy: new name, mesh and child lists; shader, text and font name shared.
ZemSceneObject ZemSceneObject_copy(ZemSceneObject object);
void ZemSceneObject_retain(ZemSceneObject object);
void ZemSceneObject_release(ZemSceneObject object);
// The same for a record where it is stored (a port's cell, a list's element),
// without copying it.
void ZemSceneObject_retainAt(const ZemSceneObject *object);
void ZemSceneObject_releaseAt(const ZemSceneObject *object);
// Retains `now` and releases `before` (both where they are stored), as
// ZemSceneObject_retainAt and then ZemSceneObject_releaseAt would, leaving
// alone the heap values the two share.
void ZemSceneObject_retainReplacing(const ZemSceneObject *now, const ZemSceneObject *before);

// ---- Traversal and queries ------------------------------------------------------------------

// Root first, then each range of siblings whole, the ranges pushed last taken
// first: R{A{A1, A2}, B{B1}} visits R, A, B, B1, A1, A2.
bool ZemSceneObject_find(ZemSceneObject object, ZemText nameToMatch, ZemList_ZemSceneObject ancestorObjects,
                         ZemSceneObject *foundObject);
bool ZemSceneObject_findWithType(ZemSceneObject object, ZemSceneObjectSubType typeToMatch,
                                 ZemList_ZemSceneObject ancestorObjects, ZemSceneObject *foundObject);
// The first camera in visiting order whose name contains `nameToMatch` (any
// camera for null), with its transform replaced by its world placement.
bool ZemSceneObject_findCamera(ZemSceneObject object, ZemText nameToMatch, ZemSceneObject *foundCamera);
bool ZemSceneObject_isPopulated(ZemSceneObject object);
// New lists (not retained) of the point lights and spotlights with their
// world placements; without any light, a dim white ambient light and three
// default point lights.
void ZemSceneObject_findLights(ZemSceneObject object, ZemColor *ambientColor, float *ambientBrightness,
                               ZemList_ZemSceneObject *pointLights, ZemList_ZemSceneObject *spotLights);
void ZemSceneObject_setFaceCullingMode(ZemSceneObject *object, unsigned int faceCullingMode);
void ZemSceneObject_setBlendMode(ZemSceneObject *object, ZemBlendMode blendMode);
// In the coordinates of the object's parent.
ZemBox ZemSceneObject_bounds(ZemSceneObject object);
bool ZemSceneObject_meshBounds(ZemSceneObject object, float modelviewMatrix[16], ZemBox *outBounds);
uint64_t ZemSceneObject_getVertexCount(ZemSceneObject object);
uint64_t ZemSceneObject_getElementCount(ZemSceneObject object);
void ZemSceneObject_center(ZemSceneObject *object);
void ZemSceneObject_normalize(ZemSceneObject *object);
void ZemSceneObject_dump(ZemSceneObject object);

// ---- Type functions -------------------------------------------------------------------------

ZemSceneObject ZemSceneObject_makeFromJson(json_object *js);
json_object *ZemSceneObject_getJson(ZemSceneObject object);
ZemSceneObject ZemSceneObject_makeFromString(const char *text);
char *ZemSceneObject_getString(ZemSceneObject object);
char *ZemSceneObject_getSummary(ZemSceneObject object);
ZemSceneObjectSubType ZemSceneObject_typeFromCString(const char *typeString);
const char *ZemSceneObject_cStringForType(ZemSceneObjectSubType type);
// Adds the object's child count, vertex count and element count to the
// counters, then each child's, recursively.
void ZemSceneObject_getStatistics(ZemSceneObject object, uint64_t *descendantCount, uint64_t *totalVertexCount,
                                  uint64_t *totalElementCount);
// A new list of the distinct shader names in visiting order.
ZemList_ZemText ZemSceneObject_findShaderNames(ZemSceneObject object);

// ---- Flattening ----------------------------------------------------------------------------

// The whole tree as one mesh object of one submesh of individual primitives
// in world coordinates (triangles when there are any, else lines, else
// points), or the empty object when it has none. Not uploaded.
ZemSceneObject ZemSceneObject_flatten(ZemSceneObject object, bool calculateTangents);

#ifdef __cplusplus
}  // extern "C"

// Called with each object (in place in its list) and its world matrix; false
// ends the walk.
typedef std::function<bool(ZemSceneObject *currentObject, float modelviewMatrix[16])> ZemSceneObjectVisitor;
// Called with each object, parent before children, and its world matrix; may
// change the object in place.
typedef std::function<void(ZemSceneObject *currentObject, float modelviewMatrix[16])> ZemSceneObjectApplier;

extern "C" {
void ZemSceneObject_visit(ZemSceneObject object, const ZemSceneObjectVisitor &function);
void ZemSceneObject_apply(ZemSceneObject *object, const ZemSceneObjectApplier &function);
}

#include <string.h>

#include <vector>

namespace zem::scene {

// The walk of ZemSceneObject_visit, for C++ callers that visit every object
// of large trees: `visitor(ZemSceneObject *, float world[16])` returns false
// to end the walk. Ranges of siblings are read in place from their lists.
template <typename Visitor>
void walk(ZemSceneObject *root, Visitor &&visitor) {
  struct Range {
    uint64_t count;
    ZemSceneObject *objects;
    float parent[16];
  };
  std::vector<Range> stack;
  stack.push_back({1, root, {}});
  ZemTransform_getMatrix(ZemTransform_makeIdentity(), stack.back().parent);
  while (!stack.empty()) {
    Range range = stack.back();
    stack.pop_back();
    for (uint64_t i = 0; i < range.count; ++i) {
      ZemSceneObject *current = &range.objects[i];
      float own[16], world[16];
      ZemTransform_getMatrix(current->transform, own);
      ZemTransform_multiplyMatrices4x4(own, range.parent, world);
      if (!visitor(current, world)) return;
      if (uint64_t children = ZemListGetCount_ZemSceneObject(current->childObjects)) {
        stack.push_back({children, ZemListGetData_ZemSceneObject(current->childObjects), {}});
        memcpy(stack.back().parent, world, sizeof world);
      }
    }
  }
}

}  // namespace zem::scene
#endif
