#pragma once
// Union, intersection and difference of scene objects as solids.
//
// Each operand's whole tree is flattened into triangles in the coordinates of
// its parent, combined with the polygon solid geometry of library/csg.h, and
// the result becomes one new mesh object: no name, the default shader, the
// identity transform, no children and one uploaded triangle mesh whose
// triangles share no corners. An operand without triangles (no mesh, or only
// lines or points) is the empty solid.
//
// The operands are converted concurrently on worker threads; the combination
// and the upload of the result run on the calling thread, which waits until
// the operation is done.

#include "library/scene_object.h"
#include "type/list/list.h"

#ifdef __cplusplus
extern "C" {
#endif

// Quality runs from 0 (coarse: points within 1 of a plane lie on it) to 1
// (fine: within 0.00001); values outside are clamped, and NaN counts as 0.
// No objects give the empty object, one object that object unchanged.
ZemSceneObject ZemSceneObject_union(ZemList_ZemSceneObject objects, float quality);
ZemSceneObject ZemSceneObject_intersect(ZemList_ZemSceneObject objects, float quality);
// a minus b.
ZemSceneObject ZemSceneObject_subtract(ZemSceneObject a, ZemSceneObject b, float quality);

#ifdef __cplusplus
}

#include "library/csg.h"

// The steps of the operations, for tests and benchmarks.
namespace zem::scene_csg {
// The distance within which a point lies on a plane: 10^(−5 × quality), the
// quality clamped to [0, 1].
float convertQualityToEpsilon(float quality);
// The triangles of the object's whole tree in its parent's coordinates, with
// their normals and texture coordinates; empty when it has none.
csgjs_model ZemSceneObject_getCsgjsModel(ZemSceneObject object);
// One uploaded triangle mesh, with tangents, and the default shader.
ZemSceneObject ZemSceneObject_makeFromCsgjsModel(const csgjs_model &model);
}  // namespace zem::scene_csg
#endif
