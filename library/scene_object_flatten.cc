// Flattening: a whole tree as one mesh of individual primitives in world
// coordinates.

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "framework/app.h"
#include "library/mesh_utility.h"
#include "library/scene_object.h"

namespace {

// Reduces a tree to one submesh of a single primitive class, with vertices moved to world
// coordinates and strips and fans split into separate primitives. ZemSceneObject_flatten walks the
// tree twice through forEachSubmesh: the first pass counts vertices and primitives per class, the
// second copies them. Triangles win over lines and lines over points; the other classes are left
// out. The output arrays are sized from the first pass, so both passes must accept the same
// submeshes. Classes 0 to 2 also index the per-class arrays, which kNoClass must not reach.
enum PrimitiveClass { kTriangles = 0, kLines = 1, kPoints = 2, kNoClass = 3 };

PrimitiveClass classOf(ZemMesh_ElementAssemblyMethod method) {
  switch (method) {
    case ZemMesh_IndividualTriangles:
    case ZemMesh_TriangleStrip:
    case ZemMesh_TriangleFan: return kTriangles;
    case ZemMesh_IndividualLines:
    case ZemMesh_LineStrip: return kLines;
    case ZemMesh_Points: return kPoints;
  }
  return kNoClass;
}

// A submesh flattening can read: its vertices and elements are on the CPU.
bool readable(const ZemSubmesh &submesh) {
  // Without elements a submesh is still readable, as writeElements then takes its vertices in
  // order. A count above 0 with null elements fails.
  return submesh.vertexCount > 0 && submesh.positions && (submesh.elementCount == 0 || submesh.elements);
}

// Both passes of ZemSceneObject_flatten go through this one filter; if their tests differed, the
// copy could outgrow the counted arrays.
template <typename Function>
void forEachSubmesh(ZemSceneObject object, const Function &function) {
  zem::scene::walk(&object, [&](ZemSceneObject *current, float world[16]) {
    for (unsigned int s = 0; current->mesh && s < current->mesh->submeshCount; ++s) {
      const ZemSubmesh &submesh = current->mesh->submeshes[s];
      if (classOf(submesh.elementAssemblyMethod) != kNoClass && readable(submesh)) function(submesh, world);
    }
    return true;
  });
}

ZemPoint3d cross(ZemPoint3d a, ZemPoint3d b) { return ZemPoint3d_crossProduct(a, b); }

// Normals follow the inverse transpose of the upper 3 × 3, so that they stay
// perpendicular to surfaces that are scaled unevenly. Its columns are taken
// as the cofactors (the adjugate transposed) times the sign of the
// determinant: the same direction without dividing by the determinant, so a
// surface flattened to a plane keeps the normal of that plane.
void normalMatrix(const float world[16], float out[16]) {
  // Example: a scale of (2, 1, 1) gives the columns (1, 0, 0), (0, 2, 0) and (0, 0, 2), the
  // inverse transpose diag(1/2, 1, 1) times the determinant 2. Lengths are off by that factor, so
  // transformed normals must be normalized afterwards.
  ZemPoint3d a = {world[0], world[1], world[2]}, b = {world[4], world[5], world[6]}, c = {world[8], world[9], world[10]};
  ZemPoint3d columns[3] = {cross(b, c), cross(c, a), cross(a, b)};
  float determinant = a.x * columns[0].x + a.y * columns[0].y + a.z * columns[0].z;
  // A mirroring matrix turns the cofactors round: for a scale of (-1, 1, 1) the second column
  // comes out as (0, -1, 0), and the sign restores (0, 1, 0). A determinant of 0 counts as
  // positive.
  float sign = determinant < 0 ? -1.f : 1.f;
  memset(out, 0, 16 * sizeof(float));
  for (int k = 0; k < 3; ++k) {
    out[4 * k] = columns[k].x * sign;
    out[4 * k + 1] = columns[k].y * sign;
    out[4 * k + 2] = columns[k].z * sign;
  }
  out[15] = 1;
}

// The output's elements for one source submesh; indices a source lacks the
// vertex for are written as a degenerate primitive on its first vertex.
class ElementWriter {
 public:
  ElementWriter(unsigned int *out, unsigned int base, unsigned int vertexCount)
      : out_(out), base_(base), vertexCount_(vertexCount) {}

