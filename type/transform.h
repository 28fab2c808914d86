#pragma once
// ZemTransform: where a scene object sits relative to its parent: a
// translation, a rotation (given as Euler angles, a quaternion, or a target
// to look at with an up direction) and a per-axis scale, with the rotation
// kept as a 3×3 matrix so that the 4×4 matrix costs no trigonometry. A plain
// value. Also the matrix helpers shared by the scene graph, layers and the
// renderer.
//
// Matrices are 16 floats in column-major order (row r, column c at 4c + r)
// applied to column vectors. A transform's matrix is T·R·S; Euler angles are
// radians composed as Rz·Ry·Rx; doing a first and then b is the product b·a.
// Degenerate input (a zero quaternion, a target at the eye, a zero column)
// gives values that are not numbers; nothing is reported.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/list/list.h"
#include "type/point.h"
#include "type/transform2d.h"

typedef enum
#ifdef __cplusplus
    : int32_t  // every 32-bit value is a value of the type, known or not
#endif
{
  ZemTransformType_Euler = 0,
  ZemTransformType_Quaternion = 1,
  ZemTransformType_Targeted = 2,
} ZemTransformType;

typedef struct ZemTransform {
  ZemPoint3d translation;  // the eye's position for a targeted transform
  float rotation[9];       // column-major: the images of the x, y and z axes
  ZemPoint3d scale;        // (1, 1, 1) for a targeted transform
  ZemTransformType type;
  // What the rotation was made from; the words a type leaves unused mean nothing.
  union {
    ZemPoint3d eulerRotation;
    ZemPoint4d quaternionRotation;
    struct {
      ZemPoint3d target;
      ZemPoint3d upDirection;
    };
  };
} ZemTransform;
ZEM_LIST_DECLARE(ZemTransform)

#ifdef __cplusplus
extern "C" {
#endif

// ---- Makers ------------------------------------------------------------------------

ZemTransform ZemTransform_makeIdentity(void);
ZemTransform ZemTransform_makeEuler(ZemPoint3d translation, ZemPoint3d rotation, ZemPoint3d scale);
// The quaternion is normalised before it is stored.
ZemTransform ZemTransform_makeQuaternion(ZemPoint3d translation, ZemPoint4d rotation, ZemPoint3d scale);
// Local −z faces the target from the position.
ZemTransform ZemTransform_makeFromTarget(ZemPoint3d position, ZemPoint3d target, ZemPoint3d upDirection);
ZemTransform ZemTransform_makeFrom2d(ZemTransform2d transform2d);
// Decomposes T·R·S (a reflection or shear is not detected); quaternion type.
ZemTransform ZemTransform_makeFromMatrix4x4(const float *matrix);
// Does a, then b; quaternion type.
ZemTransform ZemTransform_composite(ZemTransform a, ZemTransform b);
ZemTransform ZemTransform_makeFromJson(json_object *js);
ZemTransform ZemTransform_makeFromString(const char *text);

// ---- Queries -----------------------------------------------------------------------

void ZemTransform_getMatrix(ZemTransform transform, float *matrix);
ZemPoint3d ZemTransform_getEuler(ZemTransform transform);
ZemPoint4d ZemTransform_getQuaternion(ZemTransform transform);
// A unit vector: the image of the x axis; for a targeted transform the
// direction from the position to the target.
ZemPoint3d ZemTransform_getDirection(ZemTransform transform);
ZemTransform2d ZemTransform_get2d(ZemTransform transform);
// A targeted transform counts as the identity only when its matrix is one.
bool ZemTransform_isIdentity(ZemTransform transform);
json_object *ZemTransform_getJson(ZemTransform transform);
char *ZemTransform_getString(ZemTransform transform);
char *ZemTransform_getSummary(ZemTransform transform);
void ZemTransform_retain(ZemTransform transform);
void ZemTransform_release(ZemTransform transform);

// ---- Matrix and rotation helpers -------------------------------------------------------

// out = b·a; out must not be a or b.
void ZemTransform_multiplyMatrices4x4(const float *a, const float *b, float *out);
// Inverse of a T·R·S matrix; out may be the input.
void ZemTransform_invertMatrix4x4(const float *matrix, float *out);
ZemPoint3d ZemTransform_transformPoint(const float *matrix, ZemPoint3d point);
// The upper 3×3 of the matrix applied to the vector: no translation.
ZemPoint3d ZemTransform_transformVector(const float *matrix, ZemPoint3d vector);
ZemRectangle ZemTransform_transformRectangle(const float *matrix, ZemRectangle rectangle);
// Draws an image quad at one texel per screen pixel.
void ZemTransform_getBillboardMatrix(uint64_t imageWidth, uint64_t imageHeight, double imageScaleFactor,
                                     bool preservePhysicalSize, double translationX, double translationY,
                                     uint64_t viewportWidth, uint64_t viewportHeight, double backingScaleFactor,
                                     double firstVertexX, float *billboardMatrix);
void ZemTransform_rotationMatrixFromEuler(ZemPoint3d euler, float *matrix);
void ZemTransform_rotationMatrixFromQuaternion(ZemPoint4d quaternion, float *matrix);
ZemPoint4d ZemTransform_quaternionFromMatrix(const float *rotation);
// basis[r] is row r of the rotation matrix (the image of axis r under the
// inverse rotation), the convention of the trace formula this once was; the
// quaternion is found as ZemTransform_quaternionFromMatrix finds it, so a turn
// near half a revolution (trace near −1) gives a finite unit quaternion.
ZemPoint4d ZemTransform_quaternionFromBasis(const ZemPoint3d basis[3]);
ZemPoint3d ZemTransform_eulerFromQuaternion(ZemPoint4d quaternion);
ZemPoint4d ZemTransform_quaternionFromEuler(ZemPoint3d euler);

#ifdef __cplusplus
}
#endif
