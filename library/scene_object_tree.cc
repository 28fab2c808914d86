// Walking, searching and measuring trees of scene objects.

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "framework/heap.h"
#include "library/scene_object.h"

namespace {

// Searches and measures a scene tree and changes it in place. Reading functions such as
// ZemSceneObject_bounds and ZemSceneObject_findLights pass a lambda to zem::scene::walk, which
// hands it objects with their world matrices; a result of false ends the walk. The name and type
// searches recurse on their own, since they also build the list of ancestors. Changes go through
// ZemSceneObject_apply, which writes children back into their lists. ZemSceneObject_center and
// ZemSceneObject_normalize measure the whole tree, then alter only the root's transform.
uint64_t vertexCountOf(const ZemSceneObject &object) {
  uint64_t count = 0;
  for (unsigned int s = 0; object.mesh && s < object.mesh->submeshCount; ++s) {
    count += object.mesh->submeshes[s].vertexCount;
  }
  return count;
}

bool meshBoundsOf(const ZemSceneObject &object, float modelviewMatrix[16], ZemBox *outBounds) {
  // Also covers a null mesh, which has 0 vertices, so the mesh can be used below. On false
  // outBounds is left untouched.
  if (vertexCountOf(object) == 0) return false;
  if (object.isRealSize) {
    // Its drawn size depends on the screen; it counts as a point.
    *outBounds = {{modelviewMatrix[12], modelviewMatrix[13], modelviewMatrix[14]}, {0, 0, 0}};
    return true;
  }
  ZemBox box = ZemMesh_bounds(object.mesh, modelviewMatrix);
  // The shader's scale changes the size of the box but leaves its center in place.
  if (object.shader) box.size = ZemPoint3d_multiply(box.size, object.shader->objectScale);
  *outBounds = box;
  return true;
}

void identityMatrix(float matrix[16]) { ZemTransform_getMatrix(ZemTransform_makeIdentity(), matrix); }

// The object's world matrix: its own transform first, then its parent's.
void worldMatrix(const ZemSceneObject &object, const float parent[16], float world[16]) {
  float own[16];
  ZemTransform_getMatrix(object.transform, own);
  // The order matters: a child moved by 1 under a parent scaled by 2 lies at 2. With the factors
  // exchanged it would lie at 1.
  ZemTransform_multiplyMatrices4x4(own, parent, world);
}

bool isCamera(ZemSceneObjectSubType type) {
  return type == ZemSceneObjectSubType_PerspectiveCamera || type == ZemSceneObjectSubType_StereoCamera ||
         type == ZemSceneObjectSubType_OrthographicCamera || type == ZemSceneObjectSubType_FisheyeCamera;
}

// Depth first, parent before children; the ancestors of a match stay in the list.
template <typename Matches>
bool findDepthFirst(const ZemSceneObject &object, const Matches &matches, ZemList_ZemSceneObject ancestors,
                    ZemSceneObject *found) {
  // On a match the list holds the path from the root to the match's parent, without the match
  // itself: finding hand in body, arm, hand leaves body, arm. If the root matches, nothing is
  // added.
  if (matches(object)) {
    *found = object;
    return true;
  }
  // A leaf is no one's ancestor: it would only be added and taken off again,
  // a retain and a release of every value it holds.
  uint64_t count = ZemListGetCount_ZemSceneObject(object.childObjects);
  if (count == 0) return false;
  ZemListAppendValue_ZemSceneObject(ancestors, object);
  for (uint64_t i = 1; i <= count; ++i) {
    // Returning at once skips the removal below, which is how the path survives in the list.
    if (findDepthFirst(ZemListGetValue_ZemSceneObject(object.childObjects, i), matches, ancestors, found)) return true;
  }
  // Nothing matched under this object, so it leaves the path again; a failed search gives the list
  // back as it came.
  ZemListRemoveLastValue_ZemSceneObject(ancestors);
  return false;
}

void applyRecursively(ZemSceneObject *object, const float parent[16], const ZemSceneObjectApplier &function) {
  float world[16];
  // The matrix is computed before the function runs. If the function changes the object's
  // transform, its children still get matrices based on the old one.
  worldMatrix(*object, parent, world);
  function(object, world);
  // Counted after the call, so children that the function added or removed are taken into account.
  uint64_t count = ZemListGetCount_ZemSceneObject(object->childObjects);
  for (uint64_t i = 1; i <= count; ++i) {
    ZemSceneObject child = ZemListGetValue_ZemSceneObject(object->childObjects, i);
    applyRecursively(&child, world, function);
    // The child is a copy, so its changes would be lost without this. The list is written in
    // place: another object holding the same child list sees the changed children too.
    ZemListSetValue_ZemSceneObject(object->childObjects, child, i, false);
  }
}

void dumpRecursively(const ZemSceneObject &object, int depth) {
  for (int i = 0; i < depth; ++i) fputc('\t', stderr);
  fprintf(stderr, "%s: ", ZemSceneObject_cStringForType(object.type));
  if (object.type == ZemSceneObjectSubType_Mesh) {
    fprintf(stderr, "%lu vertices, %lu elements, shader '%s' (%p)",
            static_cast<unsigned long>(ZemSceneObject_getVertexCount(object)),
            static_cast<unsigned long>(ZemSceneObject_getElementCount(object)),
            object.shader ? object.shader->name : "", static_cast<void *>(object.shader));
  }
  fputc('\n', stderr);
  uint64_t count = ZemListGetCount_ZemSceneObject(object.childObjects);
  for (uint64_t i = 1; i <= count; ++i) dumpRecursively(ZemListGetValue_ZemSceneObject(object.childObjects, i), depth + 1);
}

}  // namespace

