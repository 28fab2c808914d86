/*
 * Runs the mesh operations on tiny hand-built meshes and compares the resulting arrays, counts and
 * log messages with expected values. A test wraps its points and indices in a heap-backed submesh,
 * passes the inner struct to the operation by pointer, then reads the arrays back from that same
 * struct, since an operation may add arrays or change counts. Log captures are opened before the
 * call whose messages they count. The tests share constant points but no mutable state, so they
 * can run in any order.
 */
#include "library/mesh_utility.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

using Points = std::vector<ZemPoint4d>;

// An empty list becomes a null pointer, which is how a test says that the submesh lacks this
// array. The copy comes from malloc because the destructor of Submesh releases it with free().
ZemPoint4d *copyOf(const Points &points) {
  if (points.empty()) return nullptr;
  auto *array = static_cast<ZemPoint4d *>(malloc(sizeof(ZemPoint4d) * points.size()));
  memcpy(array, points.data(), sizeof(ZemPoint4d) * points.size());
  return array;
}

// A CPU-only submesh that frees its arrays when the test is done with it.
struct Submesh {
  ZemSubmesh s;
  // The vertex count comes from the positions alone, so normals and texture coordinates must be
  // empty or have as many entries as the positions. Tangents and bitangents start out null, so an
  // operation that produces them has to supply the arrays.
  Submesh(const Points &positions, std::initializer_list<unsigned int> elements, const Points &normals = {},
          const Points &textureCoordinates = {}, ZemMesh_ElementAssemblyMethod method = ZemMesh_IndividualTriangles) {
    unsigned int *copy = nullptr;
    if (elements.size()) copy = static_cast<unsigned int *>(malloc(sizeof(unsigned int) * elements.size()));
    if (copy) memcpy(copy, elements.begin(), sizeof(unsigned int) * elements.size());
    s = ZemSubmesh_makeFromBuffers(static_cast<unsigned int>(positions.size()), copyOf(positions), copyOf(normals),
                                   nullptr, nullptr, copyOf(textureCoordinates),
                                   static_cast<unsigned int>(elements.size()), copy, method);
  }
  // Frees whatever the struct points to at the end, including arrays that an operation added.
  // Absent arrays are null, which free() accepts; a test that frees one early must therefore null
  // its pointer.
  ~Submesh() {
    free(s.positions);
    free(s.normals);
    free(s.tangents);
    free(s.bitangents);
    free(s.textureCoordinates);
    free(s.elements);
  }
  // Copies the indices as they are at the time of the call, so it has to be called after the
  // operation. The braces select the vector's iterator-range constructor, as pointers can't be
  // list elements of type unsigned int.
  std::vector<unsigned int> elements() const { return {s.elements, s.elements + s.elementCount}; }
};

// Compares w as well as the coordinates. A NaN on either side fails, because EXPECT_NEAR's
// comparison with it is false; an expected NaN needs isnan() instead.
void expectPoint(const ZemPoint4d &actual, ZemPoint4d expected, float tolerance = 1e-5f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
  EXPECT_NEAR(actual.w, expected.w, tolerance);
}

// A unit quad in z = 0 as two counter-clockwise triangles, with texture
// coordinates that follow x and y.
const Points kQuad = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
const Points kQuadUvs = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
const Points kUp(4, ZemPoint4d{0, 0, 1, 1});

TEST(MeshUtility, NormalsAreRenormalisedMeansOfTheFaceNormals) {
  zem::test::LogCapture log;
  Submesh quad(kQuad, {2, 0, 1, 1, 3, 2});
  ZemMeshUtility_calculateNormals(&quad.s);
  for (int v = 0; v < 4; ++v) expectPoint(quad.s.normals[v], {0, 0, 1, 1});

  // Vertices 0 and 1 lie on a face facing +z and one facing −y: their mean is
  // shorter than a unit until it is renormalised.
  Submesh fold({{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, -1, 1}}, {0, 1, 2, 0, 3, 1});
  ZemMeshUtility_calculateNormals(&fold.s);
  // The mean of (0, 0, 1) and (0, -1, 0) is (0, -0.5, 0.5), whose length is sqrt(0.5). Dividing by
  // that gives 0.5 / 0.7071 = 0.7071, which is sqrt(0.5) again.
  const float half = sqrtf(0.5f);
  expectPoint(fold.s.normals[0], {0, -half, half, 1});
  expectPoint(fold.s.normals[1], {0, -half, half, 1});
  expectPoint(fold.s.normals[2], {0, 0, 1, 1});
  expectPoint(fold.s.normals[3], {0, -1, 0, 1});
  EXPECT_TRUE(log.messages().empty());
}

