/*
 * Makes, queries and converts 3D transforms, and supplies the matrix arithmetic behind them. The
 * makers fill the 3×3 rotation together with the form it came from, so building a 4×4 matrix only
 * scales columns, while the queries branch on the type to learn which union member may be read.
 * Euler, quaternion and matrix forms convert into one another through the helpers at the end.
 * Composition goes through matrices: both transforms are expanded, multiplied, and the product is
 * decomposed again. JSON reading goes through the same makers, so a transform read from JSON also
 * has a rotation matching its source form.
 */
#include "type/transform.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "type/contract.h"
#include "type/real.h"

ZEM_MODULE_DETAILS(ZemTransform, R"({"title":"3D Transform","description":"A translation, rotation and scale in 3D.",)"
                                 R"("keywords":["translation","rotation","scale","quaternion","euler","target","3D"],)"
                                 R"("version":"1.0.0","dependencies":["ZemPoint3d","ZemPoint4d","ZemReal",)"
                                 R"("ZemTransform2d","json-c"]})")

namespace {

// The float literal is widened to double, so the tolerance is the float nearest to 0.00001.
constexpr double kEpsilon = 0.00001f;

ZemPoint3d sub(ZemPoint3d a, ZemPoint3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

ZemPoint3d cross(ZemPoint3d a, ZemPoint3d b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The length is a divisor, so the vector must not be zero: 0 / 0 would make each component NaN.
ZemPoint3d normalize(ZemPoint3d p) {
  float length = sqrtf(p.x * p.x + p.y * p.y + p.z * p.z);
  return {p.x / length, p.y / length, p.z / length};
}

ZemPoint4d normalize(ZemPoint4d q) {
  float length = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / length, q.y / length, q.z / length, q.w / length};
}

// m(r, c) of a column-major 3×3 matrix.
float at3(const float *m, int r, int c) { return m[3 * c + r]; }

// The comparison is strict and false for NaN, so a transform holding NaN is not reported as the
// identity.
bool near(double value, double target) { return fabs(value - target) < kEpsilon; }

bool rotationIsIdentity(const float *r) {
  for (int i = 0; i < 9; ++i) {
    // Indices 0, 4 and 8 are the diagonal of a 3×3 matrix, and they are the multiples of 4 below
    // 9.
    if (!near(r[i], i % 4 == 0 ? 1 : 0)) return false;
  }
  return true;
}

// Tiny values are written as 0, so float noise does not reach the JSON.
json_object *writeNumber(float value) {
  // Negative zero also becomes plain 0 here. NaN fails the comparison and is passed on unchanged.
  return ZemReal_getJson(fabsf(value) < 1.1920929e-7f ? 0.0 : static_cast<double>(value));
}

json_object *writeNumbers(const float *values, int count) {
  json_object *array = json_object_new_array();
  // json_object_array_add takes over the reference to each number, so the caller has only the
  // array to release.
  for (int i = 0; i < count; ++i) json_object_array_add(array, writeNumber(values[i]));
  return array;
}

// `count` numbers from an array; anything else reads as an empty array.
void readNumbers(json_object *js, float *values, int count) {
  bool array = json_object_is_type(js, json_type_array);
  for (int i = 0; i < count; ++i) {
    // An index past the end yields null, so a short array is read without a length check and its
    // missing numbers are whatever ZemReal_makeFromJson makes of null.
    values[i] = static_cast<float>(ZemReal_makeFromJson(array ? json_object_array_get_idx(js, i) : nullptr));
  }
}

ZemPoint3d readPoint3d(json_object *js) {
  float v[3];
  readNumbers(js, v, 3);
  return {v[0], v[1], v[2]};
}

}  // namespace

// ---- Makers ----------------------------------------------------------------------------

ZemTransform ZemTransform_makeIdentity(void) {
  // The identity is of Euler type, which is therefore also the type of a transform read from JSON
  // that names no rotation.
  return ZemTransform_makeEuler({0, 0, 0}, {0, 0, 0}, {1, 1, 1});
}

ZemTransform ZemTransform_makeEuler(ZemPoint3d translation, ZemPoint3d rotation, ZemPoint3d scale) {
  ZemTransform t;
  // Zeroing first gives the union words that the Euler form leaves unused a defined value.
  memset(&t, 0, sizeof t);
  t.translation = translation;
  t.scale = scale;
  t.type = ZemTransformType_Euler;
  t.eulerRotation = rotation;
  // The matrix must be derived from the same angles that are stored: getMatrix reads only the
  // matrix, while getEuler and the JSON read only the angles.
  ZemTransform_rotationMatrixFromEuler(rotation, t.rotation);
  return t;
}

ZemTransform ZemTransform_makeQuaternion(ZemPoint3d translation, ZemPoint4d rotation, ZemPoint3d scale) {
  ZemTransform t;
  memset(&t, 0, sizeof t);
  t.translation = translation;
  t.scale = scale;
  t.type = ZemTransformType_Quaternion;
  t.quaternionRotation = normalize(rotation);
  // Uses the normalised copy, because the matrix formula holds only for unit quaternions. An input
  // of (0, 0, 0, 2) is stored as (0, 0, 0, 1) and gives the identity matrix.
  ZemTransform_rotationMatrixFromQuaternion(t.quaternionRotation, t.rotation);
  return t;
}

ZemTransform ZemTransform_makeFromTarget(ZemPoint3d position, ZemPoint3d target, ZemPoint3d upDirection) {
  ZemTransform t;
  memset(&t, 0, sizeof t);
  // z points from the target back to the position, which is what makes local −z face the target.
  // With position (0, 0, 5), target (0, 0, 0) and up (0, 1, 0), z is (0, 0, 1), x is (1, 0, 0) and
  // y is (0, 1, 0), so the rotation is the identity.
  ZemPoint3d z = normalize(sub(position, target));
  // upDirection needs no particular length, but it must not be parallel to z: the cross product
  // would then be zero and could not be normalised.
  ZemPoint3d x = normalize(cross(upDirection, z));
  // z and x are perpendicular unit vectors, so their cross product already has length 1. It also
  // corrects an upDirection that was not perpendicular to z.
  ZemPoint3d y = cross(z, x);
  const float columns[9] = {x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z};
  memcpy(t.rotation, columns, sizeof columns);
  t.translation = position;
  t.scale = {1, 1, 1};
  t.type = ZemTransformType_Targeted;
  t.target = target;
  t.upDirection = upDirection;
  return t;
}

ZemTransform ZemTransform_makeFrom2d(ZemTransform2d t) {
  // The planar angle becomes a turn about z. Depth 0 and a z scale of 1 leave the third axis
  // unchanged.
  return ZemTransform_makeEuler({t.translation.x, t.translation.y, 0}, {0, 0, static_cast<float>(t.rotation)},
                                {t.scale.x, t.scale.y, 1});
}

ZemTransform ZemTransform_makeFromMatrix4x4(const float *m) {
  ZemTransform t;
  memset(&t, 0, sizeof t);
  t.translation = {m[12], m[13], m[14]};
  float scale[3];
  for (int c = 0; c < 3; ++c) {
    const float *column = m + 4 * c;
    // The length of a column is the scale of its axis, because the columns of a rotation have
    // length 1. A column of (0, 2, 0) gives scale 2 and rotation column (0, 1, 0). The square root
    // is never negative, so a mirrored axis keeps its sign in the rotation, not in the scale.
    scale[c] = sqrtf(column[0] * column[0] + column[1] * column[1] + column[2] * column[2]);
    for (int r = 0; r < 3; ++r) t.rotation[3 * c + r] = column[r] / scale[c];
  }
  t.scale = {scale[0], scale[1], scale[2]};
  t.type = ZemTransformType_Quaternion;
  // Must follow the loop: the conversion expects columns from which the scale has been divided
  // out.
  t.quaternionRotation = ZemTransform_quaternionFromMatrix(t.rotation);
  return t;
}

ZemTransform ZemTransform_composite(ZemTransform a, ZemTransform b) {
  float ma[16], mb[16], product[16];
  ZemTransform_getMatrix(a, ma);
  ZemTransform_getMatrix(b, mb);
  // The helper computes mb·ma, so a acts on a point first. Swapping the arguments would swap the
  // order of the two transforms.
  ZemTransform_multiplyMatrices4x4(ma, mb, product);
  return ZemTransform_makeFromMatrix4x4(product);
}

ZemTransform ZemTransform_makeFromJson(json_object *js) {
  ZemTransform t = ZemTransform_makeIdentity();
  json_object *member = nullptr;
  // A target takes precedence over both other rotation forms. This branch returns early, so any
  // scale in the JSON is ignored and stays (1, 1, 1).
  if (zem::type::readMember(js, "target", &member)) {
    ZemPoint3d target = readPoint3d(member);
    ZemPoint3d position{0, 0, 0}, up{0, 1, 0};
    if (zem::type::readMember(js, "translation", &member)) position = readPoint3d(member);
    if (zem::type::readMember(js, "upDirection", &member)) up = readPoint3d(member);
    return ZemTransform_makeFromTarget(position, target, up);
  }
  if (zem::type::readMember(js, "quaternionRotation", &member)) {
    float q[4];
    readNumbers(member, q, 4);
    // The zero translation and unit scale are placeholders, replaced below when the JSON has those
    // members. The four numbers are in the order x, y, z, w, as getJson writes them.
    t = ZemTransform_makeQuaternion({0, 0, 0}, {q[0], q[1], q[2], q[3]}, {1, 1, 1});
  } else if (zem::type::readMember(js, "eulerRotation", &member)) {
    t = ZemTransform_makeEuler({0, 0, 0}, readPoint3d(member), {1, 1, 1});
  }
  // Translation and scale can be assigned directly because neither enters the rotation matrix.
  // Changing the rotation would need a maker, to keep the matrix and the source form in step.
  if (zem::type::readMember(js, "translation", &member)) t.translation = readPoint3d(member);
  if (zem::type::readMember(js, "scale", &member)) t.scale = readPoint3d(member);
  return t;
}

ZemTransform ZemTransform_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemTransform_makeFromJson);
}