  // The whole primitive is checked before its first index is written. On a submesh of 4 vertices,
  // {0, 1, 9} becomes base_ three times; it keeps its three places, so the element count fixed
  // beforehand still holds.
  void write(std::initializer_list<unsigned int> primitive) {
    bool inside = true;
    for (unsigned int index : primitive) inside = inside && index < vertexCount_;
    if (!inside) ++dropped_;
    for (unsigned int index : primitive) *out_++ = base_ + (inside ? index : 0);
  }
  unsigned int *end() const { return out_; }
  unsigned long dropped() const { return dropped_; }

 private:
  unsigned int *out_;
  unsigned int base_;
  unsigned int vertexCount_;
  unsigned long dropped_ = 0;
};

// Returns the position after the last element written, where the next submesh goes on. The number
// of primitives must agree with ZemSubmesh_getSplitPrimitiveCount, from which the element array
// was sized.
unsigned int *writeElements(const ZemSubmesh &submesh, unsigned int base, unsigned int *out, unsigned long *dropped) {
  unsigned long n = submesh.elementCount ? submesh.elementCount : submesh.vertexCount;
  auto e = [&submesh](unsigned long j) {
    return submesh.elementCount ? submesh.elements[j] : static_cast<unsigned int>(j);
  };
  ElementWriter writer(out, base, submesh.vertexCount);
  switch (submesh.elementAssemblyMethod) {
    case ZemMesh_IndividualTriangles:
      // Left-over elements at the end are ignored: 7 elements give 2 triangles.
      for (unsigned long j = 0; j + 2 < n; j += 3) writer.write({e(j), e(j + 1), e(j + 2)});
      break;
    // Elements 0 to 4 give (0, 1, 2), (2, 1, 3) and (2, 3, 4); fewer than three elements give
    // nothing.
    case ZemMesh_TriangleStrip:
      // Odd triangles swap their first two corners to keep the strip's winding.
      for (unsigned long j = 2; j < n; ++j) {
        if (j % 2 == 0) {
          writer.write({e(j - 2), e(j - 1), e(j)});
        } else {
          writer.write({e(j - 1), e(j - 2), e(j)});
        }
      }
      break;
    case ZemMesh_TriangleFan:
      // Elements 0 to 4 give (0, 1, 2), (0, 2, 3) and (0, 3, 4).
      for (unsigned long j = 2; j < n; ++j) writer.write({e(0), e(j - 1), e(j)});
      break;
    case ZemMesh_IndividualLines:
      for (unsigned long j = 0; j + 1 < n; j += 2) writer.write({e(j), e(j + 1)});
      break;
    case ZemMesh_LineStrip:
      for (unsigned long j = 1; j < n; ++j) writer.write({e(j - 1), e(j)});
      break;
    case ZemMesh_Points:
      for (unsigned long j = 0; j < n; ++j) writer.write({e(j)});
      break;
  }
  *dropped += writer.dropped();
  return writer.end();
}

}  // namespace

