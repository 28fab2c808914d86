#pragma once
// Points and rectangles: plain values of 32-bit floats, passed by value.

#include <json-c/json.h>
#include <math.h>
#include <stdbool.h>

#include "type/list/list.h"

typedef struct ZemPoint2d {
  float x, y;
} ZemPoint2d;

typedef struct ZemPoint3d {
  float x, y, z;
} ZemPoint3d;

// Also a quaternion (x, y, z, w), w the scalar part, and every vertex of a mesh.
typedef struct ZemPoint4d {
  float x, y, z, w;
} ZemPoint4d;

// Centre x, centre y, width, height.
typedef struct ZemRectangle {
  ZemPoint2d center;
  ZemPoint2d size;
} ZemRectangle;

ZEM_LIST_DECLARE(ZemPoint2d)
ZEM_LIST_DECLARE(ZemPoint3d)
ZEM_LIST_DECLARE(ZemPoint4d)

#ifdef __cplusplus
extern "C" {
#endif

// ---- Type functions ---------------------------------------------------------
//
// Read from a JSON object of the members "x", "y" (, "z", "w"), each present
// member setting its coordinate, or from a JSON string of comma-separated
// numbers ("0.5, -2"), scanned until the first mismatch. Anything else gives
// the zero point. Written as the object form; the summary is "1, 2".
// The 2D and 4D points write non-finite coordinates as "nan", "inf" and
// "-inf"; the 3D point as JSON's unquoted NaN, Infinity and -Infinity, and it
// reads a string member by converting the whole string.

ZemPoint2d ZemPoint2d_makeFromJson(json_object *js);
json_object *ZemPoint2d_getJson(ZemPoint2d value);
char *ZemPoint2d_getSummary(ZemPoint2d value);
ZemPoint2d ZemPoint2d_makeFromString(const char *text);
char *ZemPoint2d_getString(ZemPoint2d value);
void ZemPoint2d_retain(ZemPoint2d value);
void ZemPoint2d_release(ZemPoint2d value);
// Each coordinate within 0.00001 (strictly, the difference taken in single
// precision); a NaN or infinite coordinate is never equal.
bool ZemPoint2d_areEqual(ZemPoint2d a, ZemPoint2d b);

ZemPoint3d ZemPoint3d_makeFromJson(json_object *js);
json_object *ZemPoint3d_getJson(ZemPoint3d value);
char *ZemPoint3d_getSummary(ZemPoint3d value);
ZemPoint3d ZemPoint3d_makeFromString(const char *text);
char *ZemPoint3d_getString(ZemPoint3d value);
void ZemPoint3d_retain(ZemPoint3d value);
void ZemPoint3d_release(ZemPoint3d value);
// ZemReal_areEqual coordinate by coordinate: within 0.00001 inclusive, equal
// infinities equal, NaN never.
bool ZemPoint3d_areEqual(ZemPoint3d a, ZemPoint3d b);

ZemPoint4d ZemPoint4d_makeFromJson(json_object *js);
json_object *ZemPoint4d_getJson(ZemPoint4d value);
char *ZemPoint4d_getSummary(ZemPoint4d value);
ZemPoint4d ZemPoint4d_makeFromString(const char *text);
char *ZemPoint4d_getString(ZemPoint4d value);
void ZemPoint4d_retain(ZemPoint4d value);
void ZemPoint4d_release(ZemPoint4d value);
bool ZemPoint4d_areEqual(ZemPoint4d a, ZemPoint4d b);

// ---- Random points ----------------------------------------------------------

// Every coordinate ZemReal_random (ZemReal_randomWithState, drawn in the
// order x, y, z, w) between the two points' coordinates.
ZemPoint2d ZemPoint2d_random(ZemPoint2d minimum, ZemPoint2d maximum);
ZemPoint3d ZemPoint3d_random(ZemPoint3d minimum, ZemPoint3d maximum);
ZemPoint4d ZemPoint4d_random(ZemPoint4d minimum, ZemPoint4d maximum);
ZemPoint2d ZemPoint2d_randomWithState(unsigned short state[3], ZemPoint2d minimum, ZemPoint2d maximum);
ZemPoint3d ZemPoint3d_randomWithState(unsigned short state[3], ZemPoint3d minimum, ZemPoint3d maximum);
ZemPoint4d ZemPoint4d_randomWithState(unsigned short state[3], ZemPoint4d minimum, ZemPoint4d maximum);

// ---- Rectangles -------------------------------------------------------------

// The overlap of the two rectangles, or the all-zero rectangle when they do
// not overlap by more than 0.00001 on both axes (touching edges do not).
ZemRectangle ZemPoint2d_rectangleIntersection(ZemRectangle a, ZemRectangle b);
// The smallest rectangle holding both; a zero-size rectangle still counts.
ZemRectangle ZemPoint2d_rectangleUnion(ZemRectangle a, ZemRectangle b);

// ---- Inline operations ------------------------------------------------------

static inline ZemPoint2d ZemPoint2d_make(float x, float y) {
  ZemPoint2d p = {x, y};
  return p;
}
static inline ZemPoint3d ZemPoint3d_make(float x, float y, float z) {
  ZemPoint3d p = {x, y, z};
  return p;
}
static inline ZemPoint4d ZemPoint4d_make(float x, float y, float z, float w) {
  ZemPoint4d p = {x, y, z, w};
  return p;
}
static inline ZemRectangle ZemRectangle_make(float centerX, float centerY, float width, float height) {
  ZemRectangle r = {{centerX, centerY}, {width, height}};
  return r;
}

static inline ZemPoint2d ZemPoint2d_multiply(ZemPoint2d a, float scalar) {
  return ZemPoint2d_make(a.x * scalar, a.y * scalar);
}
static inline ZemPoint3d ZemPoint3d_multiply(ZemPoint3d a, float scalar) {
  return ZemPoint3d_make(a.x * scalar, a.y * scalar, a.z * scalar);
}
static inline ZemPoint4d ZemPoint4d_multiply(ZemPoint4d a, float scalar) {
  return ZemPoint4d_make(a.x * scalar, a.y * scalar, a.z * scalar, a.w * scalar);
}
static inline ZemPoint3d ZemPoint3d_add(ZemPoint3d a, ZemPoint3d b) {
  return ZemPoint3d_make(a.x + b.x, a.y + b.y, a.z + b.z);
}
static inline ZemPoint3d ZemPoint3d_subtract(ZemPoint3d a, ZemPoint3d b) {
  return ZemPoint3d_make(a.x - b.x, a.y - b.y, a.z - b.z);
}
static inline ZemPoint3d ZemPoint3d_crossProduct(ZemPoint3d a, ZemPoint3d b) {
  return ZemPoint3d_make(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
static inline float ZemPoint3d_magnitude(ZemPoint3d a) { return sqrtf(a.x * a.x + a.y * a.y + a.z * a.z); }
// A zero vector gives NaN coordinates.
static inline ZemPoint3d ZemPoint3d_normalize(ZemPoint3d a) {
  float length = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z);
  return ZemPoint3d_make(a.x / length, a.y / length, a.z / length);
}
static inline ZemPoint4d ZemPoint4d_normalize(ZemPoint4d a) {
  float length = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w);
  return ZemPoint4d_make(a.x / length, a.y / length, a.z / length, a.w / length);
}

#ifdef __cplusplus
}

namespace zem::type {
// Reads up to `count` numbers from text of the form "1, 2, 3" into `values`,
// the way the points and the colour read their string forms: each number at
// most 20 characters, a comma after it, then any white space; reading stops
// at the first mismatch and leaves the remaining values alone. Numbers follow
// the "C" locale whatever the process locale. Gives how many were read.
int scanFloats(const char *text, float *values, int count);
}  // namespace zem::type
#endif