// ---- Queries ---------------------------------------------------------------------------

void ZemTransform_getMatrix(ZemTransform t, float *m) {
  const float scale[3] = {t.scale.x, t.scale.y, t.scale.z};
  for (int c = 0; c < 3; ++c) {
    // Multiplying column c by the scale of axis c gives R·S, so the scale acts along the local
    // axes before the rotation.
    for (int r = 0; r < 3; ++r) m[4 * c + r] = t.rotation[3 * c + r] * scale[c];
    m[4 * c + 3] = 0;
  }
  m[12] = t.translation.x;
  m[13] = t.translation.y;
  m[14] = t.translation.z;
  m[15] = 1;
}

ZemPoint3d ZemTransform_getEuler(ZemTransform t) {
  // Stored angles are returned as given, so one of 3π survives. The other forms go through a
  // quaternion, which gives y within ±π/2 and x and z within ±π.
  switch (t.type) {
    case ZemTransformType_Euler: return t.eulerRotation;
    case ZemTransformType_Quaternion: return ZemTransform_eulerFromQuaternion(t.quaternionRotation);
    default: return ZemTransform_eulerFromQuaternion(ZemTransform_quaternionFromMatrix(t.rotation));
  }
}

ZemPoint4d ZemTransform_getQuaternion(ZemTransform t) {
  switch (t.type) {
    case ZemTransformType_Euler: return ZemTransform_quaternionFromEuler(t.eulerRotation);
    case ZemTransformType_Quaternion: return t.quaternionRotation;
    // A targeted transform stores neither angles nor a quaternion, so its rotation is recovered
    // from the matrix.
    default: return ZemTransform_quaternionFromMatrix(t.rotation);
  }
}

