#pragma once
// Meshes: the geometry of a scene object, one or more submeshes of vertices
// with per-vertex arrays and element indices that join them into triangles,
// lines or points.
//
// A mesh is a reference-counted heap value. It keeps its vertices on the CPU
// and, once uploaded, in two GL buffers per submesh from the GL pool: one
// interleaved vertex buffer (position, then normal, tangent, bitangent and
// texture coordinate where present, 16 bytes each) and one element buffer.
// After upload a mesh is only read, except that a bounds query downloads the
// CPU arrays a GPU-only submesh lacks.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/point.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum
#ifdef __cplusplus
    : int32_t  // every 32-bit value is a value of the type, known or not
#endif
{
  ZemMesh_IndividualTriangles = 0,
  ZemMesh_TriangleStrip = 1,
  ZemMesh_TriangleFan = 2,
  ZemMesh_IndividualLines = 3,
  ZemMesh_LineStrip = 4,
  ZemMesh_Points = 5,
} ZemMesh_ElementAssemblyMethod;

// An axis-aligned box: its centre and its full extent along each axis.
typedef struct ZemBox {
  ZemPoint3d center;
  ZemPoint3d size;
} ZemBox;

// Where a submesh lives on the GPU; all zero until it is uploaded.
typedef struct ZemSubmeshGpuUpload {
  unsigned int combinedBuffer;
  unsigned int combinedBufferSize;
  unsigned int combinedBufferStride;  // 0: follows from the offsets
  unsigned long normalOffset;         // 0: absent (the position is at 0)
  unsigned long tangentOffset;
  unsigned long bitangentOffset;
  unsigned long textureCoordinateOffset;
  unsigned int elementBuffer;
  unsigned int elementBufferSize;
} ZemSubmeshGpuUpload;

// A drawable piece of a mesh, copied by value; the mesh that holds it owns
// every array it points to.
typedef struct ZemSubmesh {
  unsigned int vertexCount;
  ZemPoint4d *positions;
  ZemPoint4d *normals;
  ZemPoint4d *tangents;
  ZemPoint4d *bitangents;
  ZemPoint4d *textureCoordinates;
  unsigned int elementCount;  // 0: the vertices are taken in order
  unsigned int *elements;
  ZemMesh_ElementAssemblyMethod elementAssemblyMethod;
  double primitiveSize;
  uint32_t faceCullingMode;  // GL enum; makers set GL_BACK
  ZemSubmeshGpuUpload gpuUpload;
} ZemSubmesh;

typedef struct ZemMeshRecord {
  unsigned int submeshCount;
  ZemSubmesh *submeshes;
} *ZemMesh;

// ---- Makers ------------------------------------------------------------------------

// Vertex arrays for vertexCount and elements for elementCount, uninitialised,
// for the caller to fill (null for a count of 0).
ZemSubmesh ZemSubmesh_make(unsigned int vertexCount, unsigned int elementCount);
// Takes over the arrays (malloc'd; the four optional ones may be null).
ZemSubmesh ZemSubmesh_makeFromBuffers(unsigned int vertexCount, ZemPoint4d *positions, ZemPoint4d *normals,
                                      ZemPoint4d *tangents, ZemPoint4d *bitangents,
                                      ZemPoint4d *textureCoordinates, unsigned int elementCount,
                                      unsigned int *elements, ZemMesh_ElementAssemblyMethod elementAssemblyMethod);
// A submesh that exists only on the GPU.
ZemSubmesh ZemSubmesh_makeGl(unsigned int vertexCount, unsigned int combinedBuffer, unsigned int combinedBufferSize,
                             unsigned int combinedBufferStride, unsigned long normalOffset,
                             unsigned long tangentOffset, unsigned long bitangentOffset,
                             unsigned long textureCoordinateOffset, unsigned int elementCount,
                             unsigned int elementBuffer, unsigned int elementBufferSize,
                             ZemMesh_ElementAssemblyMethod elementAssemblyMethod);

