/*
 * Combines solids by union, intersection or difference. Each input is flattened into one triangle
 * model in world coordinates, the csgjs operations combine the models, and the outcome becomes a
 * new mesh object. Inputs are converted concurrently, and the combining starts only once all of
 * them are done. Placement ends up in the vertices and the inputs' shaders are not carried over,
 * so a combined result has the identity transform and the default shader.
 */
#include "library/scene_object_csg.h"

#include <limits.h>
#include <math.h>

#include <vector>

#include "framework/app.h"
#include "library/mesh_utility.h"
#include "platform/dispatch/dispatch.h"
#include "type/real.h"
#include "type/transform.h"

namespace dispatch = zem::dispatch;

namespace zem::scene_csg {

// Gives an empty model when the object has nothing to draw, when it flattens to lines or points,
// or when it has too many corners. Callers get no other sign of these cases.
csgjs_model ZemSceneObject_getCsgjsModel(ZemSceneObject object) {
  csgjs_model model;
  ZemSceneObject flat = ZemSceneObject_flatten(object, false);
  if (!flat.mesh) return model;
  // Flattening returns an object nobody has retained yet. Holding it here, with the release tied
  // to the scope, covers the early returns below as well as the last one.
  ZemSceneObject_retain(flat);
  struct ReleaseOnReturn {
    ZemSceneObject object;
    ~ReleaseOnReturn() { ZemSceneObject_release(object); }
  } release{flat};

  // Flattening yields a single submesh, so the first is the whole solid.
  const ZemSubmesh &submesh = flat.mesh->submeshes[0];
  if (submesh.elementAssemblyMethod != ZemMesh_IndividualTriangles) return model;
  // The limit is 2147483647 corners, about 715 million triangles. Testing before the resize avoids
  // allocating for a solid that is then refused.
  if (submesh.elementCount > static_cast<unsigned int>(INT_MAX)) {
    ZEM_LOG("Error: A solid of %u triangle corners is more than a model can index; it counts as empty.",
            submesh.elementCount);
    return model;
  }
  model.vertices.resize(submesh.vertexCount);
  for (unsigned int v = 0; v < submesh.vertexCount; ++v) {
    csgjs_vertex &vertex = model.vertices[v];
    const ZemPoint4d &position = submesh.positions[v];
    vertex.position = {position.x, position.y, position.z};
    // Normals and texture coordinates may be absent from a submesh; the vertex then keeps the
    // values the resize gave it.
    if (submesh.normals) vertex.normal = {submesh.normals[v].x, submesh.normals[v].y, submesh.normals[v].z};
    if (submesh.textureCoordinates) {
      vertex.textureCoordinate = {submesh.textureCoordinates[v].x, submesh.textureCoordinates[v].y, 0};
    }
  }
  // Each three indices form a triangle, and corners that shared a vertex still do.
  model.indices.assign(submesh.elements, submesh.elements + submesh.elementCount);
  return model;
}

// Copies the model's arrays one to one into a new submesh. An empty model takes the same path,
// with zero vertices and corners.
ZemSceneObject ZemSceneObject_makeFromCsgjsModel(const csgjs_model &model) {
  const auto vertexCount = static_cast<unsigned int>(model.vertices.size());
  const auto indexCount = static_cast<unsigned int>(model.indices.size());
  ZemSubmesh submesh = ZemSubmesh_make(vertexCount, indexCount);
  for (unsigned int v = 0; v < vertexCount; ++v) {
    const csgjs_vertex &vertex = model.vertices[v];
    submesh.positions[v] = {vertex.position.x, vertex.position.y, vertex.position.z, 1};
    submesh.normals[v] = {vertex.normal.x, vertex.normal.y, vertex.normal.z, 1};
    submesh.textureCoordinates[v] = {vertex.textureCoordinate.x, vertex.textureCoordinate.y,
                                     vertex.textureCoordinate.z, 1};
  }
  for (unsigned int i = 0; i < indexCount; ++i) submesh.elements[i] = static_cast<unsigned int>(model.indices[i]);
  // Comes after both loops, since tangents are derived from the filled vertices and indices.
  ZemMeshUtility_calculateTangents(&submesh);
  ZemMesh mesh = ZemMesh_makeFromSingleSubmesh(submesh);
  // The vertices are already in world coordinates, so any other transform would move the solid a
  // second time.
  return ZemSceneObject_make(mesh, nullptr, ZemTransform_makeIdentity(), nullptr);
}

float convertQualityToEpsilon(float quality) {
  return static_cast<float>(pow(10.0, -5 * ZemReal_clamp(quality, 0, 1)));
}

}  // namespace zem::scene_csg