ZemPoint3d ZemTransform_getDirection(ZemTransform t) {
  float m[16];
  if (t.type == ZemTransformType_Euler) {
    // Rebuilt without translation and scale, because transformPoint would add the translation to
    // the direction and the scale would change its length. Euler angles (0, 0, π/2) turn (1, 0, 0)
    // into (0, 1, 0), up to rounding.
    ZemTransform_getMatrix(ZemTransform_makeEuler({0, 0, 0}, t.eulerRotation, {1, 1, 1}), m);
  } else if (t.type == ZemTransformType_Quaternion) {
    ZemTransform_getMatrix(ZemTransform_makeQuaternion({0, 0, 0}, t.quaternionRotation, {1, 1, 1}), m);
  } else {
    // What a targeted transform faces: its target.
    return normalize(sub(t.target, t.translation));
  }
  return ZemTransform_transformPoint(m, {1, 0, 0});
}

ZemTransform2d ZemTransform_get2d(ZemTransform t) {
  // Depth and z scale are dropped, and of the three Euler angles only z is kept. A rotation about
  // x or y is therefore lost.
  return {{t.translation.x, t.translation.y}, static_cast<double>(ZemTransform_getEuler(t).z), {t.scale.x, t.scale.y}};
}

bool ZemTransform_isIdentity(ZemTransform t) {
  if (!near(t.translation.x, 0) || !near(t.translation.y, 0) || !near(t.translation.z, 0) || !near(t.scale.x, 1) ||
      !near(t.scale.y, 1) || !near(t.scale.z, 1))
    return false;
  switch (t.type) {
    case ZemTransformType_Euler:
      // The angles are compared as numbers, so a full turn of 2π is not the identity here even
      // though its matrix is.
      return near(t.eulerRotation.x, 0) && near(t.eulerRotation.y, 0) && near(t.eulerRotation.z, 0);
    case ZemTransformType_Quaternion: {
      const ZemPoint4d &q = t.quaternionRotation;
      // q and −q describe the same rotation, so w may be near either 1 or −1.
      return near(q.x, 0) && near(q.y, 0) && near(q.z, 0) && (near(q.w, 1) || near(q.w, -1));
    }
    // The origin looking at (0, 0, −1) with up (0, 1, 0) is such a case.
    default:
      // Only a targeted transform that changes nothing: its matrix is the identity.
      return rotationIsIdentity(t.rotation);
  }
}