// submeshCount zero-filled submeshes, not uploaded; null for 0.
ZemMesh ZemMesh_make(unsigned int submeshCount);
// One submesh (copied in), uploaded at once.
ZemMesh ZemMesh_makeFromSingleSubmesh(ZemSubmesh submesh);
// One vertex per list item, at (x, y, 0, 1) or (x, y, z, 1), elements 0, 1, 2,
// … in list order, no other arrays; uploaded.
ZemMesh ZemMesh_make_ZemPoint2d(ZemList_ZemPoint2d positions, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                                double primitiveSize);
ZemMesh ZemMesh_make_ZemPoint3d(ZemList_ZemPoint3d positions, ZemMesh_ElementAssemblyMethod elementAssemblyMethod,
                                double primitiveSize);

// The shared meshes, each made once per process, uploaded, never freed.
ZemMesh ZemMesh_makeQuad(void);
ZemMesh ZemMesh_makeQuadWithoutNormals(void);
// The quad without normals moved by half its size along x and y for each
// step (-1, 0 or 1; others are taken as 0): a text object's quad for its
// anchor. Steps 0 and 0 give ZemMesh_makeQuadWithoutNormals.
ZemMesh ZemMesh_makeShiftedQuadWithoutNormals(int stepsX, int stepsY);
ZemMesh ZemMesh_makeEquilateralTriangle(void);
ZemMesh ZemMesh_makeCube(void);

// ---- Upload and download -------------------------------------------------------------

// Builds both GL buffers of every submesh (each must have positions, and
// elements when elementCount is nonzero). Null does nothing.
void ZemMesh_upload(ZemMesh mesh);
// Fills the submesh's missing vertex arrays from its vertex buffer.
void ZemSubmeshMesh_download(ZemSubmesh *submesh);
// The heap service's deallocator of a mesh; never called directly.
void ZemMesh_free(ZemMesh mesh);

// ---- Queries -----------------------------------------------------------------------------

uint32_t ZemSubmesh_getGlMode(ZemSubmesh submesh);
unsigned long ZemSubmesh_getSplitPrimitiveCount(ZemSubmesh submesh);
unsigned long ZemSubmesh_getSplitVertexCount(ZemSubmesh submesh);
// How many elements a draw may use; warns about counts that do not fit the method.
unsigned long ZemSubmesh_getCompleteElementCount(ZemSubmesh submesh);
unsigned long ZemSubmesh_getStride(ZemSubmesh submesh);
char *ZemSubmesh_getSummary(ZemSubmesh submesh);

bool ZemMesh_isPopulated(ZemMesh mesh);
// The box around every position after the column-major 4×4 matrix.
ZemBox ZemMesh_bounds(ZemMesh mesh, float matrix[16]);
// Independent CPU arrays; shares (and holds) the source's GL buffers. Null for null.
ZemMesh ZemMesh_copy(ZemMesh mesh);
int ZemMesh_getExpandedPrimitiveMode(ZemMesh_ElementAssemblyMethod method);
ZemMesh_ElementAssemblyMethod ZemMesh_elementAssemblyMethodFromCString(const char *keyword);
const char *ZemMesh_cStringForElementAssemblyMethod(ZemMesh_ElementAssemblyMethod method);

// The box from `min` to `max`.
ZemBox ZemBox_makeWithPoints(ZemPoint3d min, ZemPoint3d max);
// The smallest box holding both (fmin / fmax per axis, so NaN edges give way).
ZemBox ZemBox_encapsulate(ZemBox a, ZemBox b);

// ---- Type functions ------------------------------------------------------------------

// {"pointer": handle}: the handle this process gave the mesh in its JSON
// form (never an address, and never given twice), so only a live mesh of this
// process is read; any other handle is logged and gives null, as JSON without
// "pointer" gives null quietly. The mesh read is lent to the calling thread
// (framework/heap.h): it reads as a new value that nobody holds, retained to
// keep it and released to drop it, and no other thread's release frees it
// before then.
ZemMesh ZemMesh_makeFromJson(json_object *js);
json_object *ZemMesh_getJson(ZemMesh mesh);
json_object *ZemMesh_getInterprocessJson(ZemMesh mesh);
ZemMesh ZemMesh_makeFromString(const char *text);
char *ZemMesh_getString(ZemMesh mesh);
char *ZemMesh_getInterprocessString(ZemMesh mesh);
char *ZemMesh_getSummary(ZemMesh mesh);
void ZemMesh_retain(ZemMesh mesh);
void ZemMesh_release(ZemMesh mesh);

#ifdef __cplusplus
}
#endif
