/*
 * Builds, uploads, measures, copies and frees meshes of triangles, lines or points, whose
 * submeshes hold vertex arrays on the CPU, interleaved buffers on the GPU, or both. Makers fill a
 * submesh and hand its arrays to a mesh; the upload packs them into pooled buffers and records
 * their layout in gpuUpload, which the stride, download and bounds code reads later. Meshes are
 * reference counted and listed in one registry of live meshes, through which JSON handles are
 * resolved. The built-in shapes are made once and shared. A mesh from ZemMesh_make needs its
 * submeshes filled before ZemMesh_upload, and must not be written once other threads can see it.
 */
#include "library/mesh.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "framework/gl_pool.h"
#include "framework/heap.h"
#include "type/contract.h"
#include "type/live_values.h"

// Messages name the module as its users know it.
#define MESH_LOG(...) ZemLog("ZemMesh.c", __LINE__, __func__, __VA_ARGS__)

ZEM_MODULE_DETAILS(ZemMesh, R"({"title":"3D Mesh","description":"The vertices and elements of a 3D shape.",)"
                            R"("keywords":["vertex","vertices","shape","polygon","triangle","line","point"],)"
                            R"("version":"1.0.0","dependencies":["ZemPoint4d","json-c"]})")

namespace {

// The value of GL_BACK, the culling mode that emptySubmesh starts with.
constexpr uint32_t kGlBack = 0x405;

// The registry that registerMesh and makeShared add to, ZemMesh_free removes from and the JSON
// functions consult. It is allocated once and never deleted, so a mesh freed while the process
// exits still finds it.
zem::type::LiveValues &liveMeshes() {
  static auto *meshes = new zem::type::LiveValues;
  return *meshes;
}

// The largest GL buffer a submesh can record: its sizes are 32-bit.
constexpr uint64_t kMaximumBufferBytes = UINT32_MAX;

// The points are uninitialised. Null means either a count of 0 or a failed allocation, so a caller
// that cares has to look at the count as well, as makeFromPoints does.
ZemPoint4d *allocatePoints(unsigned int count) {
  return count ? static_cast<ZemPoint4d *>(malloc(sizeof(ZemPoint4d) * count)) : nullptr;
}

// A copy of the array, or null for none (and when memory is short, logged).
template <typename T>
T *copyArray(const T *source, unsigned int count) {
  if (!source || !count) return nullptr;
  T *copy = static_cast<T *>(malloc(sizeof(T) * count));
  if (!copy) {
    MESH_LOG("Error: Couldn't copy an array of %u mesh entries: out of memory.", count);
    return nullptr;
  }
  memcpy(copy, source, sizeof(T) * count);
  return copy;
}

// The common start of the submesh makers: null arrays, zero counts and no GPU buffers, so whatever
// a maker leaves alone reads as absent. Only the assembly method and the culling mode are set
// explicitly.
ZemSubmesh emptySubmesh() {
  ZemSubmesh submesh;
  memset(&submesh, 0, sizeof submesh);
  submesh.elementAssemblyMethod = ZemMesh_IndividualTriangles;
  submesh.faceCullingMode = kGlBack;
  return submesh;
}

// A mesh record with a zero-filled submesh array, not registered; null
// (logged) when memory is short.
ZemMesh allocateMesh(unsigned int submeshCount) {
  // Both allocations are tried before either is checked, and freeing a null pointer does nothing,
  // so one failure path covers every combination. The submesh slots are plain zeros, without the
  // culling mode that emptySubmesh sets; callers therefore assign whole submeshes into them.
  auto *mesh = static_cast<ZemMeshRecord *>(malloc(sizeof(ZemMeshRecord)));
  auto *submeshes = static_cast<ZemSubmesh *>(calloc(submeshCount, sizeof(ZemSubmesh)));
  if (!mesh || !submeshes) {
    MESH_LOG("Error: Couldn't make a mesh of %u submeshes: out of memory.", submeshCount);
    free(mesh);
    free(submeshes);
    return nullptr;
  }
  mesh->submeshCount = submeshCount;
  mesh->submeshes = submeshes;
  return mesh;
}

// Gives the heap service the deallocator and lists the mesh as live. Null passes straight through,
// so the result of allocateMesh needs no check before this call.
ZemMesh registerMesh(ZemMesh mesh) {
  if (!mesh) return nullptr;
  ZemRegister(mesh, [](void *p) { ZemMesh_free(static_cast<ZemMesh>(p)); });
  liveMeshes().add(mesh);
  return mesh;
}

// The element count the counting rules work with.
unsigned long countedElements(const ZemSubmesh &submesh) {
  // A submesh with an element count of 0 is counted as if its vertices were used in order, one
  // element each.
  return submesh.elementCount ? submesh.elementCount : submesh.vertexCount;
}

// Wraps a built-in shape in a mesh that is registered without a deallocator and retained here with
// no matching release, because the static that sharedMesh fills keeps pointing at it. The upload
// comes last, when the submesh is in place.
ZemMesh makeShared(const ZemSubmesh &submesh) {
  ZemMesh mesh = allocateMesh(1);
  mesh->submeshes[0] = submesh;
  ZemRegisterSingleton(mesh);
  liveMeshes().add(mesh);
  ZemRetain(mesh);
  ZemMesh_upload(mesh);
  return mesh;
}

// A shared mesh, made by the first call. Its upload enters the GL context,
// and a caller may already be inside a perform, so the once-guard is taken
// inside a perform: the GL lock always comes first, and a thread holding it
// never waits on a guard held by a thread waiting for it.
template <typename Make>
ZemMesh sharedMesh(std::atomic<ZemMesh> &made, std::once_flag &once, Make make) {
  // Once the mesh exists, this load is the whole cost of a call: no guard and no GL context. The
  // acquire pairs with the release store below, so a thread that sees the pointer also sees the
  // finished mesh behind it.
  if (ZemMesh mesh = made.load(std::memory_order_acquire)) return mesh;
  // The pointer is stored only after makeShared has returned, so the fast path above can't hand
  // out a mesh whose upload is still running.
  auto makeOnce = [&] { std::call_once(once, [&] { made.store(makeShared(make()), std::memory_order_release); }); };
  ZemGlContext_perform([&](ZemGlContextRef) { makeOnce(); });
  // Without any GL the block never runs, and no thread holds the GL lock
  // around a guard: make the mesh without its GPU copy.
  if (!made.load(std::memory_order_acquire)) makeOnce();
  return made.load(std::memory_order_acquire);
}

ZemPoint4d point(float x, float y, float z, float w = 1) { return {x, y, z, w}; }

// A square of side 1 centred on the origin in the z = 0 plane, its corners ordered bottom left,
// bottom right, top left, top right. Adding 0.5 to a corner gives its texture coordinate, so
// (-0.5, 0.5) maps to (0, 1).
ZemSubmesh quadSubmesh(bool withNormals) {
  ZemSubmesh submesh = ZemSubmesh_make(4, 6);
  const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  for (int i = 0; i < 4; ++i) {
    submesh.positions[i] = point(corners[i][0], corners[i][1], 0);
    submesh.textureCoordinates[i] = point(corners[i][0] + 0.5f, corners[i][1] + 0.5f, 0);
    submesh.normals[i] = point(0, 0, 1);
    submesh.tangents[i] = point(1, 0, 0);
    submesh.bitangents[i] = point(0, 1, 0);
  }
  // Two triangles, top left, bottom left, bottom right and bottom right, top right, top left. Both
  // run counterclockwise seen from +z, the side the normals point to, so culling back faces keeps
  // that side under GL's default winding.
  const unsigned int elements[6] = {2, 0, 1, 1, 3, 2};
  memcpy(submesh.elements, elements, sizeof elements);
  // The pointers must become null as well as freed: uploadSubmesh gives a slot to each array that
  // is present, and ZemMesh_free frees whatever is still there. With only positions and texture
  // coordinates left, a vertex takes 32 bytes instead of 80.
  if (!withNormals) {
    free(submesh.normals);
    free(submesh.tangents);
    free(submesh.bitangents);
    submesh.normals = submesh.tangents = submesh.bitangents = nullptr;
  }
  return submesh;
}

// Turns a list's 2D or 3D points into a mesh of one submesh with positions and elements only. The
// points are copied, so the list is not needed afterwards. A count of 0 gives a mesh whose single
// submesh has no vertices.
template <typename Point>
ZemMesh makeFromPoints(const Point *points, uint64_t count, ZemMesh_ElementAssemblyMethod method,
                       double primitiveSize) {
  // The count arrives as 64 bits but a submesh stores 32, so this test has to come before the
  // narrowing cast below.
  if (count > UINT32_MAX) {
    MESH_LOG("Error: Can't make a mesh of %llu points: a submesh holds at most %u vertices.",
             static_cast<unsigned long long>(count), UINT32_MAX);
    return nullptr;
  }
  auto vertices = static_cast<unsigned int>(count);
  ZemPoint4d *positions = allocatePoints(vertices);
  auto *elements = vertices ? static_cast<unsigned int *>(malloc(sizeof(unsigned int) * vertices)) : nullptr;
  // With no vertices both pointers are null by design, so only a nonzero count makes a null
  // pointer an error.
  if (vertices && (!positions || !elements)) {
    MESH_LOG("Error: Couldn't make a mesh of %u points: out of memory.", vertices);
    free(positions);
    free(elements);
    return nullptr;
  }
  for (unsigned int i = 0; i < vertices; ++i) {
    // The point's size tells the 3D type from the 2D one at compile time. The branch not taken is
    // never instantiated, which is why reading z compiles even though a 2D point has none.
    if constexpr (sizeof(Point) == sizeof(ZemPoint3d)) {
      positions[i] = point(points[i].x, points[i].y, points[i].z);
    } else {
      positions[i] = point(points[i].x, points[i].y, 0);
    }
    // Element i is vertex i, so the assembly method sees the points in list order.
    elements[i] = i;
  }
  // From here the submesh owns both arrays, and ZemMesh_makeFromSingleSubmesh frees them even when
  // it fails, so nothing is freed here.
  ZemSubmesh submesh = ZemSubmesh_makeFromBuffers(vertices, positions, nullptr, nullptr, nullptr, nullptr, vertices,
                                                  elements, method);
  submesh.primitiveSize = primitiveSize;
  return ZemMesh_makeFromSingleSubmesh(submesh);
}

}  // namespace