// The walk starts at a local copy, so a change the visitor makes to the root's own fields does not
// reach the caller.
void ZemSceneObject_visit(ZemSceneObject object, const ZemSceneObjectVisitor &function) {
  zem::scene::walk(&object, function);
}

bool ZemSceneObject_find(ZemSceneObject object, ZemText nameToMatch, ZemList_ZemSceneObject ancestorObjects,
                         ZemSceneObject *foundObject) {
  return findDepthFirst(
      object, [nameToMatch](const ZemSceneObject &o) { return ZemText_areEqual(o.name, nameToMatch); },
      ancestorObjects, foundObject);
}

bool ZemSceneObject_findWithType(ZemSceneObject object, ZemSceneObjectSubType typeToMatch,
                                 ZemList_ZemSceneObject ancestorObjects, ZemSceneObject *foundObject) {
  return findDepthFirst(
      object, [typeToMatch](const ZemSceneObject &o) { return o.type == typeToMatch; }, ancestorObjects,
      foundObject);
}

bool ZemSceneObject_findCamera(ZemSceneObject object, ZemText nameToMatch, ZemSceneObject *foundCamera) {
  bool found = false;
  zem::scene::walk(&object, [&](ZemSceneObject *current, float world[16]) {
    if (!isCamera(current->type)) return true;
    // Without a name the first camera met is taken. Otherwise part of the name is enough, so
    // "main" finds "main camera", unlike ZemSceneObject_find, which compares whole names. A camera
    // without a name is passed over.
    if (nameToMatch && !(current->name && strstr(current->name, nameToMatch))) return true;
    *foundCamera = *current;
    // The copy gets its world transform, so it can be used without its ancestors. If no camera is
    // found, foundCamera is not written.
    foundCamera->transform = ZemTransform_makeFromMatrix4x4(world);
    found = true;
    return false;
  });
  return found;
}

bool ZemSceneObject_isPopulated(ZemSceneObject object) {
  // A group counts as populated even without children; only trees made up of empty objects give
  // false.
  if (object.type != ZemSceneObjectSubType_Empty) return true;
  uint64_t count = ZemListGetCount_ZemSceneObject(object.childObjects);
  for (uint64_t i = 1; i <= count; ++i) {
    if (ZemSceneObject_isPopulated(ZemListGetValue_ZemSceneObject(object.childObjects, i))) return true;
  }
  return false;
}

void ZemSceneObject_findLights(ZemSceneObject object, ZemColor *ambientColor, float *ambientBrightness,
                               ZemList_ZemSceneObject *pointLights, ZemList_ZemSceneObject *spotLights) {
  ZemList_ZemColor ambientColors = ZemListCreate_ZemColor();
  // Held for the length of this function and released at its end. The two light lists go to the
  // caller without a retain.
  ZemRetain(ambientColors);
  float brightness = 0;
  ZemList_ZemSceneObject points = ZemListCreate_ZemSceneObject();
  ZemList_ZemSceneObject spots = ZemListCreate_ZemSceneObject();
  bool anyLight = false;
  zem::scene::walk(&object, [&](ZemSceneObject *current, float world[16]) {
    if (current->type == ZemSceneObjectSubType_AmbientLight) {
      ZemListAppendValue_ZemColor(ambientColors, current->lightColor);
      // Brightnesses add up while colors are averaged: two ambient lights of 0.2 and 0.3 give 0.5.
      // With only point lights or spotlights in the tree it stays 0.
      brightness += current->lightBrightness;
      anyLight = true;
    } else if (current->type == ZemSceneObjectSubType_PointLight || current->type == ZemSceneObjectSubType_Spotlight) {
      ZemSceneObject light = *current;
      // The stored transform is relative to the parent; the lists hold lights in world
      // coordinates.
      light.transform = ZemTransform_makeFromMatrix4x4(world);
      ZemListAppendValue_ZemSceneObject(current->type == ZemSceneObjectSubType_PointLight ? points : spots, light);
      anyLight = true;
    }
    return true;
  });
  if (anyLight) {
    *ambientColor = ZemColor_average(ambientColors);
  } else {
    *ambientColor = ZemColor_makeWithRGBA(1, 1, 1, 1);
    // A tree without lights gets white ambient light of 0.05 and three white point lights of range
    // 5. A single light of its own, of whichever kind, turns all of these off.
    brightness = 0.05f;
    const struct {
      float brightness;
      ZemPoint3d position;
      float sharpness;
    } defaults[3] = {{0.7f, {-1, 1, 1}, 0.5f}, {0.2f, {0.5f, 0, 1}, 0}, {0.15f, {1, 0.75f, -0.5f}, 0}};
    for (const auto &light : defaults) {
      ZemListAppendValue_ZemSceneObject(points, ZemSceneObject_makePointLight(ZemColor_makeWithRGBA(1, 1, 1, 1),
                                                                              light.brightness, light.position, 5,
                                                                              light.sharpness));
    }
  }
  *ambientBrightness = brightness;
  *pointLights = points;
  *spotLights = spots;
  ZemRelease(ambientColors);
}

