/*
 * Derives per-vertex data for a submesh on the CPU and writes it back into the caller's
 * ZemSubmesh: normals, tangents, spherical and box-projected texture coordinates, bounds, and the
 * splitting and compacting of vertices. Each operation first checks that the arrays it reads
 * exist, and logs and returns if one is missing. Normals have to be there before tangents or cubic
 * coordinates are asked for, and texture coordinates before tangents. The spherical mapping chains
 * three operations: it adds seam copies, computes coordinates, then compacts the vertices. Arrays
 * may be freed and replaced on the way, so pointers taken from the submesh earlier can dangle
 * afterwards. The gpuUpload fields are not touched, so GL buffers already built keep the old data.
 */
#include "library/mesh_utility.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "framework/app.h"

// A macro rather than a function, so that __LINE__ and __func__ are those of the place that logs.
// Inside a shared helper that would be the helper's name, which is why the helpers take the
// operation's name as a parameter.
#define UTILITY_LOG(...) ZemLog("ZemMeshUtility.cc", __LINE__, __func__, __VA_ARGS__)

namespace {

ZemPoint4d *allocatePoints(unsigned int count) {
  // The memory is uninitialised and comes from malloc, because a submesh's arrays are released
  // with free.
  return count ? static_cast<ZemPoint4d *>(malloc(sizeof(ZemPoint4d) * count)) : nullptr;
}

ZemPoint3d xyz(const ZemPoint4d &p) { return {p.x, p.y, p.z}; }

float dot(ZemPoint3d a, ZemPoint3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// w is subtracted as well, so two points with w 1 give a direction with w 0, which adds nothing to
// its length when it is normalized.
ZemPoint4d subtract(const ZemPoint4d &a, const ZemPoint4d &b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }

// x, y and z each closer than 0.00001; w is not compared.
bool nearlyEqual(const ZemPoint4d &a, const ZemPoint4d &b) {
  return fabsf(a.x - b.x) < 0.00001f && fabsf(a.y - b.y) < 0.00001f && fabsf(a.z - b.z) < 0.00001f;
}

bool requireTriangles(const ZemSubmesh &submesh, const char *operation) {
  if (submesh.elementAssemblyMethod == ZemMesh_IndividualTriangles) return true;
  UTILITY_LOG("%s() requires element assembly method ZemMesh_IndividualTriangles.", operation);
  return false;
}

// What an operation reads must be there: a vertex array whenever there are
// vertices, the elements whenever there are elements.
struct Needs {
  bool normals = false;
  bool textureCoordinates = false;
};

// Positions are required whatever `needs` says. The chain stops at the first array found missing,
// so the log names one even if several are absent. An empty submesh passes with null arrays.
bool requireArrays(const ZemSubmesh &submesh, const char *operation, Needs needs) {
  const char *missing = nullptr;
  if (submesh.vertexCount && !submesh.positions) {
    missing = "positions";
  } else if (submesh.vertexCount && needs.normals && !submesh.normals) {
    missing = "normals";
  } else if (submesh.vertexCount && needs.textureCoordinates && !submesh.textureCoordinates) {
    missing = "texture coordinates";
  } else if (submesh.elementCount && !submesh.elements) {
    missing = "elements";
  }
  if (!missing) return true;
  UTILITY_LOG("Error: %s() needs the submesh's %s, which it lacks.", operation, missing);
  return false;
}

// Visits each whole triple of elements whose three vertices exist; a triple
// naming a vertex past the end is logged through `skipped` and passed over.
template <typename Visit, typename Skipped>
void forEachTriangle(const ZemSubmesh &submesh, Visit visit, Skipped skipped) {
  // Testing i + 2 instead of elementCount - 2 keeps counts of 0 and 1 from wrapping around.
  // Leftover elements are ignored: with 7 elements the triples start at 0 and 3, and element 6 is
  // not visited.
  for (unsigned long i = 0; i + 2 < submesh.elementCount; i += 3) {
    unsigned int a = submesh.elements[i], b = submesh.elements[i + 1], c = submesh.elements[i + 2];
    if (a >= submesh.vertexCount || b >= submesh.vertexCount || c >= submesh.vertexCount) {
      skipped(a, b, c);
      continue;
    }
    visit(a, b, c);
  }
}

void logSkipped(const char *generation, unsigned int a, unsigned int b, unsigned int c) {
  UTILITY_LOG("Skipping %s generation for triangle: (%u, %u, %u) because it references out of bounds vertices.",
              generation, a, b, c);
}

// The middle of the bounding box, not the average of the vertices, so densely tessellated areas
// don't pull it aside. If the bounds can't be computed the zeros stay and the centre is the
// origin.
ZemPoint4d centreOfBounds(const ZemSubmesh &submesh) {
  ZemPoint4d minimum{0, 0, 0, 0}, maximum{0, 0, 0, 0};
  ZemMeshUtility_bounds(submesh, &minimum, &maximum);
  return {(minimum.x + maximum.x) * 0.5f, (minimum.y + maximum.y) * 0.5f, (minimum.z + maximum.z) * 0.5f,
          (minimum.w + maximum.w) * 0.5f};
}

// The five vertex arrays of a submesh, in the mesh's order.
struct VertexArrays {
  // Addresses of the submesh's own pointer fields, not of the arrays. Storing through an entry
  // therefore replaces the array in the submesh itself, which must outlive this object.
  ZemPoint4d **arrays[5];
  explicit VertexArrays(ZemSubmesh &submesh)
      : arrays{&submesh.positions, &submesh.normals, &submesh.tangents, &submesh.bitangents,
               &submesh.textureCoordinates} {}
};

// Box-relative coordinates of the positions, and the texture coordinate a
// best plane projects them to.
struct BoxProjection {
  ZemPoint4d minimum{0, 0, 0, 0}, maximum{0, 0, 0, 0};

  // Scales the position to 0..1 within the box, then drops the axis the plane faces. In a box from
  // -1 to 1, the point (1, 0, -0.5) on plane 0 has z 0.25 and y 0.5, giving (0.25, 0.5). Opposite
  // planes such as 0 and 3 share a projection, so one side shows the image mirrored relative to
  // the other.
  ZemPoint4d project(const ZemPoint4d &p, int plane) const {
    float x = (p.x - minimum.x) / (maximum.x - minimum.x);
    float y = (p.y - minimum.y) / (maximum.y - minimum.y);
    float z = (p.z - minimum.z) / (maximum.z - minimum.z);
    switch (plane) {
      case 0:
      case 3: return {z, y, 0, 1};
      case 1:
      case 4: return {x, z, 0, 1};
      default: return {x, y, 0, 1};
    }
  }
};

// Prepares a cubic mapping: false when there is nothing to map or an array is
// missing.
bool startCubicUVs(ZemSubmesh *submesh, const char *operation, BoxProjection &box) {
  if (!submesh || !requireArrays(*submesh, operation, {.normals = true})) return false;
  // Comes before the allocation, so a submesh without vertices is left as it was.
  if (!ZemMeshUtility_bounds(*submesh, &box.minimum, &box.maximum)) return false;
  if (!submesh->textureCoordinates) submesh->textureCoordinates = allocatePoints(submesh->vertexCount);
  return true;
}

}  // namespace

// Gives each vertex the normalized mean of the normals of the triangles that use it. Every
// triangle counts equally whatever its area, because its normal is made a unit before it is added.
// The direction follows the winding: swapping two corners of a triangle flips its normal.
void ZemMeshUtility_calculateNormals(ZemSubmesh *submesh) {
  if (!submesh || !requireTriangles(*submesh, __func__) || !requireArrays(*submesh, __func__, {})) return;
  const unsigned int vertexCount = submesh->vertexCount;
  // Has to start at zero because it accumulates; the same block later becomes the submesh's
  // normals array, so it is not freed here.
  auto *sums = vertexCount ? static_cast<ZemPoint4d *>(calloc(vertexCount, sizeof(ZemPoint4d))) : nullptr;
  std::vector<unsigned int> counters(vertexCount, 0);
  const ZemPoint4d *positions = submesh->positions;
  forEachTriangle(
      *submesh,
      [&](unsigned int a, unsigned int b, unsigned int c) {
        ZemPoint3d ab = ZemPoint3d_subtract(xyz(positions[b]), xyz(positions[a]));
        ZemPoint3d ac = ZemPoint3d_subtract(xyz(positions[c]), xyz(positions[a]));
        ZemPoint3d n = ZemPoint3d_normalize(ZemPoint3d_crossProduct(ab, ac));
        for (unsigned int v : {a, b, c}) {
          sums[v].x += n.x;
          sums[v].y += n.y;
          sums[v].z += n.z;
          sums[v].w += 1;
          ++counters[v];
        }
      },
      [](unsigned int a, unsigned int b, unsigned int c) { logSkipped("normal", a, b, c); });
  for (unsigned int v = 0; v < vertexCount; ++v) {
    // The mean of unit normals is shorter than a unit wherever the faces
    // around a vertex disagree, so it is made a unit again; w stays the mean's.
    ZemPoint4d mean = ZemPoint4d_multiply(sums[v], 1.0f / static_cast<float>(counters[v]));
    ZemPoint3d unit = ZemPoint3d_normalize(xyz(mean));
    sums[v] = {unit.x, unit.y, unit.z, mean.w};
  }
  // The old array is released only once the new one is complete.
  free(submesh->normals);
  submesh->normals = sums;
}

// Solves each triangle for the directions in which the texture's x and y grow, sums them per
// vertex, then makes the sums perpendicular to the vertex normal. Existing tangent and bitangent
// arrays are overwritten in place; missing ones are allocated and handed to the submesh at the
// end.
void ZemMeshUtility_calculateTangents(ZemSubmesh *submesh) {
  if (!submesh || !requireTriangles(*submesh, __func__) ||
      !requireArrays(*submesh, __func__, {.normals = true, .textureCoordinates = true}))
    return;
  const unsigned int vertexCount = submesh->vertexCount;
  ZemPoint4d *tangents = submesh->tangents ? submesh->tangents : allocatePoints(vertexCount);
  ZemPoint4d *bitangents = submesh->bitangents ? submesh->bitangents : allocatePoints(vertexCount);
  std::vector<ZemPoint4d> sSums(vertexCount, ZemPoint4d{0, 0, 0, 0});
  std::vector<ZemPoint4d> tSums(vertexCount, ZemPoint4d{0, 0, 0, 0});
  const ZemPoint4d *positions = submesh->positions;
  const ZemPoint4d *uvs = submesh->textureCoordinates;
  forEachTriangle(
      *submesh,
      [&](unsigned int i1, unsigned int i2, unsigned int i3) {
        const ZemPoint4d &v1 = positions[i1], &v2 = positions[i2], &v3 = positions[i3];
        const ZemPoint4d &w1 = uvs[i1], &w2 = uvs[i2], &w3 = uvs[i3];
        float x1 = v2.x - v1.x, x2 = v3.x - v1.x;
        float y1 = v2.y - v1.y, y2 = v3.y - v1.y;
        float z1 = v2.z - v1.z, z2 = v3.z - v1.z;
        float s1 = w2.x - w1.x, s2 = w3.x - w1.x;
        float t1 = w2.y - w1.y, t2 = w3.y - w1.y;
        // Inverse determinant of the 2×2 system made of the two texture edges. With texture
        // coordinates (0,0), (1,0) and (0,1), s1 and t2 are 1, s2 and t1 are 0, and r is 1, so
        // sdir is the edge v2 - v1 and tdir is the edge v3 - v1.
        float r = 1.0f / (s1 * t2 - s2 * t1);
        ZemPoint4d sdir{(t2 * x1 - t1 * x2) * r, (t2 * y1 - t1 * y2) * r, (t2 * z1 - t1 * z2) * r, 1};
        ZemPoint4d tdir{(s1 * x2 - s2 * x1) * r, (s1 * y2 - s2 * y1) * r, (s1 * z2 - s2 * z1) * r, 1};
        for (unsigned int v : {i1, i2, i3}) {
          sSums[v] = {sSums[v].x + sdir.x, sSums[v].y + sdir.y, sSums[v].z + sdir.z, sSums[v].w + sdir.w};
          tSums[v] = {tSums[v].x + tdir.x, tSums[v].y + tdir.y, tSums[v].z + tdir.z, tSums[v].w + tdir.w};
        }
      },
      [](unsigned int a, unsigned int b, unsigned int c) { logSkipped("tangent", a, b, c); });
  for (unsigned int v = 0; v < vertexCount; ++v) {
    ZemPoint3d n = xyz(submesh->normals[v]), t = xyz(sSums[v]), b = xyz(tSums[v]);
    // Gram-Schmidt step: removing the part of t that lies along n leaves a tangent in the
    // surface's plane. It relies on n having unit length.
    ZemPoint3d tangent = ZemPoint3d_normalize(ZemPoint3d_subtract(t, ZemPoint3d_multiply(n, dot(n, t))));
    ZemPoint3d bitangent = ZemPoint3d_normalize(ZemPoint3d_subtract(b, ZemPoint3d_multiply(n, dot(n, b))));
    // w records handedness, so mirrored texture mappings can be told apart. With n = (0,0,1), t =
    // (1,0,0) and b = (0,1,0), n × t is (0,1,0) and its dot with b is 1, so the tangent's w is 1.
    // For the bitangent, n × b is (-1,0,0) and its dot with t is -1, so its w is -1: the two signs
    // are normally opposite.
    tangents[v] = {tangent.x, tangent.y, tangent.z, dot(ZemPoint3d_crossProduct(n, t), b) < 0 ? -1.0f : 1.0f};
    bitangents[v] = {bitangent.x, bitangent.y, bitangent.z, dot(ZemPoint3d_crossProduct(n, b), t) < 0 ? -1.0f : 1.0f};
  }
  submesh->tangents = tangents;
  submesh->bitangents = bitangents;
}

// Returns false and leaves both outputs untouched when there are no vertices or no positions;
// either output pointer may be null. Vertices that no element names count too.
bool ZemMeshUtility_bounds(ZemSubmesh submesh, ZemPoint4d *minimum, ZemPoint4d *maximum) {
  if (!submesh.vertexCount) return false;
  if (!submesh.positions) {
    UTILITY_LOG("Error: %s() needs the submesh's positions, which it lacks.", __func__);
    return false;
  }
  ZemPoint4d low = submesh.positions[0], high = submesh.positions[0];
  for (unsigned int v = 1; v < submesh.vertexCount; ++v) {
    const ZemPoint4d &p = submesh.positions[v];
    // fminf and fmaxf return the other operand when one is NaN, so a NaN coordinate does not
    // spread into the box.
    low = {fminf(low.x, p.x), fminf(low.y, p.y), fminf(low.z, p.z), 1};
    high = {fmaxf(high.x, p.x), fmaxf(high.y, p.y), fmaxf(high.z, p.z), 1};
  }
  if (minimum) *minimum = low;
  if (maximum) *maximum = high;
  return true;
}

// Splits triangles that cross the half-plane x < 0, z = 0 around the centre, where the angle used
// by the spherical mapping jumps from one end of its range to the other. Copies are appended after
// the existing vertices, so any index at or above the old vertexCount is a copy;
// ZemMeshUtility_calculateSphericalUVs depends on this. The element count stays the same.
void ZemMeshUtility_insertSeam(ZemSubmesh *submesh) {
  if (!submesh || !requireArrays(*submesh, __func__, {})) return;
  const unsigned int vertexCount = submesh->vertexCount;
  VertexArrays present(*submesh);
  // Copies always come from the arrays as they were, so growing never moves
  // what is read.
  std::vector<ZemPoint4d> grown[5];
  for (int a = 0; a < 5; ++a) {
    if (*present.arrays[a]) grown[a].assign(*present.arrays[a], *present.arrays[a] + vertexCount);
  }
  // Edited apart from the submesh's elements, so the loop keeps reading the original corners and
  // an early return leaves the submesh unchanged.
  std::vector<unsigned int> elements(submesh->elements, submesh->elements + submesh->elementCount);
  const ZemPoint4d centre = centreOfBounds(*submesh);
  const ZemPoint4d north{0, 1, 0, 0}, south{0, -1, 0, 0};
  size_t nextVertex = vertexCount;
  auto appendCopy = [&](unsigned int source) {
    for (int a = 0; a < 5; ++a) {
      if (*present.arrays[a]) grown[a].push_back((*present.arrays[a])[source]);
    }
    return static_cast<unsigned int>(nextVertex++);
  };

  for (unsigned long i = 0; i + 2 < submesh->elementCount; i += 3) {
    const unsigned int *corner = submesh->elements + i;
    if (corner[0] >= vertexCount || corner[1] >= vertexCount || corner[2] >= vertexCount) {
      UTILITY_LOG("Triangle indices are referencing out of bounds vertices. (%u, %u, %u)  Vertex Count: %u", corner[0],
                  corner[1], corner[2], vertexCount);
      continue;
    }
    // Three edges with two tests each can add no more than six vertices, so checking once per
    // triangle is enough to keep indices within unsigned int.
    if (nextVertex > UINT_MAX - 6) {
      UTILITY_LOG("Error: %s() would grow the submesh past %u vertices; it is left unchanged.", __func__, UINT_MAX);
      return;
    }
    for (int k = 0; k < 3; ++k) {
      int next = (k + 1) % 3;
      ZemPoint4d a = ZemPoint4d_normalize(subtract(submesh->positions[corner[k]], centre));
      ZemPoint4d b = ZemPoint4d_normalize(subtract(submesh->positions[corner[next]], centre));
      // At a pole the angle around the y axis is undefined, so an edge that touches one is not
      // treated as crossing the seam.
      if (nearlyEqual(a, north) || nearlyEqual(a, south) || nearlyEqual(b, north) || nearlyEqual(b, south)) continue;
      // The corner on the negative z side is the one replaced. If both its edges cross, it is
      // copied twice and the elements keep the later copy; the earlier one stays as an unused
      // vertex for ZemMeshUtility_removeUnusedVertices.
      if (a.x < 0 && a.z < 0 && b.z >= 0) elements[i + k] = appendCopy(corner[k]);
      if (b.x < 0 && b.z < 0 && a.z >= 0) elements[i + next] = appendCopy(corner[next]);
    }
  }

  const unsigned int grownCount = static_cast<unsigned int>(nextVertex);
  for (int a = 0; a < 5; ++a) {
    if (!*present.arrays[a]) continue;
    ZemPoint4d *array = allocatePoints(grownCount);
    if (grownCount) memcpy(array, grown[a].data(), sizeof(ZemPoint4d) * grownCount);
    free(*present.arrays[a]);
    *present.arrays[a] = array;
  }
  submesh->vertexCount = grownCount;
  if (submesh->elementCount) memcpy(submesh->elements, elements.data(), sizeof(unsigned int) * elements.size());
}

// Projects each vertex from the box centre onto a sphere, taking u from the angle around the y
// axis and v from the height, then stretches both to fill 0..1. Only individual triangles get a
// seam; other assembly methods are mapped with the vertices they have.
void ZemMeshUtility_calculateSphericalUVs(ZemSubmesh *submesh) {
  if (!submesh || !submesh->vertexCount || !submesh->elementCount) return;
  if (!requireArrays(*submesh, __func__, {})) return;
  // Read before the seam is inserted, because it is what separates originals from copies below.
  const unsigned int originalCount = submesh->vertexCount;
  const bool triangles = submesh->elementAssemblyMethod == ZemMesh_IndividualTriangles;
  if (triangles) ZemMeshUtility_insertSeam(submesh);
  const unsigned int vertexCount = submesh->vertexCount;
  // Has to follow the seam so that a new array has room for the copies; an array that already
  // existed was grown along with the others.
  if (!submesh->textureCoordinates) submesh->textureCoordinates = allocatePoints(vertexCount);
  const ZemPoint4d centre = centreOfBounds(*submesh);

  float lowU = 0, highU = 0, lowV = 0, highV = 0;
  for (unsigned int v = 0; v < vertexCount; ++v) {
    ZemPoint4d d = ZemPoint4d_normalize(subtract(submesh->positions[v], centre));
    // A direction with x and z both -1 has angle -3π/4, so u is 1 - (-0.375 + 0.5) = 0.875, while
    // its neighbour across the seam with z 1 gets 0.125. The copy's u becomes -0.125, so the
    // triangle spans 0.25 of the texture instead of 0.75.
    double u = 1 - (atan2(d.z, d.x) / 6.28318530718 + 0.5);
    // Runs from 0 at the bottom (d.y = -1) through 0.5 at the equator to 1 at the top.
    double vv = 1 - (0.5 - asin(d.y) / 3.14159265359);
    // A copy made by the seam lies on the far side of the wrap.
    if (v >= originalCount) u -= 1;
    ZemPoint4d uv{static_cast<float>(u), static_cast<float>(vv), 0, 1};
    submesh->textureCoordinates[v] = uv;
    if (v == 0) {
      lowU = highU = uv.x;
      lowV = highV = uv.y;
    } else {
      lowU = fminf(lowU, uv.x);
      highU = fmaxf(highU, uv.x);
      lowV = fminf(lowV, uv.y);
      highV = fmaxf(highV, uv.y);
    }
  }
  // Shifted copies can push u below 0, so the range found is mapped back to 0..1. With lowU -0.125
  // and highU 0.875 the scale is 1 and a u of 0.375 becomes 0.5.
  const float scaleU = 1 / (highU - lowU), scaleV = 1 / (highV - lowV);
  for (unsigned int v = 0; v < vertexCount; ++v) {
    ZemPoint4d &uv = submesh->textureCoordinates[v];
    uv.x = (uv.x - lowU) * scaleU;
    uv.y = (uv.y - lowV) * scaleV;
  }
  // Has to come last: compacting renumbers the vertices, after which originalCount no longer marks
  // where the copies begin.
  if (triangles && vertexCount > originalCount) ZemMeshUtility_removeUnusedVertices(submesh);
}

// Compacts the vertex arrays and renumbers the elements to match, keeping the vertices in order.
// Elements out of range are dealt with first, since the steps after that index by element value.
void ZemMeshUtility_removeUnusedVertices(ZemSubmesh *submesh) {
  if (!submesh || !submesh->elementCount || !requireArrays(*submesh, __func__, {})) return;
  const unsigned int vertexCount = submesh->vertexCount;
  unsigned int *elements = submesh->elements;

  // A bad index is dropped with the whole primitive it belongs to: dropping
  // it alone would shift every later primitive onto the wrong corners.
  unsigned long group = 0;
  switch (submesh->elementAssemblyMethod) {
    case ZemMesh_IndividualTriangles: group = 3; break;
    case ZemMesh_IndividualLines: group = 2; break;
    case ZemMesh_Points: group = 1; break;
    default: break;
  }
  unsigned long kept = 0, dropped = 0;
  bool anyBad = false;
  for (unsigned long e = 0; e < submesh->elementCount && !anyBad; ++e) anyBad = elements[e] >= vertexCount;
  // In a strip or fan neighbouring primitives share elements, so removing some would join the
  // wrong vertices.
  if (anyBad && !group) {
    UTILITY_LOG("Error: %s() can't drop elements that reference vertices past %u from a connected %s; the submesh is "
                "left unchanged.",
                __func__, vertexCount, ZemMesh_cStringForElementAssemblyMethod(submesh->elementAssemblyMethod));
    return;
  }
  if (anyBad) {
    // Compacts in place, which works because kept never overtakes start. With 4 vertices, the
    // triangles (0,1,2), (1,9,2), (2,1,3) become (0,1,2), (2,1,3) and the element count drops from
    // 9 to 6. An incomplete group at the end is judged as a group of its own.
    for (unsigned long start = 0; start < submesh->elementCount; start += group) {
      unsigned long end = start + group < submesh->elementCount ? start + group : submesh->elementCount;
      bool bad = false;
      for (unsigned long e = start; e < end; ++e) bad = bad || elements[e] >= vertexCount;
      if (bad) {
        ++dropped;
        continue;
      }
      for (unsigned long e = start; e < end; ++e) elements[kept++] = elements[e];
    }
    UTILITY_LOG("Warning: %s() dropped %lu %s that reference vertices past %u.", __func__, dropped,
                group == 3 ? "triangles" : group == 2 ? "lines" : "points", vertexCount);
    submesh->elementCount = static_cast<unsigned int>(kept);
    // With no element left nothing can tell used vertices from unused ones, so the vertices stay
    // as they are.
    if (!kept) {
      free(submesh->elements);
      submesh->elements = nullptr;
      return;
    }
  }

  // Unused: every vertex below the largest used one that no element names.
  // Vertices above the largest used one stay.
  std::vector<unsigned char> used(vertexCount, 0);
  unsigned int largest = 0;
  for (unsigned long e = 0; e < submesh->elementCount; ++e) {
    used[elements[e]] = 1;
    if (elements[e] > largest) largest = elements[e];
  }
  for (unsigned int v = largest + 1; v < vertexCount; ++v) used[v] = 1;
  std::vector<unsigned int> renumbered(vertexCount);
  unsigned int keptVertices = 0;
  // A running count gives each kept vertex its new index. For used flags 1, 0, 1, 1 the new
  // indices are 0, 1, 1, 2 and three vertices remain; the entry of the dropped vertex is never
  // read.
  for (unsigned int v = 0; v < vertexCount; ++v) {
    renumbered[v] = keptVertices;
    keptVertices += used[v];
  }
  if (keptVertices == vertexCount) return;
  for (unsigned long e = 0; e < submesh->elementCount; ++e) elements[e] = renumbered[elements[e]];
  VertexArrays present(*submesh);
  for (int a = 0; a < 5; ++a) {
    ZemPoint4d *old = *present.arrays[a];
    if (!old) continue;
    ZemPoint4d *array = allocatePoints(keptVertices);
    for (unsigned int v = 0; v < vertexCount; ++v) {
      if (used[v]) array[renumbered[v]] = old[v];
    }
    free(old);
    *present.arrays[a] = array;
  }
  submesh->vertexCount = keptVertices;
}

// Picks the axis with the largest magnitude: 0, 1, 2 for positive x, y, z and 3, 4, 5 for the
// negative directions. The comparisons are strict, so a tie for the largest falls through to z:
// (0.5, 0.5, 0) gives 2 although its z is 0.
int ZemMeshUtility_calculateBestPlane(ZemPoint4d direction) {
  float x = fabsf(direction.x), y = fabsf(direction.y), z = fabsf(direction.z);
  if (x > y && x > z) return direction.x < 0 ? 3 : 0;
  if (y > x && y > z) return direction.y < 0 ? 4 : 1;
  return direction.z < 0 ? 5 : 2;
}

// Chooses the plane vertex by vertex, so the corners of one triangle may be projected onto
// different planes where the normals turn.
void ZemMeshUtility_calculateCubicUVs(ZemSubmesh *submesh) {
  BoxProjection box;
  if (!startCubicUVs(submesh, __func__, box)) return;
  for (unsigned int v = 0; v < submesh->vertexCount; ++v) {
    submesh->textureCoordinates[v] =
        box.project(submesh->positions[v], ZemMeshUtility_calculateBestPlane(submesh->normals[v]));
  }
}

// Uses one plane for all three corners, taken from the mean of their normals. A vertex shared by
// several triangles ends up with the projection of the last one in element order, so neighbours
// facing different planes need separate vertices to keep their own mapping.
void ZemMeshUtility_calculateCubicUVsPerTriangle(ZemSubmesh *submesh) {
  BoxProjection box;
  if (!startCubicUVs(submesh, __func__, box)) return;
  const ZemPoint4d *normals = submesh->normals;
  forEachTriangle(
      *submesh,
      [&](unsigned int a, unsigned int b, unsigned int c) {
        ZemPoint4d mean{(normals[a].x + normals[b].x + normals[c].x) / 3,
                        (normals[a].y + normals[b].y + normals[c].y) / 3,
                        (normals[a].z + normals[b].z + normals[c].z) / 3, 1};
        int plane = ZemMeshUtility_calculateBestPlane(mean);
        for (unsigned int v : {a, b, c}) submesh->textureCoordinates[v] = box.project(submesh->positions[v], plane);
      },
      [](unsigned int a, unsigned int b, unsigned int c) { logSkipped("texture coordinate", a, b, c); });
}