ZemSceneObject ZemSceneObject_flatten(ZemSceneObject object, bool calculateTangents) {
  // Counting walk: the output is allocated once, at its exact size.
  uint64_t vertices[3] = {0, 0, 0}, primitives[3] = {0, 0, 0};
  forEachSubmesh(object, [&](const ZemSubmesh &submesh, const float *) {
    PrimitiveClass primitiveClass = classOf(submesh.elementAssemblyMethod);
    vertices[primitiveClass] += submesh.vertexCount;
    primitives[primitiveClass] += ZemSubmesh_getSplitPrimitiveCount(submesh);
  });
  // One submesh has one assembly method, so one class is chosen. The test is on primitives, so a
  // class that has vertices but forms no primitive is passed over.
  PrimitiveClass chosen = primitives[kTriangles] ? kTriangles : primitives[kLines] ? kLines : primitives[kPoints] ? kPoints : kNoClass;
  if (chosen == kNoClass) return ZemSceneObject_makeEmpty();
  const uint64_t perPrimitive[3] = {3, 2, 1};
  uint64_t elementCount = primitives[chosen] * perPrimitive[chosen];
  // The check needs the 64-bit sums, before the casts below could cut them down to unsigned int.
  if (vertices[chosen] > UINT_MAX || elementCount > UINT_MAX) {
    ZEM_LOG("Error: Can't flatten %llu vertices and %llu elements into one submesh; it holds at most %u of each.",
            static_cast<unsigned long long>(vertices[chosen]), static_cast<unsigned long long>(elementCount),
            UINT_MAX);
    return ZemSceneObject_makeEmpty();
  }

  ZemSubmesh output = ZemSubmesh_make(static_cast<unsigned int>(vertices[chosen]), static_cast<unsigned int>(elementCount));
  if (!output.positions || !output.normals || !output.tangents || !output.bitangents || !output.textureCoordinates ||
      !output.elements) {
    ZEM_LOG("Error: Out of memory flattening %llu vertices and %llu elements.",
            static_cast<unsigned long long>(vertices[chosen]), static_cast<unsigned long long>(elementCount));
    // Some of the arrays may have been allocated; free accepts the null ones.
    for (void *array : {static_cast<void *>(output.positions), static_cast<void *>(output.normals),
                        static_cast<void *>(output.tangents), static_cast<void *>(output.bitangents),
                        static_cast<void *>(output.textureCoordinates), static_cast<void *>(output.elements)}) {
      free(array);
    }
    return ZemSceneObject_makeEmpty();
  }
  const ZemMesh_ElementAssemblyMethod methods[3] = {ZemMesh_IndividualTriangles, ZemMesh_IndividualLines, ZemMesh_Points};
  output.elementAssemblyMethod = methods[chosen];
  // What a source lacks (normals, texture coordinates) and what is not
  // computed (tangents) stays zero.
  size_t arrayBytes = sizeof(ZemPoint4d) * output.vertexCount;
  memset(output.normals, 0, arrayBytes);
  memset(output.tangents, 0, arrayBytes);
  memset(output.bitangents, 0, arrayBytes);
  memset(output.textureCoordinates, 0, arrayBytes);

  unsigned int nextVertex = 0;
  unsigned int *nextElement = output.elements;
  unsigned long dropped = 0;
  forEachSubmesh(object, [&](const ZemSubmesh &submesh, const float *world) {
    if (classOf(submesh.elementAssemblyMethod) != chosen) return;
    // Source indices count from the submesh's own first vertex: with 100 vertices already copied,
    // index 5 becomes 105.
    unsigned int base = nextVertex;
    float normals[16];
    if (submesh.normals) normalMatrix(world, normals);
    for (unsigned int j = 0; j < submesh.vertexCount; ++j, ++nextVertex) {
      const ZemPoint4d &p = submesh.positions[j];
      ZemPoint3d position = ZemTransform_transformPoint(world, ZemPoint3d_make(p.x, p.y, p.z));
      output.positions[nextVertex] = ZemPoint4d_make(position.x, position.y, position.z, 1);
      if (submesh.normals) {
        const ZemPoint4d &n = submesh.normals[j];
        ZemPoint3d normal = ZemTransform_transformVector(normals, ZemPoint3d_make(n.x, n.y, n.z));
        float length = ZemPoint3d_magnitude(normal);
        // A zero normal stays zero, which also avoids dividing by its length.
        if (length > 0) normal = ZemPoint3d_multiply(normal, 1 / length);
        output.normals[nextVertex] = ZemPoint4d_make(normal.x, normal.y, normal.z, 1);
      }
      if (submesh.textureCoordinates) output.textureCoordinates[nextVertex] = submesh.textureCoordinates[j];
    }
    nextElement = writeElements(submesh, base, nextElement, &dropped);
  });
  if (dropped) {
    ZEM_LOG("Warning: Flattening found %lu primitives naming vertices their submesh lacks; they were made empty.",
            dropped);
  }

  if (chosen == kTriangles && calculateTangents) ZemMeshUtility_calculateTangents(&output);
  // The mesh takes over the array pointers in output, so they are not freed here. The transform is
  // the identity because the positions already include the world matrices.
  ZemMesh mesh = ZemMesh_make(1);
  mesh->submeshes[0] = output;
  return ZemSceneObject_make(mesh, nullptr, ZemTransform_makeIdentity(), nullptr);
}
