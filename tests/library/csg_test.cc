#include "library/csg.h"

#include <gtest/gtest.h>
#include <math.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/library/csg_models.h"
#include "tests/support/log_capture.h"

namespace {

using zem::test::cubeModel;
using zem::test::volumeOf;

csgjs_vertex corner(float x, float y, float z, float u = 0) { return {{x, y, z}, {0, 0, 1}, {u, 0, 0}}; }

using Polygons = std::vector<csgjs_polygon>;

TEST(Csg, SplittingClassifiesCornersByEpsilonAndCutsSpanningPolygons) {
  const float epsilon = 0.25f;
  const csgjs_plane ground({0, 0, 0}, {1, 0, 0}, {0, 1, 0});  // z = 0, facing +z
  ASSERT_TRUE(ground.ok());
  struct Case {
    const char *name;
    float z;                // of the third corner; the others lie on the plane
    bool facingDown;        // the polygon faces the other way
    int destination;        // 0 coplanar front, 1 coplanar back, 2 front, 3 back
  } cases[] = {
      {"exactly epsilon away lies on the plane", epsilon, false, 0},
      {"exactly epsilon below lies on the plane", -epsilon, false, 0},
      {"on the plane, facing away", 0, true, 1},
      {"1.5 epsilon away is in front", 1.5f * epsilon, false, 2},
      {"1.5 epsilon below is behind", -1.5f * epsilon, false, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    csgjs_polygon polygon({corner(0, 0, 0), corner(1, 0, 0), corner(0, 1, c.z)});
    if (c.facingDown) polygon.flip();
    Polygons lists[4];
    ground.splitPolygon(polygon, lists[0], lists[1], lists[2], lists[3], epsilon);
    for (int list = 0; list < 4; ++list) EXPECT_EQ(lists[list].size(), list == c.destination ? 1u : 0u) << list;
  }

  // One corner behind: a quadrilateral in front and a triangle behind, both
  // keeping the polygon's own plane, every component interpolated.
  csgjs_polygon spanning({corner(0, 0, 1, 0), corner(1, 0, 1, 0), corner(0, 0, -1, 1)});
  Polygons coplanar, front, back;
  ground.splitPolygon(spanning, coplanar, coplanar, front, back, epsilon);
  ASSERT_TRUE(coplanar.empty());
  ASSERT_EQ(front.size(), 1u);
  ASSERT_EQ(back.size(), 1u);
  ASSERT_EQ(front[0].vertices.size(), 4u);
  ASSERT_EQ(back[0].vertices.size(), 3u);
  for (const Polygons *part : {&front, &back}) {
    EXPECT_EQ(part->at(0).plane.normal.y, spanning.plane.normal.y);
    EXPECT_EQ(part->at(0).plane.distance, spanning.plane.distance);
  }
  // Front: (0,0,1), (1,0,1), the cut on the edge back to (0,0,−1) at its
  // middle, and the cut on the edge from it at its middle.
  const csgjs_vertex &cut = front[0].vertices[2];
  EXPECT_FLOAT_EQ(cut.position.x, 0.5f);
  EXPECT_FLOAT_EQ(cut.position.z, 0);
  EXPECT_FLOAT_EQ(cut.textureCoordinate.x, 0.5f);
  EXPECT_FLOAT_EQ(front[0].vertices[3].position.z, 0);
  EXPECT_FLOAT_EQ(back[0].vertices[1].position.z, -1);

  // A part whose first three corners are collinear still has a usable plane:
  // a quad with a corner in the middle of an edge, cut at x = 1.5.
  const csgjs_plane cutter({1.5f, 0, 0}, {1.5f, 0, 1}, {1.5f, 1, 0});  // facing −x
  csgjs_polygon notched({corner(0, 0, 0), corner(1, 0, 0), corner(2, 0, 0), corner(1, 1, 0)}, ground);
  front.clear();
  back.clear();
  cutter.splitPolygon(notched, coplanar, coplanar, front, back, epsilon);
  ASSERT_EQ(front.size(), 1u);
  ASSERT_EQ(front[0].vertices.size(), 5u);
  EXPECT_TRUE(front[0].plane.ok());
  EXPECT_EQ(front[0].plane.normal.z, 1);
  EXPECT_EQ(back[0].plane.normal.z, 1);

  // Far from the origin, rounding puts corners of a triangle more than a
  // small epsilon off its own plane; in that plane, facing either way, it
  // still lies on it.
  csgjs_polygon far({corner(1000.1f, 1000.7f, 999.3f), corner(1001.9f, 999.2f, 1000.4f),
                     corner(999.5f, 1001.3f, 1001.1f)});
  float off = 0;
  for (const csgjs_vertex &v : far.vertices) {
    const csgjs_vector &n = far.plane.normal;
    off = fmaxf(off, fabsf(n.x * v.position.x + n.y * v.position.y + n.z * v.position.z - far.plane.distance));
  }
  ASSERT_GT(off, 0);
  for (bool flipped : {false, true}) {
    Polygons lists[4];
    csgjs_plane plane = far.plane;
    if (flipped) plane.flip();
    plane.splitPolygon(far, lists[0], lists[1], lists[2], lists[3], off / 2);
    EXPECT_EQ(lists[flipped ? 1 : 0].size(), 1u) << (flipped ? "facing away" : "facing the same way");
  }
}

// The volume and closure of each result of two unit cubes, one of them moved.
TEST(Csg, OverlappingCubesGiveClosedSolidsOfTheRightVolume) {
  struct Case {
    csgjs_vector offset;
    double unionVolume, intersectionVolume, differenceVolume;
  } cases[] = {
      {{0.5f, 0, 0}, 1.5, 0.5, 0.5},
      {{0.5f, 0.5f, 0.5f}, 1.875, 0.125, 0.875},
      {{2, 0, 0}, 2, 0, 1},  // apart
  };
  const csgjs_model a = cubeModel({0, 0, 0}, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset.x << ", " << c.offset.y << ", " << c.offset.z);
    const csgjs_model b = cubeModel(c.offset, 1);
    const std::tuple<const char *, csgjs_model, double> results[] = {
        {"union", csgjs_union(a, b, 1e-5f), c.unionVolume},
        {"intersection", csgjs_intersection(a, b, 1e-5f), c.intersectionVolume},
        {"difference", csgjs_difference(a, b, 1e-5f), c.differenceVolume},
    };
    for (const auto &[name, model, volume] : results) {
      SCOPED_TRACE(name);
      EXPECT_NEAR(volumeOf(model), volume, 1e-5);
      EXPECT_EQ(zem::test::unmatchedEdges(model), "");
      // No corner is shared between triangles.
      ASSERT_EQ(model.indices.size(), model.vertices.size());
      for (size_t i = 0; i < model.indices.size(); ++i) EXPECT_EQ(model.indices[i], static_cast<int>(i));
    }
  }
}

TEST(Csg, AModelWithoutTrianglesIsTheEmptySolid) {
  const csgjs_model cube = cubeModel({0, 0, 0}, 1);
  csgjs_model empty;
  // Only collinear corners: no usable triangle either.
  csgjs_model flat;
  flat.vertices = {corner(0, 0, 0), corner(1, 0, 0), corner(2, 0, 0)};
  flat.indices = {0, 1, 2, 2, 1, 0};
  for (const csgjs_model *nothing : {&empty, &flat}) {
    struct Case {
      const char *name;
      csgjs_model result;
      bool isCube;
    } cases[] = {
        {"cube ∪ ∅", csgjs_union(cube, *nothing, 0.001f), true},
        {"∅ ∪ cube", csgjs_union(*nothing, cube, 0.001f), true},
        {"cube ∩ ∅", csgjs_intersection(cube, *nothing, 0.001f), false},
        {"∅ ∩ cube", csgjs_intersection(*nothing, cube, 0.001f), false},
        {"cube − ∅", csgjs_difference(cube, *nothing, 0.001f), true},
        {"∅ − cube", csgjs_difference(*nothing, cube, 0.001f), false},
        {"∅ ∪ ∅", csgjs_union(*nothing, *nothing, 0.001f), false},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      if (!c.isCube) {
        EXPECT_TRUE(c.result.indices.empty());
        EXPECT_TRUE(c.result.vertices.empty());
        continue;
      }
      // A convex model comes back as its own triangles, in order, with
      // unshared corners.
      ASSERT_EQ(c.result.indices.size(), cube.indices.size());
      for (size_t i = 0; i < cube.indices.size(); ++i) {
        const csgjs_vector &expected = cube.vertices[cube.indices[i]].position;
        const csgjs_vector &actual = c.result.vertices[c.result.indices[i]].position;
        EXPECT_EQ(std::make_tuple(actual.x, actual.y, actual.z), std::make_tuple(expected.x, expected.y, expected.z))
            << "corner " << i;
      }
    }
  }
}

TEST(Csg, DegenerateAndBadTrianglesAreSkipped) {
  // A collinear triangle first would give the root a plane that is not a
  // number, and a root like that clips nothing.
  csgjs_model a = cubeModel({0, 0, 0}, 1);
  const int n = static_cast<int>(a.vertices.size());
  a.vertices.push_back(corner(0, 0, 0));
  a.vertices.push_back(corner(0.5f, 0.5f, 0.5f));
  a.vertices.push_back(corner(1, 1, 1));
  a.indices.insert(a.indices.begin(), {n, n + 1, n + 2});
  const csgjs_model b = cubeModel({0.5f, 0, 0}, 1);
  zem::test::LogCapture log;
  EXPECT_NEAR(volumeOf(csgjs_intersection(a, b, 1e-5f)), 0.5, 1e-5);
  EXPECT_NEAR(volumeOf(csgjs_intersection(b, a, 1e-5f)), 0.5, 1e-5);
  EXPECT_NEAR(volumeOf(csgjs_difference(b, a, 1e-5f)), 0.5, 1e-5);
  EXPECT_TRUE(log.messages().empty());

  // Indices outside the vertices (and a trailing partial triple) are skipped
  // with a warning; the rest is used.
  csgjs_model bad = cubeModel({0, 0, 0}, 1);
  bad.indices.insert(bad.indices.begin(), {0, -1, 2, 0, 1, 99});
  bad.indices.push_back(0);
  EXPECT_NEAR(volumeOf(csgjs_union(bad, b, 1e-5f)), 1.5, 1e-5);
  EXPECT_EQ(log.count("Warning: Skipped 2 triangles whose indices lie outside the model's 8 vertices."), 1u);
}

// Runs `work` in a child process that may use at most `seconds`; true when
// it finished with status 0. A fault that makes work grow without end fails
// the test instead of taking the machine's memory.
template <typename Work>
bool finishesInChild(Work work, int seconds) {
  pid_t child = fork();
  if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    rlimit memory{size_t{2} << 30, size_t{2} << 30};
    setrlimit(RLIMIT_AS, &memory);
#endif
    alarm(static_cast<unsigned>(seconds));
    _exit(work() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Csg, SolidsFarFromTheOriginCombineInBoundedWork) {
  // Two spheres a thousand units out, at the finest epsilon: rounding there
  // exceeds the epsilon, and pieces of a polygon once split by their own
  // plane again and again, without end.
  EXPECT_TRUE(finishesInChild(
      [] {
        const csgjs_model a = zem::test::sphereModel({1000, 1000, 1000}, 10, 12, 8);
        const csgjs_model b = zem::test::sphereModel({1005, 1003, 1000}, 10, 12, 8);
        return csgjs_union(a, b, 1e-5f).indices.size() < 300000 &&
               csgjs_difference(a, b, 1e-5f).indices.size() < 300000;
      },
      60));
}

TEST(Csg, TreeOperationsWalkDeepTreesWithoutRecursion) {
  // Parallel triangles facing +z, one above the other, make a chain of front
  // children as deep as there are triangles. The walks run on a thread whose
  // small stack a recursive walk of this depth would overflow.
  constexpr int kDepth = 3000;
  struct Work {
    std::vector<std::string> failures;
    static void *run(void *argument) {
      auto *work = static_cast<Work *>(argument);
      Polygons layers;
      for (int i = 0; i < kDepth; ++i) {
        float z = static_cast<float>(i);
        layers.emplace_back(std::vector<csgjs_vertex>{corner(0, 0, z), corner(1, 0, z), corner(0, 1, z)});
      }
      csgjs_csgnode tree(layers, 1e-5f);
      int depth = 0;
      for (const csgjs_csgnode *node = &tree; node; node = node->front) ++depth;
      if (depth != kDepth) work->failures.push_back("depth " + std::to_string(depth));
      csgjs_csgnode *copy = tree.clone();
      copy->invert();
      // The chain bounds the space below its lowest layer, and turned inside
      // out the space above its highest: each keeps the probe outside it.
      const float above = kDepth + 1.0f;
      Polygons probes = {csgjs_polygon({corner(0, 0, above), corner(1, 0, above), corner(0, 1, above)}),
                         csgjs_polygon({corner(0, 0, -2), corner(1, 0, -2), corner(0, 1, -2)})};
      Polygons kept = tree.clipPolygons(probes, 1e-5f);
      if (kept.size() != 1 || kept[0].vertices[0].position.z != above) work->failures.push_back("solid chain");
      kept = copy->clipPolygons(probes, 1e-5f);
      if (kept.size() != 1 || kept[0].vertices[0].position.z != -2) work->failures.push_back("inverted chain");
      // Only the top layer lies inside the inverted chain's boundary.
      tree.clipTo(*copy, 1e-5f);
      if (tree.allPolygons().size() != kDepth - 1u) work->failures.push_back("clipTo");
      if (copy->allPolygons().size() != kDepth + 0u) work->failures.push_back("allPolygons");
      delete copy;
      return nullptr;
    }
  } work;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, Work::run, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_TRUE(work.failures.empty()) << work.failures.front();
}

TEST(Csg, SeparateOperationsRunOnSeveralThreadsAtOnce) {
  const csgjs_model a = cubeModel({0, 0, 0}, 1);
  const csgjs_model b = cubeModel({0.3f, 0.2f, 0.1f}, 1);
  const csgjs_model expected = csgjs_union(a, b, 1e-5f);
  std::vector<csgjs_model> results(4);
  std::vector<std::thread> threads;
  for (auto &result : results) threads.emplace_back([&] { result = csgjs_union(a, b, 1e-5f); });
  for (auto &thread : threads) thread.join();
  for (const csgjs_model &result : results) {
    ASSERT_EQ(result.vertices.size(), expected.vertices.size());
    for (size_t i = 0; i < result.vertices.size(); ++i) {
      EXPECT_EQ(result.vertices[i].position.x, expected.vertices[i].position.x);
    }
  }
}

}  // namespace