// ---- Makers --------------------------------------------------------------------------

ZemSubmesh ZemSubmesh_make(unsigned int vertexCount, unsigned int elementCount) {
  // Allocates all five vertex arrays and the element array without filling them; the caller writes
  // every entry before the upload reads them. An array that isn't wanted has to be freed and set
  // to null, as quadSubmesh does.
  ZemSubmesh submesh = emptySubmesh();
  submesh.vertexCount = vertexCount;
  submesh.positions = allocatePoints(vertexCount);
  submesh.normals = allocatePoints(vertexCount);
  submesh.tangents = allocatePoints(vertexCount);
  submesh.bitangents = allocatePoints(vertexCount);
  submesh.textureCoordinates = allocatePoints(vertexCount);
  submesh.elementCount = elementCount;
  submesh.elements = elementCount ? static_cast<unsigned int *>(malloc(sizeof(unsigned int) * elementCount)) : nullptr;
  return submesh;
}

// The arrays are stored, not copied, and ZemMesh_free later passes them to free(). They must
// therefore come from malloc or its kin and belong to no other submesh. Null stands for an
// attribute the submesh lacks.
ZemSubmesh ZemSubmesh_makeFromBuffers(unsigned int vertexCount, ZemPoint4d *positions, ZemPoint4d *normals,
                                      ZemPoint4d *tangents, ZemPoint4d *bitangents,
                                      ZemPoint4d *textureCoordinates, unsigned int elementCount,
                                      unsigned int *elements, ZemMesh_ElementAssemblyMethod elementAssemblyMethod) {
  ZemSubmesh submesh = emptySubmesh();
  submesh.vertexCount = vertexCount;
  submesh.positions = positions;
  submesh.normals = normals;
  submesh.tangents = tangents;
  submesh.bitangents = bitangents;
  submesh.textureCoordinates = textureCoordinates;
  submesh.elementCount = elementCount;
  submesh.elements = elements;
  submesh.elementAssemblyMethod = elementAssemblyMethod;
  return submesh;
}