json_object *ZemTransform_getJson(ZemTransform t) {
  // Anything within the tolerance collapses to this one word, so offsets below it, or the target
  // of an identity view, are not written.
  if (ZemTransform_isIdentity(t)) return json_object_new_string("identity");
  json_object *js = json_object_new_object();
  const float translation[3] = {t.translation.x, t.translation.y, t.translation.z};
  zem::type::addMember(js, "translation", writeNumbers(translation, 3));
  if (t.type == ZemTransformType_Quaternion) {
    const ZemPoint4d &q = t.quaternionRotation;
    const float values[4] = {q.x, q.y, q.z, q.w};
    zem::type::addMember(js, "quaternionRotation", writeNumbers(values, 4));
  } else if (t.type == ZemTransformType_Euler) {
    const float values[3] = {t.eulerRotation.x, t.eulerRotation.y, t.eulerRotation.z};
    zem::type::addMember(js, "eulerRotation", writeNumbers(values, 3));
  } else {
    const float target[3] = {t.target.x, t.target.y, t.target.z};
    const float up[3] = {t.upDirection.x, t.upDirection.y, t.upDirection.z};
    zem::type::addMember(js, "target", writeNumbers(target, 3));
    zem::type::addMember(js, "upDirection", writeNumbers(up, 3));
  }
  // The scale of a targeted transform is always (1, 1, 1) when built by its maker, and
  // makeFromJson would not read one.
  if (t.type != ZemTransformType_Targeted) {
    const float scale[3] = {t.scale.x, t.scale.y, t.scale.z};
    zem::type::addMember(js, "scale", writeNumbers(scale, 3));
  }
  return js;
}

char *ZemTransform_getString(ZemTransform t) { return zem::type::getString(t, ZemTransform_getJson); }

char *ZemTransform_getSummary(ZemTransform t) {
  if (ZemTransform_isIdentity(t)) return zem::type::copySummary("identity transform (no change)");
  if (t.type == ZemTransformType_Targeted) {
    return zem::type::formatSummary("position (%g, %g, %g)<br>target (%g, %g, %g)<br>up (%g, %g, %g)",
                                    t.translation.x, t.translation.y, t.translation.z, t.target.x, t.target.y,
                                    t.target.z, t.upDirection.x, t.upDirection.y, t.upDirection.z);
  }
  // The rotation text is formatted separately because its shape depends on the type, and is then
  // inserted into the common summary.
  char *rotation;
  if (t.type == ZemTransformType_Quaternion) {
    const ZemPoint4d &q = t.quaternionRotation;
    rotation = zem::type::formatSummary("(%g, %g, %g, %g) quaternion", q.x, q.y, q.z, q.w);
  } else {
    const float toDegrees = 57.29578f;
    rotation = zem::type::formatSummary("(%g°, %g°, %g°) euler", t.eulerRotation.x * toDegrees,
                                        t.eulerRotation.y * toDegrees, t.eulerRotation.z * toDegrees);
  }
  char *summary = zem::type::formatSummary("translation (%g, %g, %g)<br>rotation %s<br>scale (%g, %g, %g)",
                                           t.translation.x, t.translation.y, t.translation.z, rotation, t.scale.x,
                                           t.scale.y, t.scale.z);
  // Only after the summary has been formatted, since that call reads the rotation text.
  free(rotation);
  return summary;
}