TEST(MeshUtility, OperationsRefuseWhatTheyCannotReadAndSkipTrianglesPastTheVertices) {
  const std::string skipped = " generation for triangle: (1, 7, 2) because it references out of bounds vertices.";
  {
    // The triangle naming vertex 7 is passed over; the other still counts.
    zem::test::LogCapture log;
    // The normals passed in are all +z, so the NaN found at vertex 3 below shows that the
    // calculation replaces old values even where no triangle contributes.
    Submesh quad(kQuad, {2, 0, 1, 1, 7, 2}, kUp, kQuadUvs);
    ZemMeshUtility_calculateNormals(&quad.s);
    EXPECT_EQ(log.count("Skipping normal" + skipped), 1u);
    expectPoint(quad.s.normals[0], {0, 0, 1, 1});
    EXPECT_TRUE(isnan(quad.s.normals[3].x));  // used by no triangle
    // Uses the normals just calculated, in which vertex 3 is NaN. Vertex 0 belongs to the intact
    // triangle and still gets a finite tangent.
    ZemMeshUtility_calculateTangents(&quad.s);
    EXPECT_EQ(log.count("Skipping tangent" + skipped), 1u);
    expectPoint(quad.s.tangents[0], {1, 0, 0, 1});
    ZemMeshUtility_calculateCubicUVsPerTriangle(&quad.s);
    EXPECT_EQ(log.count("Skipping texture coordinate" + skipped), 1u);
  }
  struct Case {
    const char *name;
    void (*operation)(ZemSubmesh *);
    // False means that the array is null when the operation runs. In the cubic cases the texture
    // coordinates are missing too, but they are that operation's output, so the one complaint is
    // about the normals.
    bool positions, normals, uvs, elements;
    ZemMesh_ElementAssemblyMethod method;
    const char *message;
  } cases[] = {
      {"normals of a strip", ZemMeshUtility_calculateNormals, true, true, true, true, ZemMesh_TriangleStrip,
       "ZemMeshUtility_calculateNormals() requires element assembly method ZemMesh_IndividualTriangles."},
      {"tangents of a fan", ZemMeshUtility_calculateTangents, true, true, true, true, ZemMesh_TriangleFan,
       "ZemMeshUtility_calculateTangents() requires element assembly method ZemMesh_IndividualTriangles."},
      {"normals without positions", ZemMeshUtility_calculateNormals, false, true, true, true,
       ZemMesh_IndividualTriangles,
       "Error: ZemMeshUtility_calculateNormals() needs the submesh's positions, which it lacks."},
      {"normals without elements", ZemMeshUtility_calculateNormals, true, true, true, false,
       ZemMesh_IndividualTriangles, "Error: ZemMeshUtility_calculateNormals() needs the submesh's elements"},
      {"tangents without normals", ZemMeshUtility_calculateTangents, true, false, true, true,
       ZemMesh_IndividualTriangles, "Error: ZemMeshUtility_calculateTangents() needs the submesh's normals"},
      {"tangents without texture coordinates", ZemMeshUtility_calculateTangents, true, true, false, true,
       ZemMesh_IndividualTriangles,
       "Error: ZemMeshUtility_calculateTangents() needs the submesh's texture coordinates"},
      {"spherical without positions", ZemMeshUtility_calculateSphericalUVs, false, true, true, true,
       ZemMesh_IndividualTriangles, "Error: ZemMeshUtility_calculateSphericalUVs() needs the submesh's positions"},
      {"seam without elements", ZemMeshUtility_insertSeam, true, true, true, false, ZemMesh_IndividualTriangles,
       "Error: ZemMeshUtility_insertSeam() needs the submesh's elements"},
      {"cubic without normals", ZemMeshUtility_calculateCubicUVs, true, false, false, true,
       ZemMesh_IndividualTriangles, "Error: ZemMeshUtility_calculateCubicUVs() needs the submesh's normals"},
      {"cubic per triangle without normals", ZemMeshUtility_calculateCubicUVsPerTriangle, true, false, false, true,
       ZemMesh_IndividualTriangles,
       "Error: ZemMeshUtility_calculateCubicUVsPerTriangle() needs the submesh's normals"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Submesh quad(kQuad, {2, 0, 1, 1, 3, 2}, c.normals ? kUp : Points{}, c.uvs ? kQuadUvs : Points{}, c.method);
    // Positions are taken away after construction so that the vertex count stays 4. Passing an
    // empty list instead would make a mesh without vertices, which is a different case. The
    // elements below are handled likewise and keep their count of 6.
    if (!c.positions) {
      free(quad.s.positions);
      quad.s.positions = nullptr;
    }
    if (!c.elements) {
      free(quad.s.elements);
      quad.s.elements = nullptr;
    }
    // A shallow copy: the comparison below covers the counts, the pointers and the method, so it
    // notices a replaced or added array but not a change to the values inside one.
    const ZemSubmesh before = quad.s;
    zem::test::LogCapture log;
    c.operation(&quad.s);
    // Exactly one message means that a refusal is reported once and nothing further is logged
    // after it.
    EXPECT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(log.contains(c.message)) << (log.messages().empty() ? "" : log.messages()[0]);
    EXPECT_EQ(memcmp(&before, &quad.s, sizeof before), 0) << "the submesh changed";
  }
}

TEST(MeshUtility, TangentsFollowTheTextureDirectionsWithTheirHandedness) {
  // Texture coordinates that run along x and y, then mirrored in u.
  struct Case {
    Points uvs;
    // The w of each vector is the sign that rebuilds the other from the normal N. With N = +z and
    // tangent +x, N × tangent is +y, equal to the bitangent, so the tangent's w is 1; N ×
    // bitangent is -x, opposite to the tangent, so the bitangent's w is -1. Mirroring u turns the
    // tangent round and flips both signs.
    ZemPoint4d tangent, bitangent;
  } cases[] = {
      {kQuadUvs, {1, 0, 0, 1}, {0, 1, 0, -1}},
      {{{1, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}}, {-1, 0, 0, -1}, {0, 1, 0, 1}},
  };
  for (const Case &c : cases) {
    Submesh quad(kQuad, {2, 0, 1, 1, 3, 2}, kUp, c.uvs);
    // Arrays the submesh already has are filled in place.
    quad.s.tangents = static_cast<ZemPoint4d *>(calloc(4, sizeof(ZemPoint4d)));
    ZemPoint4d *tangents = quad.s.tangents;
    ZemMeshUtility_calculateTangents(&quad.s);
    // The same pointer shows that the existing array was reused. The bitangents were null, so that
    // array had to be created by the call.
    EXPECT_EQ(quad.s.tangents, tangents);
    ASSERT_NE(quad.s.bitangents, nullptr);
    for (int v = 0; v < 4; ++v) {
      expectPoint(quad.s.tangents[v], c.tangent);
      expectPoint(quad.s.bitangents[v], c.bitangent);
    }
  }
}

TEST(MeshUtility, BoundsIgnoreNotANumberAndNeedVertices) {
  // NaN is skipped per component, not per vertex: the second vertex still supplies the lowest y,
  // -1, and the highest z, 3. With several vertices the resulting w is 1, although the first
  // vertex has w 7. No elements are given, as bounds depend on the vertices alone.
  Submesh points({{1, 5, -2, 7}, {NAN, -1, 3, 1}, {-4, 2, NAN, 1}}, {});
  ZemPoint4d minimum{9, 9, 9, 9}, maximum{9, 9, 9, 9};
  ASSERT_TRUE(ZemMeshUtility_bounds(points.s, &minimum, &maximum));
  expectPoint(minimum, {-4, -1, -2, 1});
  expectPoint(maximum, {1, 5, 3, 1});

  Submesh one({{1, 2, 3, 7}}, {});
  ASSERT_TRUE(ZemMeshUtility_bounds(one.s, &minimum, &maximum));
  expectPoint(maximum, {1, 2, 3, 7});  // a lone vertex keeps its own w

  Submesh none({}, {});
  // The nines are put back so that the check below can tell an untouched output from one written
  // before the function returned false.
  minimum = {9, 9, 9, 9};
  EXPECT_FALSE(ZemMeshUtility_bounds(none.s, &minimum, &maximum));
  expectPoint(minimum, {9, 9, 9, 9});
}

// Corner P behind the seam (x < 0, z < 0 from the centre), Q and R in front.
const Points kStraddling = {{-1, -1, -1, 1}, {1, 1, 1, 1}, {-1, 0, 1, 1}};

TEST(MeshUtility, SeamCopiesTheCornerBehindItOncePerCrossingEdge) {
  zem::test::LogCapture log;
  // The normals differ in z so that a copy can be traced to its source vertex. The second triangle
  // names vertex 9: it must be logged and keep its indices, even though it also uses P.
  Submesh triangle(kStraddling, {0, 1, 2, 0, 9, 1}, {{0, 0, 1, 1}, {0, 0, 2, 1}, {0, 0, 3, 1}});
  ZemMeshUtility_insertSeam(&triangle.s);
  ASSERT_EQ(triangle.s.vertexCount, 5u);
  // Both edges at P copy it; P's corner keeps the second copy.
  EXPECT_EQ(triangle.elements(), (std::vector<unsigned int>{4, 1, 2, 0, 9, 1}));
  // Vertex 3 comes from the first crossing edge and vertex 4 from the second. No triangle refers
  // to 3 afterwards, but the seam step leaves it in the arrays.
  for (unsigned int copy : {3u, 4u}) {
    expectPoint(triangle.s.positions[copy], kStraddling[0]);
    expectPoint(triangle.s.normals[copy], {0, 0, 1, 1});
  }
  EXPECT_EQ(triangle.s.textureCoordinates, nullptr);  // absent arrays stay absent
  EXPECT_TRUE(log.contains("Triangle indices are referencing out of bounds vertices. (0, 9, 1)  Vertex Count: 3"));

  // An edge that reaches a pole is left alone.
  Submesh pole({{-1, 0, -1, 1}, {0, 1, 0, 1}, {1, -1, 1, 1}}, {0, 1, 2});
  // The second corner has x = z = 0, so it lies on the vertical axis through the centre, where a
  // direction round the axis has no meaning and no side of the seam applies.
  ZemMeshUtility_insertSeam(&pole.s);
  EXPECT_EQ(pole.s.vertexCount, 4u);  // only the edge from the third corner to P copies
  EXPECT_EQ(pole.elements(), (std::vector<unsigned int>{3, 1, 2}));
}

TEST(MeshUtility, SphericalCoordinatesSpanTheUnitSquareAcrossTheSeam) {
  // Points need no seam. Before the rescale +x lies at u 0.5, −x at 0, +z at
  // 0.25 and −z at 0.75, +y at v 1 and −y at 0; u is then stretched by 4/3.
  Submesh directions({{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1}},
                     {0, 1, 2, 3, 4, 5}, {}, {}, ZemMesh_Points);
  ZemMeshUtility_calculateSphericalUVs(&directions.s);
  ASSERT_NE(directions.s.textureCoordinates, nullptr);
  const float third = 1.0f / 3;
  // The unscaled u runs from 0 to 0.75, so +x goes from 0.5 to 2/3, +z from 0.25 to 1/3 and -z
  // from 0.75 to 1. The two poles share the u of +x.
  const Points expected = {{2 * third, 0.5, 0, 1}, {0, 0.5, 0, 1},        {2 * third, 1, 0, 1},
                           {2 * third, 0, 0, 1},   {third, 0.5f, 0, 1}, {1, 0.5f, 0, 1}};
  for (int v = 0; v < 6; ++v) expectPoint(directions.s.textureCoordinates[v], expected[v]);

  // The straddling triangle gets a copy of P at u − 1, and the copy the seam
  // left unused is removed again.
  Submesh triangle(kStraddling, {0, 1, 2});
  ZemMeshUtility_calculateSphericalUVs(&triangle.s);
  ASSERT_EQ(triangle.s.vertexCount, 3u);
  // After the seam the triangle is (4, 1, 2) among five vertices. Dropping the unused 0 and 3
  // renumbers 1 to 0, 2 to 1 and 4 to 2, which gives (2, 0, 1).
  EXPECT_EQ(triangle.elements(), (std::vector<unsigned int>{2, 0, 1}));
  expectPoint(triangle.s.positions[2], kStraddling[0]);
  // Before the rescale Q has u 0.375, R 0.125, P 0.875 and its copy -0.125. The original P still
  // counts towards the range, so the width is 1 and u is just shifted by 0.125: 0.5, 0.25 and 0.
  // In v, P and Q are the extremes, and R lies halfway.
  expectPoint(triangle.s.textureCoordinates[0], {0.5f, 1, 0, 1});   // Q
  expectPoint(triangle.s.textureCoordinates[1], {0.25f, 0.5f, 0, 1});  // R
  expectPoint(triangle.s.textureCoordinates[2], {0, 0, 0, 1});     // the copy of P

  Submesh empty({}, {});
  ZemMeshUtility_calculateSphericalUVs(&empty.s);
  EXPECT_EQ(empty.s.textureCoordinates, nullptr);
}

TEST(MeshUtility, RemovingUnusedVerticesDropsWholePrimitivesThatNameMissingVertices) {
  auto fivePoints = [] {
    Points points;
    // Each x equals the vertex's original index, so the survivors can be identified after
    // renumbering. The same points serve as normals, to show that the other arrays are compacted
    // in step with the positions.
    for (int v = 0; v < 5; ++v) points.push_back({float(v), 0, 0, 1});
    return points;
  };
  struct Case {
    const char *name;
    // Aggregate initialisation keeps the lists' backing arrays alive as long as the cases
    // themselves. Giving Case a constructor would end that and leave the lists dangling.
    std::initializer_list<unsigned int> elements;
    ZemMesh_ElementAssemblyMethod method;
    // Bad primitives go before usage is counted. In the second case dropping (3, 9, 4) leaves
    // vertex 3 unused, so it is removed and 4 becomes 3, turning (2, 1, 4) into (2, 1, 3). The
    // line case uses index 5 with five vertices, the first value out of range.
    std::vector<unsigned int> elementsAfter;
    std::vector<float> keptVertices;  // by their x
    // Null means that nothing at all may be logged.
    const char *message;
  } cases[] = {
      {"4 lies above the largest used index and stays", {0, 2, 3, 0, 3, 2}, ZemMesh_IndividualTriangles,
       {0, 1, 2, 0, 2, 1}, {0, 2, 3, 4}, nullptr},
      {"a triangle naming vertex 9 goes whole", {0, 1, 2, 3, 9, 4, 2, 1, 4}, ZemMesh_IndividualTriangles,
       {0, 1, 2, 2, 1, 3}, {0, 1, 2, 4}, "Warning: ZemMeshUtility_removeUnusedVertices() dropped 1 triangles"},
      {"a line naming vertex 5 goes whole", {4, 5, 1, 4}, ZemMesh_IndividualLines, {0, 1}, {1, 4},
       "dropped 1 lines that reference vertices past 5."},
      {"a strip can't lose an element", {0, 1, 7, 2}, ZemMesh_TriangleStrip, {0, 1, 7, 2}, {0, 1, 2, 3, 4},
       "Error: ZemMeshUtility_removeUnusedVertices() can't drop elements that reference vertices past 5 from a "
       "connected triangleStrip"},
      {"every vertex used", {4, 3, 2, 1, 0, 0}, ZemMesh_IndividualTriangles, {4, 3, 2, 1, 0, 0}, {0, 1, 2, 3, 4},
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    zem::test::LogCapture log;
    Submesh mesh(fivePoints(), c.elements, fivePoints(), {}, c.method);
    ZemMeshUtility_removeUnusedVertices(&mesh.s);
    EXPECT_EQ(mesh.elements(), c.elementsAfter);
    // Must stop the test on a mismatch, since the loop below indexes the mesh arrays by the
    // expected count.
    ASSERT_EQ(mesh.s.vertexCount, c.keptVertices.size());
    for (size_t v = 0; v < c.keptVertices.size(); ++v) {
      EXPECT_EQ(mesh.s.positions[v].x, c.keptVertices[v]);
      EXPECT_EQ(mesh.s.normals[v].x, c.keptVertices[v]);
    }
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << (log.messages().empty() ? "" : log.messages()[0]);
    } else {
      EXPECT_TRUE(log.messages().empty());
    }
  }
}

TEST(MeshUtility, BestPlaneIsTheLargestComponentWithTiesToZ) {
  struct Case {
    ZemPoint4d direction;
    // Planes 0, 1 and 2 face +x, +y and +z; 3, 4 and 5 face the negative directions. x or y wins
    // only if its magnitude is strictly greater than both others; otherwise z is taken, even when
    // it is the smallest: (1, 1, 0.5) gives 2. A z of zero counts as positive, so (-1, -1, 0) and
    // the zero vector also give 2.
    int plane;
  } cases[] = {{{1, 1, 0.5f, 0}, 2}, {{-2, 1, 1, 0}, 3}, {{1, 0, 0, 0}, 0},  {{0, 2, 1, 0}, 1},
               {{0, -3, 1, 0}, 4},   {{0, 0, -1, 0}, 5}, {{-1, -1, 0, 0}, 2}, {{0, 0, 0, 0}, 2}};
  for (const Case &c : cases) {
    EXPECT_EQ(ZemMeshUtility_calculateBestPlane(c.direction), c.plane)
        << c.direction.x << ", " << c.direction.y << ", " << c.direction.z;
  }
}

TEST(MeshUtility, CubicCoordinatesProjectOntoTheFacingPlaneOfTheBox) {
  // Two faces of a box from (0, 0, 0) to (2, 4, 1): one facing +z, one +x.
  const Points positions = {{0, 0, 1, 1}, {2, 0, 1, 1}, {0, 4, 1, 1}, {2, 4, 0, 1}, {2, 2, 0.5f, 1}, {0, 4, 0, 1}};
  const Points normals = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  Submesh box(positions, {0, 1, 2, 3, 4, 1}, normals);
  ZemMeshUtility_calculateCubicUVs(&box.s);
  // Positions are first scaled to the box, here x / 2, y / 4 and z / 1. Vertex 4 at (2, 2, 0.5)
  // faces +x and takes (z', y') = (0.5, 0.5); vertex 1 at (2, 0, 1) faces +z and takes (x', y') =
  // (1, 0). Vertex 5 is in no triangle yet gets coordinates, because this variant goes by vertex.
  const Points perVertex = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}, {0.5f, 0.5f, 0, 1}, {0, 0, 0, 1}};
  for (int v = 0; v < 6; ++v) expectPoint(box.s.textureCoordinates[v], perVertex[v]);

  // Per triangle: the second triangle's mean normal (2, 0, 1) / 3 faces +x,
  // so its corner 1 is overwritten with (z', y'); the +z triangle before it
  // had written (x', y').
  ZemMeshUtility_calculateCubicUVsPerTriangle(&box.s);
  expectPoint(box.s.textureCoordinates[1], {1, 0, 0, 1});
  expectPoint(box.s.textureCoordinates[0], {0, 0, 0, 1});
  expectPoint(box.s.textureCoordinates[5], {0, 0, 0, 1});  // in no triangle: unchanged
}

}  // namespace