// Describes a submesh that lives only in GPU buffers; its CPU arrays stay null. An offset of 0
// means the attribute is absent, and a stride of 0 lets ZemSubmesh_getStride work it out. The
// buffers are not retained here, yet ZemMesh_free releases them under the sizes given. Place the
// result in a mesh from ZemMesh_make: ZemMesh_makeFromSingleSubmesh uploads, which would replace
// these buffers with ones built from the missing arrays.
ZemSubmesh ZemSubmesh_makeGl(unsigned int vertexCount, unsigned int combinedBuffer, unsigned int combinedBufferSize,
                             unsigned int combinedBufferStride, unsigned long normalOffset,
                             unsigned long tangentOffset, unsigned long bitangentOffset,
                             unsigned long textureCoordinateOffset, unsigned int elementCount,
                             unsigned int elementBuffer, unsigned int elementBufferSize,
                             ZemMesh_ElementAssemblyMethod elementAssemblyMethod) {
  ZemSubmesh submesh = emptySubmesh();
  submesh.vertexCount = vertexCount;
  submesh.elementCount = elementCount;
  submesh.elementAssemblyMethod = elementAssemblyMethod;
  // The values are matched by position to the fields of ZemSubmeshGpuUpload, so their order must
  // follow its declaration.
  submesh.gpuUpload = {combinedBuffer, combinedBufferSize, combinedBufferStride, normalOffset, tangentOffset,
                       bitangentOffset, textureCoordinateOffset, elementBuffer, elementBufferSize};
  return submesh;
}

// Gives a mesh with zero-filled submeshes and no GPU buffers, or null for a count of 0 or when
// memory is short. The caller fills the submeshes and then uploads.
ZemMesh ZemMesh_make(unsigned int submeshCount) {
  if (submeshCount == 0) return nullptr;
  return registerMesh(allocateMesh(submeshCount));
}

// Takes over the submesh's arrays whatever happens, so the caller must not free them after a null
// result either.
ZemMesh ZemMesh_makeFromSingleSubmesh(ZemSubmesh submesh) {
  ZemMesh mesh = ZemMesh_make(1);
  if (!mesh) {
    // The arrays were handed over: nothing else will free them.
    for (void *array : {static_cast<void *>(submesh.positions), static_cast<void *>(submesh.normals),
                        static_cast<void *>(submesh.tangents), static_cast<void *>(submesh.bitangents),
                        static_cast<void *>(submesh.textureCoordinates), static_cast<void *>(submesh.elements)})
      free(array);
    return nullptr;
  }
  mesh->submeshes[0] = submesh;
  ZemMesh_upload(mesh);
  return mesh;
}

ZemMesh ZemMesh_make_ZemPoint2d(ZemList_ZemPoint2d positions, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                                double primitiveSize) {
  return makeFromPoints(ZemListGetData_ZemPoint2d(positions), ZemListGetCount_ZemPoint2d(positions),
                        elementAssemblyMethod, primitiveSize);
}

ZemMesh ZemMesh_make_ZemPoint3d(ZemList_ZemPoint3d positions, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                                double primitiveSize) {
  return makeFromPoints(ZemListGetData_ZemPoint3d(positions), ZemListGetCount_ZemPoint3d(positions),
                        elementAssemblyMethod, primitiveSize);
}

// Each shape function has its own pair of statics, so each shape is made on its first use. Every
// caller gets the same mesh and must treat it as read-only.
ZemMesh ZemMesh_makeQuad(void) {
  static std::atomic<ZemMesh> mesh;
  static std::once_flag once;
  return sharedMesh(mesh, once, [] { return quadSubmesh(true); });
}

ZemMesh ZemMesh_makeQuadWithoutNormals(void) {
  static std::atomic<ZemMesh> mesh;
  static std::once_flag once;
  return sharedMesh(mesh, once, [] { return quadSubmesh(false); });
}

// The quad moved by half its side per step. Steps of -1, 0 and 1 become the indices 0, 1 and 2; a
// step outside that range counts as 0. For example (1, 0) gives column 2 and row 1, and a quad
// whose x runs from 0 to 1 while y stays between -0.5 and 0.5.
ZemMesh ZemMesh_makeShiftedQuadWithoutNormals(int stepsX, int stepsY) {
  const int column = stepsX >= -1 && stepsX <= 1 ? stepsX + 1 : 1;
  const int row = stepsY >= -1 && stepsY <= 1 ? stepsY + 1 : 1;
  // The unshifted case reuses the plain quad, so the middle entry of the tables below is never
  // filled.
  if (column == 1 && row == 1) return ZemMesh_makeQuadWithoutNormals();
  static std::atomic<ZemMesh> meshes[3][3];
  static std::once_flag once[3][3];
  // Each shift has its own pointer and guard, so making one doesn't mark the others as made. The
  // maker captures column and row by reference, which holds because sharedMesh runs it before
  // returning, if at all.
  return sharedMesh(meshes[column][row], once[column][row], [&] {
    ZemSubmesh submesh = quadSubmesh(false);
    for (int i = 0; i < 4; ++i) {
      submesh.positions[i].x += 0.5f * static_cast<float>(column - 1);
      submesh.positions[i].y += 0.5f * static_cast<float>(row - 1);
    }
    return submesh;
  });
}

// Its centre is the origin and its sides are 1 long.
ZemMesh ZemMesh_makeEquilateralTriangle(void) {
  static std::atomic<ZemMesh> mesh;
  static std::once_flag once;
  return sharedMesh(mesh, once, [] {
    ZemSubmesh submesh = ZemSubmesh_make(3, 3);
    const ZemPoint4d textureCoordinates[3] = {point(0.5f, 1, 0), point(0, 0, 0), point(1, 0, 0)};
    for (int i = 0; i < 3; ++i) {
      // The corners lie at 90, 210 and 330 degrees, counterclockwise from the top. A radius of
      // 1/√3 gives sides of √3 · 1/√3 = 1, so the corners are about (0, 0.577), (-0.5, -0.289) and
      // (0.5, -0.289).
      double angle = 2 * M_PI * i / 3 + M_PI / 2;
      submesh.positions[i] = point(static_cast<float>(cos(angle) / sqrt(3.0)), static_cast<float>(sin(angle) / sqrt(3.0)), 0);
      submesh.textureCoordinates[i] = textureCoordinates[i];
      submesh.normals[i] = point(0, 0, 1);
      submesh.tangents[i] = point(1, 0, 0);
      submesh.bitangents[i] = point(0, 1, 0);
      submesh.elements[i] = static_cast<unsigned int>(i);
    }
    // With three elements a strip is a single triangle, the same one that individual triangles
    // would give.
    submesh.elementAssemblyMethod = ZemMesh_TriangleStrip;
    return submesh;
  });
}

