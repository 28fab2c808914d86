#pragma once
// CPU operations that compute or repair per-vertex data of one submesh before
// it is uploaded: smooth normals, tangents and bitangents, the bounds of the
// positions, spherical texture coordinates (with a seam of duplicated
// vertices where the longitude wraps) and box-projected texture coordinates.
//
// Every operation works in place on the submesh it is given and replaces or
// fills arrays the submesh owns (allocated with malloc, as the mesh frees
// them); none touches the GPU fields. Triangles are read as consecutive
// triples of elements; a trailing partial triple is ignored. Operations that
// need an array the submesh lacks log an error and leave it unchanged.
// Degenerate geometry (zero-area triangles, vertices no triangle uses, flat
// extents) is not guarded and gives values that are not numbers.
//
// No state is kept: different submeshes may be processed on different
// threads at once, but one submesh only by one thread at a time.

#include <stdbool.h>

#include "library/mesh.h"

#ifdef __cplusplus
extern "C" {
#endif

// Replaces the normals with the mean of the unit face normals of the
// triangles around each vertex, renormalised (w 1). Individual triangles only.
void ZemMeshUtility_calculateNormals(ZemSubmesh *submesh);

// Fills tangents and bitangents (made when absent) for normal mapping from the
// positions, normals and texture coordinates; w holds the handedness, ±1.
// Individual triangles only.
void ZemMeshUtility_calculateTangents(ZemSubmesh *submesh);

// The box around the positions: false (outputs untouched) for a submesh
// without vertices or positions.
bool ZemMeshUtility_bounds(ZemSubmesh submesh, ZemPoint4d *minimum, ZemPoint4d *maximum);

// Texture coordinates from each vertex's direction from the centre of the
// bounds, scaled to span [0, 1]. For individual triangles a seam is inserted
// first and vertices it leaves unused are removed afterwards.
void ZemMeshUtility_calculateSphericalUVs(ZemSubmesh *submesh);

// Duplicates the vertices of triangles that straddle the half-plane x < 0,
// z = 0 around the centre of the bounds, so each side of the seam can get its
// own texture coordinate.
void ZemMeshUtility_insertSeam(ZemSubmesh *submesh);

// Drops whole primitives that name a vertex past the vertices, then removes
// the vertices no element uses (those above the largest used index stay) and
// renumbers the elements.
void ZemMeshUtility_removeUnusedVertices(ZemSubmesh *submesh);

// The axis-aligned plane the direction faces most: 0 +x, 1 +y, 2 +z, 3 −x,
// 4 −y, 5 −z; ties fall to the z planes.
int ZemMeshUtility_calculateBestPlane(ZemPoint4d direction);

// Box-projected texture coordinates per vertex, the plane chosen by the
// vertex's normal.
void ZemMeshUtility_calculateCubicUVs(ZemSubmesh *submesh);
// The same per triangle, the plane chosen by the mean of its three normals;
// a shared vertex keeps what the last triangle wrote.
void ZemMeshUtility_calculateCubicUVsPerTriangle(ZemSubmesh *submesh);

#ifdef __cplusplus
}
#endif