// The transform is a plain value that owns no memory, so retaining and releasing have nothing to
// do.
void ZemTransform_retain(ZemTransform) {}

void ZemTransform_release(ZemTransform) {}

// ---- Matrix and rotation helpers --------------------------------------------------------------

void ZemTransform_multiplyMatrices4x4(const float *a, const float *b, float *out) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0;
      // Row r of b times column c of a gives entry (r, c) of b·a. If a moves x by 1 and b doubles
      // x, out[12] is 2 · 1 + 0 = 2: the move happens first and is then scaled.
      for (int k = 0; k < 4; ++k) sum += b[4 * k + r] * a[4 * c + k];
      out[4 * c + r] = sum;
    }
  }
}

void ZemTransform_invertMatrix4x4(const float *m, float *out) {
  float translationInverse[16], transposed[16], scaleInverse[16];
  // The inverse undoes the steps in reverse order, so the translation is removed first.
  ZemTransform_getMatrix(ZemTransform_makeEuler({-m[12], -m[13], -m[14]}, {0, 0, 0}, {1, 1, 1}), translationInverse);
  memset(transposed, 0, sizeof transposed);
  for (int r = 0; r < 3; ++r) {
    // Only the upper 3×3 is transposed. That inverts a pure rotation, but turns R·S into S·Rᵀ,
    // with the scale still in it.
    for (int c = 0; c < 3; ++c) transposed[4 * c + r] = m[4 * r + c];
  }
  transposed[15] = 1;
  float inverseScale[3];
  for (int c = 0; c < 3; ++c) {
    const float *column = m + 4 * c;
    inverseScale[c] = 1 / sqrtf(column[0] * column[0] + column[1] * column[1] + column[2] * column[2]);
  }
  ZemTransform_getMatrix(
      ZemTransform_makeEuler({0, 0, 0}, {0, 0, 0}, {inverseScale[0], inverseScale[1], inverseScale[2]}),
      scaleInverse);
  // The transposed 3×3 still carries the scale once, so the inverse scale goes on twice.
  float rotated[16], scaledOnce[16];
  ZemTransform_multiplyMatrices4x4(translationInverse, transposed, rotated);
  ZemTransform_multiplyMatrices4x4(rotated, scaleInverse, scaledOnce);
  // This is the first write to out, and m is no longer needed by now, which is why both may be the
  // same array. For scale 2 and translation 6 on x, 1 maps to 8. Going back, 8 − 6 = 2, the
  // transposed part gives 4, and halving twice gives 1.
  ZemTransform_multiplyMatrices4x4(scaledOnce, scaleInverse, out);
}