// A cube of side 1 around the origin. It needs 24 vertices rather than 8, because each corner
// belongs to three faces with different normals, tangents and texture coordinates.
ZemMesh ZemMesh_makeCube(void) {
  static std::atomic<ZemMesh> mesh;
  static std::once_flag once;
  return sharedMesh(mesh, once, [] {
    struct Face {
      ZemPoint3d n, t, b;
    };
    // In each row the tangent crossed with the bitangent gives the normal. That keeps the
    // triangles below counterclockwise seen from outside; flipping one vector alone would turn its
    // face inside out.
    const Face faces[6] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   // front
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  // right
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},  // bottom
        {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  // left
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  // top
        {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}, // back
    };
    const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    ZemSubmesh submesh = ZemSubmesh_make(24, 36);
    for (unsigned int f = 0; f < 6; ++f) {
      const Face &face = faces[f];
      for (unsigned int j = 0; j < 4; ++j) {
        // Starts at the face's centre, half a unit along the normal, and moves along the tangent
        // by u and the bitangent by v. For the right face with j = 1, u is 0.5 and v is -0.5,
        // which gives vertex 5 at (0.5, -0.5, -0.5).
        float u = uv[j][0] - 0.5f, v = uv[j][1] - 0.5f;
        unsigned int i = 4 * f + j;
        submesh.positions[i] = point(0.5f * face.n.x + u * face.t.x + v * face.b.x,
                                     0.5f * face.n.y + u * face.t.y + v * face.b.y,
                                     0.5f * face.n.z + u * face.t.z + v * face.b.z);
        submesh.textureCoordinates[i] = point(uv[j][0], uv[j][1], 0);
        submesh.normals[i] = point(face.n.x, face.n.y, face.n.z);
        submesh.tangents[i] = point(face.t.x, face.t.y, face.t.z);
        submesh.bitangents[i] = point(face.b.x, face.b.y, face.b.z);
      }
      // The quad's two triangles, moved to the face's own four vertices. Face 1 writes 6, 4, 5, 5,
      // 7, 6 into elements 6 to 11.
      const unsigned int pattern[6] = {2, 0, 1, 1, 3, 2};
      for (unsigned int k = 0; k < 6; ++k) submesh.elements[6 * f + k] = 4 * f + pattern[k];
    }
    return submesh;
  });
}

// ---- Upload and download ------------------------------------------------------------------

namespace {

// Builds the two buffers of one submesh, inside a perform. A submesh whose
// buffers would not fit the sizes it records, or whose staging copy cannot be
// allocated, is left without GPU buffers (logged).
void uploadSubmesh(ZemGlContextRef context, ZemSubmesh &submesh) {
  ZemSubmeshGpuUpload &upload = submesh.gpuUpload;
  // Slots: the position at 0, then each present array in the next one.
  const ZemPoint4d *arrays[5] = {submesh.positions, submesh.normals, submesh.tangents, submesh.bitangents,
                                 submesh.textureCoordinates};
  unsigned long offsets[5] = {0, 0, 0, 0, 0};
  size_t slots = 1;
  // An offset of 0 can mean "absent" because slot 0 always belongs to the position, even when
  // there are no positions. With normals and texture coordinates only, the offsets become 16, 0, 0
  // and 32, and the stride is 48.
  for (int a = 1; a < 5; ++a) offsets[a] = arrays[a] ? 16 * slots++ : 0;
  const size_t stride = 16 * slots;
  // 64-bit products of 32-bit counts and small strides cannot wrap.
  const uint64_t combinedSize = uint64_t{submesh.vertexCount} * stride;
  const uint64_t elementSize = uint64_t{submesh.elementCount} * sizeof(unsigned int);
  // Must come before the casts to 32-bit sizes further down, which would silently cut off larger
  // values. Returning here leaves gpuUpload as it was.
  if (combinedSize > kMaximumBufferBytes || elementSize > kMaximumBufferBytes) {
    MESH_LOG("Error: Can't upload a submesh of %u vertices and %u elements: its buffers would take %llu and %llu "
             "bytes, more than the %llu a buffer may hold.",
             submesh.vertexCount, submesh.elementCount, static_cast<unsigned long long>(combinedSize),
             static_cast<unsigned long long>(elementSize), static_cast<unsigned long long>(kMaximumBufferBytes));
    return;
  }
  // Zero-filled, so the position slots of a submesh without positions have defined contents. At
  // least one byte is requested because calloc may answer a size of 0 with null, which would look
  // like a lack of memory.
  auto *combined = static_cast<unsigned char *>(calloc(combinedSize ? combinedSize : 1, 1));
  if (!combined) {
    MESH_LOG("Error: Couldn't upload a submesh of %u vertices: out of memory.", submesh.vertexCount);
    return;
  }
  // Interleaves the arrays: each vertex gets its position and then its present attributes, 16
  // bytes each.
  for (size_t v = 0; v < submesh.vertexCount; ++v) {
    for (int a = 0; a < 5; ++a) {
      if (arrays[a]) memcpy(combined + v * stride + offsets[a], &arrays[a][v], 16);
    }
  }
  upload.normalOffset = offsets[1];
  upload.tangentOffset = offsets[2];
  upload.bitangentOffset = offsets[3];
  upload.textureCoordinateOffset = offsets[4];
  // Zero makes ZemSubmesh_getStride derive the stride from the nonzero offsets, which gives the
  // same number of slots as counted above.
  upload.combinedBufferStride = 0;
  upload.combinedBufferSize = static_cast<unsigned int>(combinedSize);
  // The buffer comes from the pool by size. The reference taken on it is the one ZemMesh_free
  // gives back, under the size recorded here.
  upload.combinedBuffer = ZemGlPool_use(context, ZemGlPool_ArrayBuffer, upload.combinedBufferSize);
  ZemGlPool_retain(upload.combinedBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, upload.combinedBuffer);
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(combinedSize), combined);
  // The staging copy can go at once, because glBufferSubData has read the data by the time it
  // returns.
  free(combined);