void ZemSceneObject_apply(ZemSceneObject *object, const ZemSceneObjectApplier &function) {
  if (!object) return;
  float identity[16];
  identityMatrix(identity);
  applyRecursively(object, identity, function);
}

void ZemSceneObject_setFaceCullingMode(ZemSceneObject *object, unsigned int faceCullingMode) {
  ZemSceneObject_apply(object, [faceCullingMode](ZemSceneObject *current, float *) {
    if (!current->mesh) return;
    for (unsigned int s = 0; s < current->mesh->submeshCount; ++s) {
      // This writes into the mesh itself, so other objects that point to the same mesh change as
      // well.
      current->mesh->submeshes[s].faceCullingMode = faceCullingMode;
    }
  });
}

void ZemSceneObject_setBlendMode(ZemSceneObject *object, ZemBlendMode blendMode) {
  ZemSceneObject_apply(object, [blendMode](ZemSceneObject *current, float *) { current->blendMode = blendMode; });
}

ZemBox ZemSceneObject_bounds(ZemSceneObject object) {
  ZemBox bounds = {{0, 0, 0}, {0, 0, 0}};
  bool any = false;
  zem::scene::walk(&object, [&](ZemSceneObject *current, float world[16]) {
    ZemBox box;
    if (meshBoundsOf(*current, world, &box)) {
      // The first box replaces the initial one instead of being joined to it, which would draw the
      // origin in: a box from 5 to 6 would become 0 to 6. A tree without vertices gives the zero
      // box.
      bounds = any ? ZemBox_encapsulate(bounds, box) : box;
      any = true;
    }
    return true;
  });
  return bounds;
}

// Measures this object's mesh alone. The given matrix is used as it is: neither the object's own
// transform nor its children enter.
bool ZemSceneObject_meshBounds(ZemSceneObject object, float modelviewMatrix[16], ZemBox *outBounds) {
  return meshBoundsOf(object, modelviewMatrix, outBounds);
}

uint64_t ZemSceneObject_getVertexCount(ZemSceneObject object) { return vertexCountOf(object); }

uint64_t ZemSceneObject_getElementCount(ZemSceneObject object) {
  uint64_t count = 0;
  for (unsigned int s = 0; object.mesh && s < object.mesh->submeshCount; ++s) {
    // Counts stored elements, so a submesh without elements adds 0 even though it has vertices.
    count += object.mesh->submeshes[s].elementCount;
  }
  return count;
}

void ZemSceneObject_center(ZemSceneObject *object) {
  if (!object) return;
  ZemBox bounds = ZemSceneObject_bounds(*object);
  // The bounds already include the root's own transform, so moving by the center suffices: with
  // translation 3 and center 5, the translation becomes -2 and the center 0.
  object->transform.translation = ZemPoint3d_subtract(object->transform.translation, bounds.center);
}

void ZemSceneObject_normalize(ZemSceneObject *object) {
  if (!object) return;
  ZemBox bounds = ZemSceneObject_bounds(*object);
  auto largest = static_cast<float>(fmax(fmax(bounds.size.x, bounds.size.y), bounds.size.z));
  // A tree without vertices, or one shrunk to a point, has no size to divide by and stays
  // unchanged.
  if (fabsf(largest) < 0.00001f) return;
  float factor = 1 / largest;
  // Scale and translation shrink together, so the tree keeps its proportions about the parent's
  // origin and is not centered. With a largest side of 4 the factor is 0.25: that side becomes 1
  // and a translation of 6 becomes 1.5.
  object->transform.scale = ZemPoint3d_multiply(object->transform.scale, factor);
  object->transform.translation = ZemPoint3d_multiply(object->transform.translation, factor);
}

void ZemSceneObject_dump(ZemSceneObject object) { dumpRecursively(object, 0); }