ZemPoint3d ZemTransform_transformPoint(const float *m, ZemPoint3d p) {
  // The point is taken to have w = 1, and the bottom row of m is not read, so no perspective
  // divide takes place.
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

ZemPoint3d ZemTransform_transformVector(const float *m, ZemPoint3d v) {
  return {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
          m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

// Returns the axis-aligned box around the four transformed corners, taken at z = 0 and with the
// resulting z dropped. A 4 by 2 rectangle turned a quarter turn about its centre gives a 2 by 4
// one.
ZemRectangle ZemTransform_transformRectangle(const float *m, ZemRectangle rectangle) {
  double cx = rectangle.center.x, cy = rectangle.center.y;
  double halfWidth = rectangle.size.x / 2.0, halfHeight = rectangle.size.y / 2.0;
  const double corners[4][2] = {{cx - halfWidth, cy + halfHeight},
                                {cx + halfWidth, cy + halfHeight},
                                {cx - halfWidth, cy - halfHeight},
                                {cx + halfWidth, cy - halfHeight}};
  // Starting from the infinities lets the first finite corner set all four bounds.
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (const auto &corner : corners) {
    ZemPoint3d p = ZemTransform_transformPoint(m, {static_cast<float>(corner[0]), static_cast<float>(corner[1]), 0});
    minX = std::min(minX, static_cast<double>(p.x));
    maxX = std::max(maxX, static_cast<double>(p.x));
    minY = std::min(minY, static_cast<double>(p.y));
    maxY = std::max(maxY, static_cast<double>(p.y));
  }
  return {{static_cast<float>((minX + maxX) / 2), static_cast<float>((minY + maxY) / 2)},
          {static_cast<float>(maxX - minX), static_cast<float>(maxY - minY)}};
}

void ZemTransform_getBillboardMatrix(uint64_t imageWidth, uint64_t imageHeight, double imageScaleFactor,
                                     bool preservePhysicalSize, double translationX, double translationY,
                                     uint64_t viewportWidth, uint64_t viewportHeight, double backingScaleFactor,
                                     double firstVertexX, float *m) {
  // An image with scale factor 2 on a display with backing scale 1 is drawn at half its pixel
  // count, so 200 pixels become 100.
  double factor = preservePhysicalSize ? backingScaleFactor / imageScaleFactor : 1;
  double w = trunc(static_cast<double>(imageWidth) * factor);
  double h = trunc(static_cast<double>(imageHeight) * factor);
  ZemTransform_getMatrix(ZemTransform_makeIdentity(), m);
  // y is in the same units as x, so both snap to the viewport width's pixel grid.
  float width = static_cast<float>(viewportWidth);
  // The viewport spans 2 units, from −1 to 1, so an image 100 pixels wide in a viewport 400 wide
  // gets 0.5.
  m[0] = static_cast<float>(2 * w / static_cast<double>(viewportWidth));
  // Equals 2h over the viewport width: 100 by 50 pixels at width 400 gives 0.25. The truncated
  // width is a divisor, so it must be at least 1.
  m[5] = m[0] * static_cast<float>(h) / static_cast<float>(w);
  // Converts −1…1 to pixels, rounds down to a whole pixel and converts back. At width 400, 0.003
  // becomes pixel 200.6, then 200, then 0.
  m[12] = static_cast<float>(floor((translationX + 1) / 2 * static_cast<double>(viewportWidth)) / width * 2 - 1);
  m[13] = static_cast<float>(floor((translationY + 1) / 2 * static_cast<double>(viewportWidth)) / width * 2 - 1);
  // A quad centred on its origin with an odd size would straddle pixels.
  if (ZemReal_areEqual(firstVertexX, -0.5)) {
    // One pixel is 2 / width, so 1 / width is half a pixel: a centred quad 101 wide has its edges
    // at ±50.5 and needs that shift to meet pixel boundaries.
    if (fmod(w, 2) == 1) m[12] += 1 / width;
    if (fmod(h, 2) == 1) m[13] -= 1 / width;
  }
  // The y grid starts at y = −1, on a pixel boundary only when width and
  // height have the same parity.
  if (viewportWidth % 2 == 1) m[13] += 1 / width;
  if (viewportHeight % 2 == 1) m[13] -= 1 / width;
}

// Each group of three entries is the image of one axis under Rz·Ry·Rx. For (0, 0, π/2) the first
// column is (0, 1, 0), so x turns toward y.
void ZemTransform_rotationMatrixFromEuler(ZemPoint3d euler, float *m) {
  double cx = cos(euler.x), sx = sin(euler.x);
  double cy = cos(euler.y), sy = sin(euler.y);
  double cz = cos(euler.z), sz = sin(euler.z);
  m[0] = static_cast<float>(cy * cz);
  m[1] = static_cast<float>(cy * sz);
  m[2] = static_cast<float>(-sy);
  m[3] = static_cast<float>(sx * sy * cz - cx * sz);
  m[4] = static_cast<float>(cx * cz + sx * sy * sz);
  m[5] = static_cast<float>(sx * cy);
  m[6] = static_cast<float>(cx * sy * cz + sx * sz);
  m[7] = static_cast<float>(cx * sy * sz - sx * cz);
  m[8] = static_cast<float>(cx * cy);
}

void ZemTransform_rotationMatrixFromQuaternion(ZemPoint4d q, float *m) {
  float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  auto one = [](double value) { return static_cast<float>(value); };
  // The formula assumes a unit quaternion. For a quarter turn about z, q is about (0, 0, 0.7071,
  // 0.7071), so zz and wz are 0.5, m[0] is 0, m[1] is 1 and m[3] is −1.
  m[0] = one(1 - 2.0 * (double(yy) + zz));
  m[1] = one(2.0 * (double(xy) + wz));
  m[2] = one(2.0 * (double(xz) - wy));
  m[3] = one(2.0 * (double(xy) - wz));
  m[4] = one(1 - 2.0 * (double(xx) + zz));
  m[5] = one(2.0 * (double(yz) + wx));
  m[6] = one(2.0 * (double(xz) + wy));
  m[7] = one(2.0 * (double(yz) - wx));
  m[8] = one(1 - 2.0 * (double(xx) + yy));
}

ZemPoint4d ZemTransform_quaternionFromMatrix(const float *r) {
  float t;
  ZemPoint4d q;
  // The signs and comparisons of the diagonal pick a component whose square is at least a quarter.
  // In each branch t is four times that square, so for a proper rotation it is at least 1 and safe
  // from cancellation when divided by.
  if (at3(r, 2, 2) < 0) {
    if (at3(r, 0, 0) > at3(r, 1, 1)) {
      t = 1 + at3(r, 0, 0) - at3(r, 1, 1) - at3(r, 2, 2);
      q = {t, at3(r, 1, 0) + at3(r, 0, 1), at3(r, 0, 2) + at3(r, 2, 0), at3(r, 2, 1) - at3(r, 1, 2)};
    } else {
      t = 1 - at3(r, 0, 0) + at3(r, 1, 1) - at3(r, 2, 2);
      q = {at3(r, 1, 0) + at3(r, 0, 1), t, at3(r, 2, 1) + at3(r, 1, 2), at3(r, 0, 2) - at3(r, 2, 0)};
    }
  } else {
    if (at3(r, 0, 0) < -at3(r, 1, 1)) {
      t = 1 - at3(r, 0, 0) - at3(r, 1, 1) + at3(r, 2, 2);
      q = {at3(r, 0, 2) + at3(r, 2, 0), at3(r, 2, 1) + at3(r, 1, 2), t, at3(r, 1, 0) - at3(r, 0, 1)};
    } else {
      t = 1 + at3(r, 0, 0) + at3(r, 1, 1) + at3(r, 2, 2);
      q = {at3(r, 2, 1) - at3(r, 1, 2), at3(r, 0, 2) - at3(r, 2, 0), at3(r, 1, 0) - at3(r, 0, 1), t};
    }
  }
  // Scales t to the chosen component and the other sums to theirs. A half turn about z has
  // diagonal (−1, −1, 1), so t is 4, the unscaled q is (0, 0, 4, 0), the factor is 0.25 and the
  // result is (0, 0, 1, 0).
  float factor = static_cast<float>(0.5 / sqrt(static_cast<double>(t)));
  return {q.x * factor, q.y * factor, q.z * factor, q.w * factor};
}

ZemPoint4d ZemTransform_quaternionFromBasis(const ZemPoint3d basis[3]) {
  // The trace formula alone divides by w, which goes to 0 near a half turn;
  // the matrix path picks the largest component to divide by instead.
  float rotation[9];
  // Each basis vector is a row, while the conversion reads column-major storage, so its x, y and z
  // go to three different columns.
  for (int r = 0; r < 3; ++r) {
    rotation[r] = basis[r].x;
    rotation[3 + r] = basis[r].y;
    rotation[6 + r] = basis[r].z;
  }
  return ZemTransform_quaternionFromMatrix(rotation);
}

ZemPoint3d ZemTransform_eulerFromQuaternion(ZemPoint4d q) {
  double x = q.x, y = q.y, z = q.z, w = q.w;
  // Rounding can push the sine just past ±1, where asin would return NaN.
  double sinY = std::clamp(2 * (w * y - z * x), -1.0, 1.0);
  return {static_cast<float>(atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y))), static_cast<float>(asin(sinY)),
          static_cast<float>(atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z)))};
}

ZemPoint4d ZemTransform_quaternionFromEuler(ZemPoint3d euler) {
  // A quaternion holds half angles: (0, 0, π/2) gives about (0, 0, 0.7071, 0.7071).
  double cx = cos(euler.x / 2.0), sx = sin(euler.x / 2.0);
  double cy = cos(euler.y / 2.0), sy = sin(euler.y / 2.0);
  double cz = cos(euler.z / 2.0), sz = sin(euler.z / 2.0);
  ZemPoint4d q{static_cast<float>(cz * sx * cy - sz * cx * sy), static_cast<float>(cz * cx * sy + sz * sx * cy),
               static_cast<float>(sz * cx * cy - cz * sx * sy), static_cast<float>(cz * cx * cy + sz * sx * sy)};
  // Removes the small length error left by rounding the components to float.
  return normalize(q);
}