  // An element buffer is taken even when there are no elements, so its size may be 0; the copy is
  // skipped when the array is null.
  upload.elementBufferSize = static_cast<unsigned int>(elementSize);
  upload.elementBuffer = ZemGlPool_use(context, ZemGlPool_ElementArrayBuffer, upload.elementBufferSize);
  ZemGlPool_retain(upload.elementBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, upload.elementBuffer);
  if (submesh.elements)
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(elementSize), submesh.elements);
}

// The vertex arrays in the fixed order positions, normals, tangents, bitangents, texture
// coordinates. readBack and its callers index their tables by it, and index 0 is special: the
// position is the one array whose offset may be 0.
constexpr int kArrayCount = 5;

// Reads the arrays marked in `wanted` back from the submesh's vertex buffer
// into new arrays (null where memory was short), without touching the
// submesh. False, with everything null, when the buffer is smaller than its
// recorded layout says (it would be read past its end).
bool readBack(const ZemSubmesh &submesh, const bool wanted[kArrayCount], ZemPoint4d *read[kArrayCount]) {
  for (int a = 0; a < kArrayCount; ++a) read[a] = nullptr;
  // Nothing to read, and the size computation below subtracts 1 from the count, which would wrap
  // for 0.
  if (!submesh.vertexCount) return true;
  const ZemSubmeshGpuUpload &upload = submesh.gpuUpload;
  const unsigned long stride = ZemSubmesh_getStride(submesh);
  const unsigned long offsets[kArrayCount] = {0, upload.normalOffset, upload.tangentOffset, upload.bitangentOffset,
                                              upload.textureCoordinateOffset};
  // The smallest buffer that holds the last vertex of every recorded attribute. For 3 vertices, a
  // stride of 48 and texture coordinates at 32, that is 2 · 48 + 32 + 16 = 144 bytes.
  unsigned long needed = 0;
  bool fits = true;
  for (int a = 0; a < kArrayCount; ++a) {
    if (a > 0 && !offsets[a]) continue;
    // (vertexCount - 1) × stride fits 64 bits; the offset may not.
    unsigned long end = (submesh.vertexCount - 1ul) * stride;
    // A sum that overflows leaves a wrapped value in end, so the flag rather than the size
    // comparison is what rejects such a layout.
    if (__builtin_add_overflow(end, offsets[a], &end) || __builtin_add_overflow(end, 16ul, &end)) fits = false;
    if (end > needed) needed = end;
  }
  if (!fits || !upload.combinedBuffer || upload.combinedBufferSize < needed) {
    MESH_LOG("Error: Can't download a submesh of %u vertices from a buffer of %u bytes with stride %lu.",
             submesh.vertexCount, upload.combinedBufferSize, stride);
    return false;
  }
  // Skips the read and its GL work when no wanted array is in the buffer. Their entries stay null,
  // which the callers take as not available.
  bool any = false;
  for (int a = 0; a < kArrayCount; ++a) any |= wanted[a] && (a == 0 || offsets[a]);
  if (!any) return true;
  auto *data = static_cast<unsigned char *>(malloc(upload.combinedBufferSize));
  if (!data) {
    MESH_LOG("Error: Couldn't download a submesh of %u vertices: out of memory.", submesh.vertexCount);
    // Running out of memory still counts as success with null entries; false is kept for a buffer
    // that doesn't match its layout.
    return true;
  }
  ZemGlContext_perform([&](ZemGlContextRef) {
    glBindBuffer(GL_ARRAY_BUFFER, upload.combinedBuffer);
    glFlush();
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, upload.combinedBufferSize, data);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  });
  for (int a = 0; a < kArrayCount; ++a) {
    if (!wanted[a] || (a > 0 && !offsets[a])) continue;
    ZemPoint4d *array = allocatePoints(submesh.vertexCount);
    if (!array) {
      MESH_LOG("Error: Couldn't download a submesh of %u vertices: out of memory.", submesh.vertexCount);
      continue;
    }
    // Undoes the interleaving of uploadSubmesh for one attribute.
    for (unsigned long v = 0; v < submesh.vertexCount; ++v) memcpy(&array[v], data + v * stride + offsets[a], 16);
    read[a] = array;
  }
  free(data);
  return true;
}

}  // namespace

// Builds new GPU buffers for every submesh from its CPU arrays, which are kept. It writes each
// submesh's gpuUpload, so it belongs before the mesh is handed to other threads.
void ZemMesh_upload(ZemMesh mesh) {
  if (!mesh) return;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    // The element buffer binding is part of the bound vertex array's state, and a core profile
    // context needs a vertex array for it. A temporary one takes the bindings, so no caller's
    // vertex array is changed.
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    for (unsigned int s = 0; s < mesh->submeshCount; ++s) uploadSubmesh(context, mesh->submeshes[s]);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    // Sends the queued commands on; until then, another context sharing these buffers might not
    // see their contents.
    glFlush();
  });
}

// Fills in only the vertex arrays that are null on the CPU and present in the buffer; existing
// arrays and the elements are left alone. The new arrays belong to the submesh and are freed with
// its mesh. It writes to the submesh, so it doesn't suit a mesh that other threads are using;
// ZemMesh_bounds reads into a copy instead.
void ZemSubmeshMesh_download(ZemSubmesh *submesh) {
  if (!submesh) return;
  ZemPoint4d **arrays[kArrayCount] = {&submesh->positions, &submesh->normals, &submesh->tangents,
                                      &submesh->bitangents, &submesh->textureCoordinates};
  bool wanted[kArrayCount];
  for (int a = 0; a < kArrayCount; ++a) wanted[a] = !*arrays[a];
  ZemPoint4d *read[kArrayCount];
  if (!readBack(*submesh, wanted, read)) return;
  for (int a = 0; a < kArrayCount; ++a) {
    if (read[a]) *arrays[a] = read[a];
  }
}

