/*
 * Checks the union, intersection and difference of scene objects by measuring the solids they
 * produce. Operands holds the input objects in a retained list; an operation makes a new object
 * from them; Result retains that object and copies its first submesh into a solid model, whose
 * volume, triangles and unmatched edges can then be tested. Inputs must stay held until the
 * operation returns, and a result until its mesh has been read. Results are uploaded to GL, so the
 * EGL platform is chosen before the tests run.
 */
#include "library/scene_object_csg.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "framework/gl_context.h"
#include "tests/library/csg_models.h"
#include "tests/support/heap_check.h"

namespace {

// Initialising a global runs setenv before main, so before any test can create a GL context. The
// surfaceless platform needs no display; the final 1 replaces a value already in the environment.
[[maybe_unused]] const int surfaceless = setenv("EGL_PLATFORM", "surfaceless", 1);

ZemTransform placedAt(float x, float y, float z) {
  return ZemTransform_makeEuler({x, y, z}, {0, 0, 0}, {1, 1, 1});
}

// Owns the list it builds and the objects in it.
struct Operands {
  ZemList_ZemSceneObject list = ZemListCreate_ZemSceneObject();
  Operands() { ZemList_ZemSceneObject_retain(list); }
  ~Operands() { ZemList_ZemSceneObject_release(list); }
  // Returns the holder itself so that calls can be chained; the list keeps the order of the calls,
  // which at() reads back starting from 1.
  Operands &add(ZemSceneObject object) {
    ZemListAppendValue_ZemSceneObject(list, object);
    return *this;
  }
  ZemSceneObject at(unsigned long index) const { return ZemListGetValue_ZemSceneObject(list, index); }
};

// A result and the solid model its mesh holds.
struct Result {
  ZemSceneObject object;
  csgjs_model model;
  explicit Result(ZemSceneObject made) : object(made) {
    ZemSceneObject_retain(object);
    // Without a mesh the model stays empty, which counts as zero triangles.
    if (!object.mesh) return;
    // Reads the first submesh alone, which is where an operation puts its whole solid. Positions
    // are all that the volume and edge checks need, so normals are not copied.
    const ZemSubmesh &submesh = object.mesh->submeshes[0];
    for (unsigned int v = 0; v < submesh.vertexCount; ++v) {
      csgjs_vertex vertex;
      vertex.position = {submesh.positions[v].x, submesh.positions[v].y, submesh.positions[v].z};
      model.vertices.push_back(vertex);
    }
    model.indices.assign(submesh.elements, submesh.elements + submesh.elementCount);
  }
  ~Result() { ZemSceneObject_release(object); }
  size_t triangles() const { return model.indices.size() / 3; }
};

// A group holding one line, which has no triangles.
ZemSceneObject linesOnly() {
  ZemList_ZemPoint3d points = ZemListCreate_ZemPoint3d();
  ZemListAppendValue_ZemPoint3d(points, {0, 0, 0});
  ZemListAppendValue_ZemPoint3d(points, {1, 1, 1});
  // The points are held while the mesh is built from them and let go afterwards.
  ZemList_ZemPoint3d_retain(points);
  ZemMesh line = ZemMesh_make_ZemPoint3d(points, ZemMesh_IndividualLines, 1);
  ZemList_ZemPoint3d_release(points);
  ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
  ZemListAppendValue_ZemSceneObject(children,
                                    ZemSceneObject_make(line, nullptr, ZemTransform_makeIdentity(), nullptr));
  return ZemSceneObject_makeGroup(children, ZemTransform_makeIdentity());
}

TEST(SceneObjectCsg, QualityChoosesTheEpsilon) {
  // The epsilon is 0.00001 to the power of the quality, with the quality limited to 0 to 1: 0.5
  // gives 0.0031623, 2 counts as 1 and -1 as 0. NaN also counts as 0, the coarsest setting.
  struct Case {
    float quality, epsilon;
  } cases[] = {{2, 0.00001f}, {1, 0.00001f}, {0.5f, 0.0031623f}, {0, 1}, {-1, 1}, {NAN, 1}};
  for (const Case &c : cases) {
    EXPECT_NEAR(zem::scene_csg::convertQualityToEpsilon(c.quality), c.epsilon, c.epsilon * 1e-4) << c.quality;
  }

  // The operations use it: within an epsilon of 1 every corner of two unit
  // cubes half overlapping lies on every plane, and their union collapses.
  Operands cubes;
  cubes.add(ZemSceneObject_makeCube1(placedAt(0, 0, 0), nullptr))
      .add(ZemSceneObject_makeCube1(placedAt(0.5f, 0, 0), nullptr));
  auto volume = [&](float quality) {
    // The temporary Result lives until the end of the full expression, so the model is still there
    // while its volume is computed.
    return zem::test::volumeOf(Result(ZemSceneObject_union(cubes.list, quality)).model);
  };
  // Two unit cubes overlapping by half: 1 + 1 - 0.5.
  EXPECT_NEAR(volume(2), 1.5, 1e-5);
  const double coarse = volume(0);
  EXPECT_GT(fabs(coarse - 1.5), 0.1);
  // Exact equality is meant: a quality below 0 or NaN must take the same epsilon as 0 and so
  // repeat the same computation.
  EXPECT_EQ(volume(-1), coarse);
  EXPECT_EQ(volume(NAN), coarse);
}

TEST(SceneObjectCsg, NoObjectsGiveTheEmptyObjectAndOneComesBackAsItIs) {
  EXPECT_EQ(ZemSceneObject_union(nullptr, 1).type, ZemSceneObjectSubType_Empty);
  Operands none;
  EXPECT_EQ(ZemSceneObject_intersect(none.list, 1).type, ZemSceneObjectSubType_Empty);

  Operands one;
  ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
  ZemListAppendValue_ZemSceneObject(children, ZemSceneObject_makeCube1(placedAt(3, 0, 0), nullptr));
  ZemSceneObject cube = ZemSceneObject_makeCube1(placedAt(1, 2, 3), ZemShader_makeUnlitColorShader({1, 0, 0, 1}));
  cube.childObjects = children;
  one.add(cube);
  for (ZemSceneObject same : {ZemSceneObject_union(one.list, 1), ZemSceneObject_intersect(one.list, 0)}) {
    ZemSceneObject stored = one.at(1);
    // Comparing bytes covers the mesh, shader and child pointers along with the transform, so the
    // single operand must come back untouched: not flattened, not converted and still with its
    // children, whatever the quality.
    EXPECT_EQ(memcmp(&same, &stored, sizeof same), 0);
  }
}

TEST(SceneObjectCsg, OverlappingCubesBecomeOneClosedMeshInTheirParentsCoordinates) {
  // The shared cube and the default shader live for the process.
  ZemMesh_makeCube();
  ZemShader_makeDefaultShader();
  // Starts after the two shared values exist, since their allocation would otherwise count as a
  // leak. The inner block releases operands and results before the count is read.
  zem::test::HeapCheck heap;
  {
    Operands cubes;
    cubes.add(ZemSceneObject_makeCube1(placedAt(0, 0, 0), ZemShader_makeUnlitColorShader({1, 0, 0, 1})))
        .add(ZemSceneObject_makeCube1(placedAt(0.5f, 0, 0), nullptr));
    struct Case {
      const char *name;
      ZemSceneObject made;
      // The cubes span -0.5 to 0.5 and 0 to 1 in x. The union is therefore -0.5 to 1, the overlap
      // 0 to 0.5, and the first without the second -0.5 to 0.
      double volume, lowX, highX;
    } cases[] = {
        {"union", ZemSceneObject_union(cubes.list, 1), 1.5, -0.5, 1},
        {"intersection", ZemSceneObject_intersect(cubes.list, 1), 0.5, 0, 0.5},
        {"difference", ZemSceneObject_subtract(cubes.at(1), cubes.at(2), 1), 0.5, -0.5, 0},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Result result(c.made);
      EXPECT_EQ(result.object.type, ZemSceneObjectSubType_Mesh);
      // The result takes neither operand's shader, although the first cube has a red one.
      EXPECT_EQ(result.object.shader, ZemShader_makeDefaultShader());
      EXPECT_EQ(result.object.childObjects, nullptr);
      EXPECT_EQ(result.object.name, nullptr);
      ZemTransform identity = ZemTransform_makeIdentity();
      // The operands' transforms are already worked into the vertices; any other transform here
      // would move the solid a second time.
      EXPECT_EQ(memcmp(&result.object.transform, &identity, sizeof identity), 0);
      ASSERT_NE(result.object.mesh, nullptr);
      ASSERT_EQ(result.object.mesh->submeshCount, 1u);
      const ZemSubmesh &submesh = result.object.mesh->submeshes[0];
      EXPECT_EQ(submesh.elementAssemblyMethod, ZemMesh_IndividualTriangles);
      EXPECT_NE(submesh.gpuUpload.combinedBuffer, 0u);  // uploaded
      EXPECT_EQ(submesh.gpuUpload.combinedBufferSize, submesh.vertexCount * 80);  // with tangents and bitangents
      EXPECT_NEAR(zem::test::volumeOf(result.model), c.volume, 1e-5);
      // An empty text means that each edge has its partner, so the cuts left no gaps in the
      // surface.
      EXPECT_EQ(zem::test::unmatchedEdges(result.model), "");
      float identityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      ZemBox box = ZemMesh_bounds(result.object.mesh, identityMatrix);
      EXPECT_NEAR(box.center.x - box.size.x / 2, c.lowX, 1e-6);
      EXPECT_NEAR(box.center.x + box.size.x / 2, c.highX, 1e-6);
      EXPECT_NEAR(box.size.y, 1, 1e-6);
      // The cube's outward normals come through: the face at the top faces up.
      for (unsigned int v = 0; v < submesh.vertexCount; ++v) {
        // 0.5 is exact in a float, so comparing for equality works here. Vertices on the upper rim
        // also belong to side faces, whose normals have y = 0; those are passed over.
        if (submesh.positions[v].y == 0.5f && submesh.normals[v].y != 0) {
          EXPECT_EQ(submesh.normals[v].y, 1);
        }
      }
    }
  }
  EXPECT_EQ(heap.leaked(), 0);
}

TEST(SceneObjectCsg, AnOperandWithoutTrianglesIsTheEmptySolid) {
  Operands operands;
  operands.add(ZemSceneObject_makeCube1(ZemTransform_makeIdentity(), nullptr)).add(linesOnly())
      .add(ZemSceneObject_makeEmpty());
  ZemSceneObject cube = operands.at(1), lines = operands.at(2), empty = operands.at(3);
  // Returns a list that is already retained, so each call needs a matching release at the end of
  // the test.
  auto pair = [](ZemSceneObject a, ZemSceneObject b) {
    ZemList_ZemSceneObject list = ZemListCreate_ZemSceneObject();
    ZemListAppendValue_ZemSceneObject(list, a);
    ZemListAppendValue_ZemSceneObject(list, b);
    ZemList_ZemSceneObject_retain(list);
    return list;
  };
  ZemList_ZemSceneObject cubeAndLines = pair(cube, lines), emptyAndCube = pair(empty, cube);
  struct Case {
    const char *name;
    ZemSceneObject made;
    // 12 is the untouched cube, six faces of two triangles each; 0 is the empty solid. Subtraction
    // is the one operation where the order of the operands decides between them.
    size_t triangles;
  } cases[] = {
      {"cube ∪ lines", ZemSceneObject_union(cubeAndLines, 1), 12},
      {"∅ ∪ cube", ZemSceneObject_union(emptyAndCube, 1), 12},
      {"cube ∩ lines", ZemSceneObject_intersect(cubeAndLines, 1), 0},
      {"∅ ∩ cube", ZemSceneObject_intersect(emptyAndCube, 1), 0},
      {"cube − lines", ZemSceneObject_subtract(cube, lines, 1), 12},
      {"lines − cube", ZemSceneObject_subtract(lines, cube, 1), 0},
      {"∅ − cube", ZemSceneObject_subtract(empty, cube, 1), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Result result(c.made);
    // An empty outcome is still a mesh object, here with no triangles, unlike the empty object
    // that an empty list gives.
    EXPECT_EQ(result.object.type, ZemSceneObjectSubType_Mesh);
    EXPECT_EQ(result.triangles(), c.triangles);
    if (c.triangles) {
      EXPECT_NEAR(zem::test::volumeOf(result.model), 1, 1e-6);
    }
  }
  ZemList_ZemSceneObject_release(cubeAndLines);
  ZemList_ZemSceneObject_release(emptyAndCube);
}

TEST(SceneObjectCsg, AUnionOfEightOperandsConvertsThemAtOnce) {
  Operands row;
  // Cubes half a unit apart, centred from 0 to 3.5, cover x from -0.5 to 4, which is a volume of
  // 4.5.
  for (int i = 0; i < 8; ++i) row.add(ZemSceneObject_makeCube1(placedAt(0.5f * i, 0, 0), nullptr));
  Result result(ZemSceneObject_union(row.list, 1));
  EXPECT_NEAR(zem::test::volumeOf(result.model), 4.5, 1e-5);
  EXPECT_EQ(zem::test::unmatchedEdges(result.model), "");
}

TEST(SceneObjectCsg, ACallerHoldingTheGlContextIsNotBlockedByTheConversions) {
  // The workers free the flattened meshes they made; that must not wait for
  // the GL context the caller holds while it waits for them.
  Operands cubes;
  cubes.add(ZemSceneObject_makeCube1(placedAt(0, 0, 0), nullptr))
      .add(ZemSceneObject_makeCube1(placedAt(0.5f, 0, 0), nullptr));
  // The thread owns a share of the promise through its captured copy, so it can still set the
  // value after this test has given up waiting.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread caller([&cubes, done] {
    ZemGlContext_perform([&](ZemGlContextRef) {
      // The result is released inside the perform too, so freeing its mesh must also work while
      // this thread holds the context.
      ZemSceneObject_release(ZemSceneObject_union(cubes.list, 1));
      ZemSceneObject_release(ZemSceneObject_subtract(cubes.at(1), cubes.at(2), 1));
    });
    done->set_value();
  });
  // The time limit turns a deadlock into a failure. Joining a stuck thread would hang the whole
  // run, and destroying one that is neither joined nor detached would end the process.
  if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    caller.detach();
    FAIL() << "the operation did not finish inside a perform";
  }
  caller.join();
}

}  // namespace