namespace {

using zem::scene_csg::ZemSceneObject_getCsgjsModel;
using zem::scene_csg::ZemSceneObject_makeFromCsgjsModel;

using Operation = csgjs_model (*)(const csgjs_model &, const csgjs_model &, float);

// Works from left to right: three objects give operation(operation(m0, m1), m2).
ZemSceneObject fold(ZemList_ZemSceneObject objects, float quality, Operation operation) {
  const float epsilon = zem::scene_csg::convertQualityToEpsilon(quality);
  const unsigned long count = ZemListGetCount_ZemSceneObject(objects);
  if (count == 0) return ZemSceneObject_makeEmpty();
  // A single object comes back as it is, with its own shader, transform and children, and without
  // being turned into triangles.
  if (count == 1) return ZemListGetValue_ZemSceneObject(objects, 1);

  // Each block reads only its own copy of a record (whose members the
  // caller's list keeps alive while this call waits) and writes only its
  // own model.
  std::vector<csgjs_model> models(count);
  dispatch::Queue *queue = dispatch::queueCreate("zem.sceneobject.csg", dispatch::QueueAttribute::Concurrent);
  for (unsigned long i = 0; i < count; ++i) {
    ZemSceneObject object = ZemListGetValue_ZemSceneObject(objects, i + 1);
    // The vector has its full size before the first block starts and is not resized while blocks
    // run, so this pointer stays valid.
    csgjs_model *model = &models[i];
    dispatch::async(queue, [object, model] { *model = ZemSceneObject_getCsgjsModel(object); });
  }
  // Waits for every block queued above; the models may be read only after this.
  dispatch::barrierSync(queue, [] {});
  dispatch::release(queue);

  csgjs_model result = std::move(models[0]);
  for (unsigned long j = 1; j < count; ++j) result = operation(result, models[j], epsilon);
  // Frees the input models before the result's mesh is built, which lowers the peak memory use.
  models.clear();
  return ZemSceneObject_makeFromCsgjsModel(result);
}

}  // namespace

ZemSceneObject ZemSceneObject_union(ZemList_ZemSceneObject objects, float quality) {
  return fold(objects, quality, csgjs_union);
}

ZemSceneObject ZemSceneObject_intersect(ZemList_ZemSceneObject objects, float quality) {
  return fold(objects, quality, csgjs_intersection);
}

// Converts a on a global queue while this thread converts b. The order of the arguments matters: b
// is cut out of a.
ZemSceneObject ZemSceneObject_subtract(ZemSceneObject a, ZemSceneObject b, float quality) {
  const float epsilon = zem::scene_csg::convertQualityToEpsilon(quality);
  dispatch::Semaphore *converted = dispatch::semaphoreCreate(0);
  csgjs_model modelA;
  dispatch::async(dispatch::globalQueue(dispatch::Priority::Default), [&modelA, a, converted] {
    modelA = ZemSceneObject_getCsgjsModel(a);
    dispatch::semaphoreSignal(converted);
  });
  csgjs_model modelB = ZemSceneObject_getCsgjsModel(b);
  // The block writes to a local variable of this function, so this wait must come before modelA is
  // read and before the function can return.
  dispatch::semaphoreWait(converted, dispatch::kTimeForever);
  dispatch::release(converted);
  return ZemSceneObject_makeFromCsgjsModel(csgjs_difference(modelA, modelB, epsilon));
}