void ZemMesh_free(ZemMesh mesh) {
  if (!mesh) return;
  // Comes first, so that a JSON handle can't be resolved to a mesh whose arrays are already being
  // freed.
  liveMeshes().remove(mesh);
  // Giving buffers back to the pool makes no GL call (the pool deletes what
  // stays unused later, in a perform of its own), so this enters no GL
  // context: a release of a list of meshes costs no context switch per mesh,
  // and a worker freeing one never waits for a thread that holds the context
  // while it waits for that worker. Nothing drew with a buffer after its last
  // holder let go, and whoever gets it next from the pool fills it in a
  // perform that comes after every earlier one.
  for (unsigned int s = 0; s < mesh->submeshCount; ++s) {
    ZemSubmesh &submesh = mesh->submeshes[s];
    free(submesh.positions);
    free(submesh.normals);
    free(submesh.tangents);
    free(submesh.bitangents);
    free(submesh.textureCoordinates);
    free(submesh.elements);
    const ZemSubmeshGpuUpload &upload = submesh.gpuUpload;
    ZemGlPool_release(nullptr, ZemGlPool_ArrayBuffer, upload.combinedBufferSize, upload.combinedBuffer);
    // A submesh without elements still holds an (empty) element buffer.
    if (upload.elementBuffer)
      ZemGlPool_release(nullptr, ZemGlPool_ElementArrayBuffer, upload.elementBufferSize, upload.elementBuffer);
  }
  free(mesh->submeshes);
  free(mesh);
}

// ---- Queries -------------------------------------------------------------------------------

uint32_t ZemSubmesh_getGlMode(ZemSubmesh submesh) {
  // The cases cover the known methods without a default, which lets a compiler warn about an
  // enumerator added later. A value outside them falls through to triangles.
  switch (submesh.elementAssemblyMethod) {
    case ZemMesh_IndividualTriangles: return GL_TRIANGLES;
    case ZemMesh_TriangleStrip: return GL_TRIANGLE_STRIP;
    case ZemMesh_TriangleFan: return GL_TRIANGLE_FAN;
    case ZemMesh_IndividualLines: return GL_LINES;
    case ZemMesh_LineStrip: return GL_LINE_STRIP;
    case ZemMesh_Points: return GL_POINTS;
  }
  return GL_TRIANGLES;
}

// How many separate triangles, lines or points the elements make; leftovers are dropped without a
// message. Seven elements give 2 individual triangles, and a strip or fan of 5 gives 3. The tests
// for small counts keep the unsigned subtraction from wrapping.
unsigned long ZemSubmesh_getSplitPrimitiveCount(ZemSubmesh submesh) {
  unsigned long n = countedElements(submesh);
  switch (submesh.elementAssemblyMethod) {
    case ZemMesh_IndividualTriangles: return n / 3;
    case ZemMesh_TriangleStrip:
    case ZemMesh_TriangleFan: return n < 3 ? 0 : n - 2;
    case ZemMesh_IndividualLines: return n / 2;
    case ZemMesh_LineStrip: return n < 2 ? 0 : n - 1;
    case ZemMesh_Points: return n;
  }
  return 0;
}

// How many vertices are needed once strips and fans are split into separate primitives that share
// none. A triangle strip of 5 gives 3 · 3 = 9 and a line strip of 4 gives 2 · 3 = 6. Individual
// triangles and lines keep their count unrounded.
unsigned long ZemSubmesh_getSplitVertexCount(ZemSubmesh submesh) {
  unsigned long n = countedElements(submesh);
  switch (submesh.elementAssemblyMethod) {
    case ZemMesh_IndividualTriangles:
    case ZemMesh_IndividualLines:
    case ZemMesh_Points: return n;
    case ZemMesh_TriangleStrip:
    case ZemMesh_TriangleFan: return n < 3 ? 0 : 3 * (n - 2);
    case ZemMesh_LineStrip: return n < 2 ? 0 : 2 * (n - 1);
  }
  return 0;
}

// How many elements can be used without an incomplete primitive, with a logged warning when some
// can't. Seven elements of individual triangles give 6, and a strip of 2 gives 0. Strips and fans
// keep their own count, since they aren't split here. No elements at all gives 0 without a
// warning.
unsigned long ZemSubmesh_getCompleteElementCount(ZemSubmesh submesh) {
  unsigned long n = countedElements(submesh);
  if (n == 0) return 0;
  long count = static_cast<long>(n);
  switch (submesh.elementAssemblyMethod) {
    case ZemMesh_IndividualTriangles:
      if (n % 3) MESH_LOG("Warning: ZemMesh_IndividualTriangles requires elementCount %% 3 == 0, but this mesh has %ld.  Rounding down.", count);
      return n - n % 3;
    case ZemMesh_TriangleStrip:
      if (n < 3) MESH_LOG("Warning: ZemMesh_TriangleStrip requires elementCount >= 3, but this mesh only has %ld.", count);
      return n < 3 ? 0 : n;
    case ZemMesh_TriangleFan:
      if (n < 3) MESH_LOG("Warning: ZemMesh_TriangleFan requires elementCount >= 3, but this mesh only has %ld.", count);
      return n < 3 ? 0 : n;
    case ZemMesh_IndividualLines:
      if (n % 2) MESH_LOG("Warning: ZemMesh_IndividualLines requires elementCount %% 2 == 0, but this mesh has %ld.  Rounding down.", count);
      return n - n % 2;
    case ZemMesh_LineStrip:
      if (n < 2) MESH_LOG("Warning: ZemMesh_LineStrip requires elementCount >= 2, but this mesh only has %ld.", count);
      return n < 2 ? 0 : n;
    case ZemMesh_Points:
      return n;
  }
  MESH_LOG("Error: Unknown submesh element assembly method: %d", static_cast<int>(submesh.elementAssemblyMethod));
  return 0;
}

