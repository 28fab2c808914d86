// Solid operations on scene objects: two overlapping spheres of about 1k and
// 4k triangles combined, beside flattening and converting the same two
// operands alone (the part of the work outside the polygon clipping), and a
// union of 8 cubes whose operands are converted at once, beside the same
// union with its conversions made one after another on the calling thread.

#include <benchmark/benchmark.h>
#include <math.h>
#include <stdlib.h>

#include <vector>

#include "library/mesh_utility.h"
#include "library/scene_object_csg.h"

namespace {

[[maybe_unused]] const int surfaceless = setenv("EGL_PLATFORM", "surfaceless", 0);

using zem::scene_csg::ZemSceneObject_getCsgjsModel;
using zem::scene_csg::ZemSceneObject_makeFromCsgjsModel;

ZemTransform placedAt(float x, float y, float z) { return ZemTransform_makeEuler({x, y, z}, {0, 0, 0}, {1, 1, 1}); }

// A unit sphere of slices × stacks quads (triangles at the poles), 2 ×
// slices × (stacks − 1) triangles over shared vertices.
ZemSceneObject sphere(ZemTransform transform, unsigned int slices, unsigned int stacks) {
  const unsigned int vertexCount = (stacks + 1) * (slices + 1);
  const unsigned int triangles = 2 * slices * (stacks - 1);
  ZemSubmesh submesh = ZemSubmesh_make(vertexCount, 3 * triangles);
  for (unsigned int j = 0; j <= stacks; ++j) {
    for (unsigned int i = 0; i <= slices; ++i) {
      double theta = M_PI * j / stacks, phi = 2 * M_PI * i / slices;
      ZemPoint4d n{float(sin(theta) * cos(phi)), float(cos(theta)), float(sin(theta) * sin(phi)), 1};
      unsigned int v = j * (slices + 1) + i;
      submesh.positions[v] = n;
      submesh.normals[v] = n;
      submesh.textureCoordinates[v] = {float(i) / slices, float(j) / stacks, 0, 1};
    }
  }
  unsigned int *element = submesh.elements;
  for (unsigned int j = 0; j < stacks; ++j) {
    for (unsigned int i = 0; i < slices; ++i) {
      unsigned int a = j * (slices + 1) + i, b = a + 1, c = a + slices + 1, d = c + 1;
      if (j != 0) element = std::copy_n(std::initializer_list<unsigned int>{a, b, c}.begin(), 3, element);
      if (j != stacks - 1) element = std::copy_n(std::initializer_list<unsigned int>{b, d, c}.begin(), 3, element);
    }
  }
  ZemMeshUtility_calculateTangents(&submesh);
  return ZemSceneObject_make(ZemMesh_makeFromSingleSubmesh(submesh), nullptr, transform, nullptr);
}

struct Spheres {
  ZemSceneObject a, b;
  ZemList_ZemSceneObject list;
  size_t triangles;
};

// Two overlapping spheres, made once per size and kept for the process.
const Spheres &spheres(int64_t size) {
  static Spheres made[2];
  static bool ready[2];
  int index = size ? 1 : 0;
  if (!ready[index]) {
    const unsigned int slices = index ? 48 : 24, stacks = index ? 42 : 22;
    Spheres &s = made[index];
    s.a = sphere(placedAt(0, 0, 0), slices, stacks);
    s.b = sphere(placedAt(0.5f, 0.3f, 0.2f), slices, stacks);
    s.list = ZemListCreate_ZemSceneObject();
    ZemList_ZemSceneObject_retain(s.list);
    ZemListAppendValue_ZemSceneObject(s.list, s.a);
    ZemListAppendValue_ZemSceneObject(s.list, s.b);
    s.triangles = 2 * slices * (stacks - 1);
    ready[index] = true;
  }
  return made[index];
}

void BM_SphereOperation(benchmark::State &state) {
  const Spheres &s = spheres(state.range(1));
  size_t triangles = 0;
  for (auto _ : state) {
    ZemSceneObject result;
    switch (state.range(0)) {
      case 0: result = ZemSceneObject_union(s.list, 1); break;
      case 1: result = ZemSceneObject_intersect(s.list, 1); break;
      default: result = ZemSceneObject_subtract(s.a, s.b, 1); break;
    }
    triangles = result.mesh->submeshes[0].elementCount / 3;
    ZemSceneObject_retain(result);
    ZemSceneObject_release(result);
  }
  state.SetLabel(state.range(0) == 0 ? "union" : state.range(0) == 1 ? "intersection" : "difference");
  state.counters["in"] = double(s.triangles);
  state.counters["out"] = double(triangles);
}
BENCHMARK(BM_SphereOperation)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

// The baseline: what every operation does besides clipping polygons.
void BM_SphereFlattenAndConvert(benchmark::State &state) {
  const Spheres &s = spheres(state.range(0));
  for (auto _ : state) {
    csgjs_model a = ZemSceneObject_getCsgjsModel(s.a);
    csgjs_model b = ZemSceneObject_getCsgjsModel(s.b);
    benchmark::DoNotOptimize(a.indices.data());
    benchmark::DoNotOptimize(b.indices.data());
  }
  state.counters["in"] = double(s.triangles);
}
BENCHMARK(BM_SphereFlattenAndConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

ZemList_ZemSceneObject eightCubes() {
  static ZemList_ZemSceneObject list = [] {
    ZemList_ZemSceneObject cubes = ZemListCreate_ZemSceneObject();
    ZemList_ZemSceneObject_retain(cubes);
    for (int i = 0; i < 8; ++i) {
      ZemListAppendValue_ZemSceneObject(cubes, ZemSceneObject_makeCube1(placedAt(0.5f * i, 0.1f * i, 0), nullptr));
    }
    return cubes;
  }();
  return list;
}

void BM_EightCubeUnion(benchmark::State &state) {
  ZemList_ZemSceneObject cubes = eightCubes();
  for (auto _ : state) {
    ZemSceneObject result = ZemSceneObject_union(cubes, 1);
    ZemSceneObject_retain(result);
    ZemSceneObject_release(result);
  }
}
BENCHMARK(BM_EightCubeUnion)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same union with each operand converted in turn on this thread.
void BM_EightCubeUnionOneThread(benchmark::State &state) {
  ZemList_ZemSceneObject cubes = eightCubes();
  for (auto _ : state) {
    std::vector<csgjs_model> models;
    for (unsigned long i = 1; i <= 8; ++i) {
      models.push_back(ZemSceneObject_getCsgjsModel(ZemListGetValue_ZemSceneObject(cubes, i)));
    }
    csgjs_model combined = std::move(models[0]);
    for (size_t j = 1; j < models.size(); ++j) combined = csgjs_union(combined, models[j], 0.00001f);
    ZemSceneObject result = ZemSceneObject_makeFromCsgjsModel(combined);
    ZemSceneObject_retain(result);
    ZemSceneObject_release(result);
  }
}
BENCHMARK(BM_EightCubeUnionOneThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
