// Walking a tree of 10,000 quads (100 groups of 100) and measuring its
// bounds through the scene-object walk, side by side with a plain recursive
// loop doing the same arithmetic.

#include <benchmark/benchmark.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "library/scene_object.h"

namespace {

// Runs as a static initialiser, before main starts the benchmarks. The last argument 0 leaves an
// EGL_PLATFORM already set by the caller as it is.
[[maybe_unused]] const int surfaceless = setenv("EGL_PLATFORM", "surfaceless", 0);

// Built on the first call and then shared, so the benchmarks here all measure the same objects.
// Group g sits at y = g and its quad q at x = q with rotation q about z, so the transforms differ
// from quad to quad.
ZemSceneObject &tree() {
  static ZemSceneObject root = [] {
    ZemList_ZemSceneObject groups = ZemListCreate_ZemSceneObject();
    for (int g = 0; g < 100; ++g) {
      ZemList_ZemSceneObject quads = ZemListCreate_ZemSceneObject();
      for (int q = 0; q < 100; ++q) {
        ZemListAppendValue_ZemSceneObject(
            quads, ZemSceneObject_makeQuad(nullptr, ZemPoint3d_make(static_cast<float>(q), 0, 0),
                                           ZemPoint3d_make(0, 0, static_cast<float>(q)), 1, 1));
      }
      ZemListAppendValue_ZemSceneObject(
          groups, ZemSceneObject_makeGroup(quads, ZemTransform_makeEuler(ZemPoint3d_make(0, static_cast<float>(g), 0),
                                                                         ZemPoint3d_make(0, 0, 0),
                                                                         ZemPoint3d_make(1, 1, 1))));
    }
    ZemSceneObject object = ZemSceneObject_makeGroup(groups, ZemTransform_makeIdentity());
    // The static root outlives this lambda and is handed out again on each call, so it holds a
    // reference that is not given back.
    ZemSceneObject_retain(object);
    return object;
  }();
  return root;
}

void BM_SceneObjectVisit(benchmark::State &state) {
  ZemSceneObject root = tree();
  for (auto _ : state) {
    uint64_t visited = 0;
    float sum = 0;
    ZemSceneObject_visit(root, [&](ZemSceneObject *, float *world) {
      ++visited;
      // Element 12 is the x translation of a column-major matrix. Summing it makes the result
      // depend on every world matrix, as the baseline's sum does.
      sum += world[12];
      return true;
    });
    benchmark::DoNotOptimize(visited);
    benchmark::DoNotOptimize(sum);
  }
  // 1 root + 100 groups + 10,000 quads = 10,101 objects. The figure is written by hand, so it must
  // follow any change to the loops in tree().
  state.SetItemsProcessed(int64_t(state.iterations()) * 10101);
}
BENCHMARK(BM_SceneObjectVisit)->Unit(benchmark::kMicrosecond);

// The same walk for C++ callers, without a std::function call per object.
void BM_SceneObjectWalkTemplate(benchmark::State &state) {
  ZemSceneObject root = tree();
  for (auto _ : state) {
    uint64_t visited = 0;
    float sum = 0;
    zem::scene::walk(&root, [&](ZemSceneObject *, float *world) {
      ++visited;
      sum += world[12];
      return true;
    });
    benchmark::DoNotOptimize(visited);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 10101);
}
BENCHMARK(BM_SceneObjectWalkTemplate)->Unit(benchmark::kMicrosecond);

// Parent first, then children: each object's world matrix becomes the parent matrix of the next
// level. A leaf has a child count of 0, which ends the recursion.
void recursiveWalk(const ZemSceneObject &object, const float *parent, uint64_t *visited, float *sum) {
  float own[16], world[16];
  ZemTransform_getMatrix(object.transform, own);
  ZemTransform_multiplyMatrices4x4(own, parent, world);
  ++*visited;
  *sum += world[12];
  uint64_t count = ZemListGetCount_ZemSceneObject(object.childObjects);
  ZemSceneObject *children = ZemListGetData_ZemSceneObject(object.childObjects);
  for (uint64_t i = 0; i < count; ++i) recursiveWalk(children[i], world, visited, sum);
}

void BM_RecursiveWalk(benchmark::State &state) {
  ZemSceneObject root = tree();
  float identity[16];
  // The root has no parent, so it starts from identity. Made before the loop, it stays out of the
  // measured time.
  ZemTransform_getMatrix(ZemTransform_makeIdentity(), identity);
  for (auto _ : state) {
    uint64_t visited = 0;
    float sum = 0;
    recursiveWalk(root, identity, &visited, &sum);
    benchmark::DoNotOptimize(visited);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 10101);
}
BENCHMARK(BM_RecursiveWalk)->Unit(benchmark::kMicrosecond);

void BM_SceneObjectBounds(benchmark::State &state) {
  ZemSceneObject root = tree();
  for (auto _ : state) {
    ZemBox bounds = ZemSceneObject_bounds(root);
    benchmark::DoNotOptimize(bounds);
  }
  // Counts only the 10,000 quads, since groups add no box of their own. Items per second here
  // therefore can't be set directly against the walks, which count 10,101.
  state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_SceneObjectBounds)->Unit(benchmark::kMicrosecond);

// Grows one world-space box through min, max and any, which all levels of the recursion share.
// While any is false, min and max hold nothing meaningful.
void recursiveBounds(const ZemSceneObject &object, const float *parent, ZemPoint3d *min, ZemPoint3d *max,
                     bool *any) {
  float own[16], world[16];
  ZemTransform_getMatrix(object.transform, own);
  ZemTransform_multiplyMatrices4x4(own, parent, world);
  // An object without a mesh, or with an empty first submesh, adds no box, but its children are
  // still visited below.
  if (object.mesh && object.mesh->submeshes[0].vertexCount) {
    ZemBox box = ZemMesh_bounds(object.mesh, world);
    float scale = object.shader ? object.shader->objectScale : 1;
    // Half the scaled size, to step both ways from the centre: size 2 at scale 1 around x = 5
    // gives 4 to 6, at scale 0.5 it gives 4.5 to 5.5.
    ZemPoint3d half = ZemPoint3d_multiply(box.size, scale / 2);
    ZemPoint3d low = ZemPoint3d_subtract(box.center, half), high = ZemPoint3d_add(box.center, half);
    // The first box is taken as it is. Merged with the caller's zeros, a lone box from 4 to 6
    // would wrongly become 0 to 6.
    if (!*any) {
      *min = low;
      *max = high;
      *any = true;
    } else {
      *min = ZemPoint3d_make(fminf(min->x, low.x), fminf(min->y, low.y), fminf(min->z, low.z));
      *max = ZemPoint3d_make(fmaxf(max->x, high.x), fmaxf(max->y, high.y), fmaxf(max->z, high.z));
    }
  }
  uint64_t count = ZemListGetCount_ZemSceneObject(object.childObjects);
  ZemSceneObject *children = ZemListGetData_ZemSceneObject(object.childObjects);
  for (uint64_t i = 0; i < count; ++i) recursiveBounds(children[i], world, min, max, any);
}

void BM_RecursiveBounds(benchmark::State &state) {
  ZemSceneObject root = tree();
  float identity[16];
  ZemTransform_getMatrix(ZemTransform_makeIdentity(), identity);
  for (auto _ : state) {
    // Reset for each pass, or later passes would merge into bounds that are already complete and
    // skip the first-box branch.
    ZemPoint3d min{0, 0, 0}, max{0, 0, 0};
    bool any = false;
    recursiveBounds(root, identity, &min, &max, &any);
    benchmark::DoNotOptimize(min);
    benchmark::DoNotOptimize(max);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_RecursiveBounds)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