unsigned long ZemSubmesh_getStride(ZemSubmesh submesh) {
  const ZemSubmeshGpuUpload &upload = submesh.gpuUpload;
  // A recorded stride wins, because buffers described through ZemSubmesh_makeGl may have a layout
  // of their own. Otherwise the position and each attribute with a nonzero offset count 16 bytes:
  // normals and texture coordinates give 48.
  if (upload.combinedBufferStride) return upload.combinedBufferStride;
  return 16 * (1 + (upload.normalOffset != 0) + (upload.tangentOffset != 0) + (upload.bitangentOffset != 0) +
               (upload.textureCoordinateOffset != 0));
}

// The text is newly allocated and the caller frees it. A strip of 5 elements on 5 vertices begins
// "5 vertices in a strip of 3 triangles".
char *ZemSubmesh_getSummary(ZemSubmesh submesh) {
  // Leaving early also keeps the code below from reading a first position that doesn't exist.
  if (submesh.vertexCount == 0) return zem::type::copySummary("0 vertices");
  const char *joiner = "";
  const char *primitive = "";
  switch (submesh.elementAssemblyMethod) {
    case ZemMesh_IndividualTriangles: joiner = ", "; primitive = "triangle"; break;
    case ZemMesh_TriangleStrip: joiner = " in a strip of "; primitive = "triangle"; break;
    case ZemMesh_TriangleFan: joiner = " in a fan of "; primitive = "triangle"; break;
    case ZemMesh_IndividualLines: joiner = ", "; primitive = "line"; break;
    case ZemMesh_LineStrip: joiner = " in a strip of "; primitive = "line"; break;
    case ZemMesh_Points: joiner = ", "; primitive = "point"; break;
    default: joiner = " (unknown element assembly method)"; break;
  }
  unsigned long primitives = ZemSubmesh_getSplitPrimitiveCount(submesh);
  // A GPU-only submesh has no first position on the CPU; it shows as not a number.
  ZemPoint4d first = submesh.positions ? submesh.positions[0] : ZemPoint4d{NAN, NAN, NAN, NAN};
  auto mark = [](const void *array) { return array ? "✓" : "◻"; };
  return zem::type::formatSummary(
      "%u %s%s%lu %s%s<br>with first position (%g, %g, %g, %g)<br>%s positions<br>%s normals<br>%s tangents<br>%s "
      "bitangents<br>%s texture coordinates",
      submesh.vertexCount, submesh.vertexCount == 1 ? "vertex" : "vertices", joiner, primitives, primitive,
      primitives == 1 ? "" : "s", first.x, first.y, first.z, first.w, mark(submesh.positions), mark(submesh.normals),
      mark(submesh.tangents), mark(submesh.bitangents), mark(submesh.textureCoordinates));
}

// Goes by the vertex counts and not the arrays, so a mesh that exists only on the GPU counts as
// populated.
bool ZemMesh_isPopulated(ZemMesh mesh) {
  if (!mesh) return false;
  for (unsigned int s = 0; s < mesh->submeshCount; ++s) {
    if (mesh->submeshes[s].vertexCount > 0) return true;
  }
  return false;
}

// The axis-aligned box around all vertices after the matrix is applied. The matrix is
// column-major, with the translation in m[12] to m[14]; the points' w is ignored and there is no
// perspective division. The unit quad moved by 2 along x gives the centre (2, 0, 0) and the size
// (1, 1, 0). A null mesh, or one without readable positions, gives a box of size 0 at the origin.
ZemBox ZemMesh_bounds(ZemMesh mesh, float m[16]) {
  ZemPoint3d min{0, 0, 0}, max{0, 0, 0};
  bool first = true;
  for (unsigned int s = 0; mesh && s < mesh->submeshCount; ++s) {
    const ZemSubmesh &submesh = mesh->submeshes[s];
    // A mesh may be shared by other threads once uploaded, so it is never
    // written: positions a GPU-only submesh lacks are read into a copy.
    const ZemPoint4d *positions = submesh.positions;
    ZemPoint4d *downloaded[kArrayCount] = {};
    if (!positions) {
      const bool wanted[kArrayCount] = {true, false, false, false, false};
      // The return value isn't needed: on failure the entry stays null and the submesh is skipped
      // below.
      readBack(submesh, wanted, downloaded);
      positions = downloaded[0];
    }
    if (!positions) continue;
    for (unsigned int v = 0; v < submesh.vertexCount; ++v) {
      const ZemPoint4d &p = positions[v];
      ZemPoint3d t{m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                   m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
      // The first vertex of the whole mesh sets both corners. Starting from the zeros above would
      // draw the origin into every box.
      if (first) {
        min = max = t;
        first = false;
        continue;
      }
      if (t.x < min.x) min.x = t.x;
      if (t.y < min.y) min.y = t.y;
      if (t.z < min.z) min.z = t.z;
      if (t.x > max.x) max.x = t.x;
      if (t.y > max.y) max.y = t.y;
      if (t.z > max.z) max.z = t.z;
    }
    // Frees only the downloaded copy; for a submesh with its own positions this pointer is null.
    free(downloaded[0]);
  }
  return {{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f},
          {max.x - min.x, max.y - min.y, max.z - min.z}};
}

// Gives the copy its own CPU arrays but lets it share the GPU buffers, so no upload is needed.
// Like every mesh from ZemMesh_make, it is registered and not yet retained.
ZemMesh ZemMesh_copy(ZemMesh mesh) {
  if (!mesh) return nullptr;
  ZemMesh copy = ZemMesh_make(mesh->submeshCount);
  if (!copy) return nullptr;
  for (unsigned int s = 0; s < mesh->submeshCount; ++s) {
    const ZemSubmesh &source = mesh->submeshes[s];
    ZemSubmesh &target = copy->submeshes[s];
    // Carries over the counts, modes and buffer records in one step. For a moment both meshes
    // point at the same arrays, so each pointer has to be replaced below, or both meshes would
    // free it. When an array can't be copied, its pointer becomes null rather than staying shared.
    target = source;
    target.positions = copyArray(source.positions, source.vertexCount);
    target.normals = copyArray(source.normals, source.vertexCount);
    target.tangents = copyArray(source.tangents, source.vertexCount);
    target.bitangents = copyArray(source.bitangents, source.vertexCount);
    target.textureCoordinates = copyArray(source.textureCoordinates, source.vertexCount);
    target.elements = copyArray(source.elements, source.elementCount);
    // One more reference per buffer for the copy, because ZemMesh_free releases both buffers once
    // for each mesh that records them.
    ZemGlPool_retain(source.gpuUpload.combinedBuffer);
    ZemGlPool_retain(source.gpuUpload.elementBuffer);
  }
  return copy;
}

// Methods that split into the same kind of primitive share a number. An unknown method gets the
// one for points, unlike in ZemSubmesh_getGlMode, which falls back to triangles.
int ZemMesh_getExpandedPrimitiveMode(ZemMesh_ElementAssemblyMethod method) {
  switch (method) {
    case ZemMesh_IndividualTriangles:
    case ZemMesh_TriangleStrip:
    case ZemMesh_TriangleFan: return 0;
    case ZemMesh_IndividualLines:
    case ZemMesh_LineStrip: return 3;
    case ZemMesh_Points: return 5;
  }
  return 5;
}

namespace {
// Indexed by the numeric value of ZemMesh_ElementAssemblyMethod, so the order must match the
// enumeration, and a new entry also means raising the limit of 6 in the two functions below.
const char *const kKeywords[] = {"individualTriangles", "triangleStrip", "triangleFan",
                                 "individualLines",     "lineStrip",     "points"};
}

// The match is exact, including case. Null or an unknown keyword gives individual triangles
// without a message.
ZemMesh_ElementAssemblyMethod ZemMesh_elementAssemblyMethodFromCString(const char *keyword) {
  for (int i = 0; keyword && i < 6; ++i) {
    if (strcmp(keyword, kKeywords[i]) == 0) return static_cast<ZemMesh_ElementAssemblyMethod>(i);
  }
  return ZemMesh_IndividualTriangles;
}

// The result is a constant string that must not be freed. Values outside the table get a
// placeholder text, which the reverse function would read as individual triangles.
const char *ZemMesh_cStringForElementAssemblyMethod(ZemMesh_ElementAssemblyMethod method) {
  int index = static_cast<int>(method);
  return index >= 0 && index < 6 ? kKeywords[index] : "(unknown element assembly method)";
}

// The corners aren't sorted: a min above its max gives a negative size. From (0, 0, 0) and (2, 4,
// 6) come the centre (1, 2, 3) and the size (2, 4, 6).
ZemBox ZemBox_makeWithPoints(ZemPoint3d min, ZemPoint3d max) {
  return {{(min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2},
          {max.x - min.x, max.y - min.y, max.z - min.z}};
}

// Goes back from centre and size to corners, takes the outermost on each axis and converts again.
// On one axis, centres 0 and 3 with sizes of 2 span -1 to 4, which gives centre 1.5 and size 5. A
// box of size 0 still counts as a point, so the empty box from ZemMesh_bounds pulls the result to
// the origin.
ZemBox ZemBox_encapsulate(ZemBox a, ZemBox b) {
  auto lower = [](const ZemBox &box) {
    return ZemPoint3d_make(box.center.x - box.size.x / 2, box.center.y - box.size.y / 2, box.center.z - box.size.z / 2);
  };
  auto upper = [](const ZemBox &box) {
    return ZemPoint3d_make(box.center.x + box.size.x / 2, box.center.y + box.size.y / 2, box.center.z + box.size.z / 2);
  };
  ZemPoint3d la = lower(a), lb = lower(b), ua = upper(a), ub = upper(b);
  return ZemBox_makeWithPoints(ZemPoint3d_make(fminf(la.x, lb.x), fminf(la.y, lb.y), fminf(la.z, lb.z)),
                               ZemPoint3d_make(fmaxf(ua.x, ub.x), fmaxf(ua.y, ub.y), fmaxf(ua.z, ub.z)));
}

// ---- Type functions ------------------------------------------------------------------------

ZemMesh ZemMesh_makeFromJson(json_object *js) {
  // The JSON refers to a live mesh by a handle and is resolved through the registry, so it is of
  // use only in the process that wrote it. A handle that is named but not found is logged; JSON
  // that names none gives null quietly.
  bool named = false;
  int64_t handle = 0;
  auto mesh = static_cast<ZemMesh>(liveMeshes().lend(js, &named, &handle));
  if (!mesh && named)
    MESH_LOG("Error: %lld is not a mesh of this process; ignoring it.", static_cast<long long>(handle));
  return mesh;
}

json_object *ZemMesh_getJson(ZemMesh mesh) { return liveMeshes().jsonFor(mesh); }

// The same handle as the plain form: the vertices are not written out for another process.
json_object *ZemMesh_getInterprocessJson(ZemMesh mesh) { return ZemMesh_getJson(mesh); }

ZemMesh ZemMesh_makeFromString(const char *text) { return zem::type::makeFromString(text, ZemMesh_makeFromJson); }

char *ZemMesh_getString(ZemMesh mesh) { return zem::type::getString(mesh, ZemMesh_getJson); }

char *ZemMesh_getInterprocessString(ZemMesh mesh) { return zem::type::getString(mesh, ZemMesh_getInterprocessJson); }

char *ZemMesh_getSummary(ZemMesh mesh) {
  if (!mesh || mesh->submeshCount == 0) return zem::type::copySummary("(empty mesh)");
  std::string summary = "Mesh containing: <ul>";
  // At most 20 submeshes are described, which bounds the text; a mesh of 21 shows 20 entries and
  // then "...".
  unsigned int shown = mesh->submeshCount < 20 ? mesh->submeshCount : 20;
  for (unsigned int s = 0; s < shown; ++s) {
    char *submesh = ZemSubmesh_getSummary(mesh->submeshes[s]);
    summary += "<li>";
    summary += submesh;
    summary += "</li>";
    free(submesh);
  }
  summary += mesh->submeshCount > 20 ? "<li>...</li></ul>" : "</ul>";
  // The text has to be copied out, because the local string is destroyed on return.
  return zem::type::copySummary(summary.c_str());
}

void ZemMesh_retain(ZemMesh mesh) { ZemRetain(mesh); }

void ZemMesh_release(ZemMesh mesh) { ZemRelease(mesh); }
