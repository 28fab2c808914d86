/*
 * Checks the 3D and 2D transform functions against values worked out by hand or against a second
 * route to the same result, such as Euler angles against quaternions. Most cases build a
 * transform, turn it into a matrix, quaternion, JSON or text, and compare that within a small
 * tolerance. The helpers at the top do the comparing, and they copy and free the JSON that the
 * functions hand back. Matrices are flat column-major arrays, so the translation of a 4x4 one sits
 * in elements 12 to 14. The cases share no mutable state and can run in any order.
 */
#include "type/transform.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <string>

#include "tests/type/type_contract_harness.h"
#include "type/transform2d.h"

namespace {

using zem::test::takeText;

// Consumes the caller's reference to `js`. The serialised characters belong to the object, so they
// must be copied into `text` before the put may free them.
std::string json(json_object *js) {
  std::string text = json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN);
  json_object_put(js);
  return text;
}

// The tolerance is absolute and applies to each coordinate alone. Callers pass a wider one where a
// value has been through several float conversions.
void expectPoint(ZemPoint3d p, float x, float y, float z, float tolerance = 1e-6f) {
  EXPECT_NEAR(p.x, x, tolerance);
  EXPECT_NEAR(p.y, y, tolerance);
  EXPECT_NEAR(p.z, z, tolerance);
}

// Compares element by element, naming the index that differs. A tolerance of 0 demands equal
// values.
void expectMatrix(const float *a, const float *b, float tolerance = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "element " << i;
}

// Symmetric, so it reads the same in row or column order and can't reveal a transposed matrix.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(Transform, EulerAnglesTurnAboutXThenYThenZ) {
  float m[16];
  // A positive quarter turn about z takes +x to +y, which fixes the handedness. The next check
  // does the same for x, taking +y to +z.
  ZemTransform_getMatrix(ZemTransform_makeEuler({0, 0, 0}, {0, 0, float(M_PI / 2)}, {1, 1, 1}), m);
  expectPoint(ZemTransform_transformPoint(m, {1, 0, 0}), 0, 1, 0);
  ZemTransform_getMatrix(ZemTransform_makeEuler({0, 0, 0}, {float(M_PI / 2), 0, 0}, {1, 1, 1}), m);
  expectPoint(ZemTransform_transformPoint(m, {0, 1, 0}), 0, 0, 1);
  // x first, then z: (0, 1, 0) → (0, 0, 1) → stays.
  ZemTransform_getMatrix(ZemTransform_makeEuler({1, 2, 3}, {float(M_PI / 2), 0, float(M_PI / 2)}, {2, 2, 2}), m);
  // Scale applies first and translation last: (0, 1, 0) doubles to (0, 2, 0), the x turn gives (0,
  // 0, 2), the z turn leaves it, and adding (1, 2, 3) gives (1, 2, 5).
  expectPoint(ZemTransform_transformPoint(m, {0, 1, 0}), 1, 2, 5);
}

TEST(Transform, QuaternionsAreNormalisedAndAgreeWithEulerAngles) {
  ZemPoint3d angles{0.3f, -0.7f, 1.1f};
  ZemTransform euler = ZemTransform_makeEuler({0, 0, 0}, angles, {1, 1, 1});
  ZemPoint4d q = ZemTransform_getQuaternion(euler);
  // Doubling all four components gives a quaternion of length 2 for the same rotation, so w comes
  // back as q.w only if the maker normalises it.
  ZemTransform quaternion = ZemTransform_makeQuaternion({0, 0, 0}, {2 * q.x, 2 * q.y, 2 * q.z, 2 * q.w}, {1, 1, 1});
  EXPECT_NEAR(quaternion.quaternionRotation.w, q.w, 1e-6);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(quaternion.rotation[i], euler.rotation[i], 1e-5);
  // The angles can be recovered as given because the y angle, -0.7, is well away from a quarter
  // turn, where different x and z angles describe the same rotation.
  ZemPoint3d back = ZemTransform_getEuler(quaternion);
  expectPoint(back, angles.x, angles.y, angles.z, 1e-5f);
  ZemPoint4d fromMatrix = ZemTransform_quaternionFromMatrix(euler.rotation);
  // q and -q are the same rotation, so only the size of w is compared.
  EXPECT_NEAR(fabs(fromMatrix.w), fabs(q.w), 1e-5);

  const ZemPoint3d basis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ZemPoint4d unit = ZemTransform_quaternionFromBasis(basis);
  EXPECT_FLOAT_EQ(unit.w, 1);
  EXPECT_FLOAT_EQ(unit.x, 0);

  // A zero quaternion is degenerate: not-a-number, not a crash.
  ZemTransform zero = ZemTransform_makeQuaternion({0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1});
  EXPECT_TRUE(isnan(zero.rotation[0]));
}

// The basis rows of a rotation give its quaternion (up to sign), also at and
// near a half turn, where the trace formula divided by w → 0.
TEST(Transform, QuaternionFromBasisHandlesHalfTurns) {
  struct Case {
    ZemPoint3d axis;
    double angle;
  } cases[] = {
      {{0, 0, 1}, 0.5}, {{1, 0, 0}, M_PI}, {{0, 1, 0}, M_PI}, {{0, 0, 1}, M_PI}, {{1, 1, 0}, M_PI - 1e-4},
      {{1, 2, 3}, M_PI - 1e-6}, {{-1, 0.5, 2}, 2.5},
  };
  for (const Case &c : cases) {
    // The table's axes need not have unit length. Dividing the sine by the length makes `expected`
    // a unit quaternion: for (1, 1, 0) the length is √2, so x and y each become sin(angle / 2) /
    // √2.
    double length = sqrt(c.axis.x * c.axis.x + c.axis.y * c.axis.y + c.axis.z * c.axis.z);
    double s = sin(c.angle / 2) / length;
    ZemPoint4d expected{float(c.axis.x * s), float(c.axis.y * s), float(c.axis.z * s), float(cos(c.angle / 2))};
    float m[9];
    ZemTransform_rotationMatrixFromQuaternion(expected, m);
    // Row r of the matrix (column-major: element 3c + r).
    const ZemPoint3d basis[3] = {{m[0], m[3], m[6]}, {m[1], m[4], m[7]}, {m[2], m[5], m[8]}};
    ZemPoint4d q = ZemTransform_quaternionFromBasis(basis);
    // Checked before the dot product so that a division by a vanishing w shows up as such, with
    // the angle that caused it.
    for (float component : {q.x, q.y, q.z, q.w}) ASSERT_TRUE(std::isfinite(component)) << c.angle;
    // Two unit quaternions describe the same rotation when their dot product is 1 or -1, hence the
    // absolute value below.
    double dot = q.x * expected.x + q.y * expected.y + q.z * expected.z + q.w * expected.w;
    EXPECT_NEAR(fabs(dot), 1, 1e-4) << c.axis.x << " " << c.axis.y << " " << c.axis.z << " " << c.angle;
  }
}

TEST(Transform, TargetsFaceAlongNegativeZ) {
  ZemTransform t = ZemTransform_makeFromTarget({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
  EXPECT_EQ(t.type, ZemTransformType_Targeted);
  // Indices 0, 4 and 8 are the diagonal of the 3x3 matrix, so this expects the identity rotation.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(t.rotation[i], i % 4 == 0 ? 1 : 0, 1e-6) << i;
  // The identity test goes by the effect of the transform and not by its type: a targeted one
  // counts too.
  EXPECT_TRUE(ZemTransform_isIdentity(t));

  // Looking at (1, 0, 0) from the origin turns a quarter about y: not the identity.
  ZemTransform side = ZemTransform_makeFromTarget({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_FALSE(ZemTransform_isIdentity(side));
  expectPoint(ZemTransform_getDirection(side), 1, 0, 0);
  // The temporary string lives until the end of this statement, so its characters stay valid for
  // the whole call.
  ZemTransform read = ZemTransform_makeFromString(takeText(ZemTransform_getString(side)).c_str());
  EXPECT_EQ(read.type, ZemTransformType_Targeted);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(read.rotation[i], side.rotation[i], 1e-6);
  EXPECT_EQ(takeText(ZemTransform_getSummary(side)), "position (0, 0, 0)<br>target (1, 0, 0)<br>up (0, 1, 0)");
}

TEST(Transform, CompositesInvertsAndDecomposes) {
  ZemTransform a = ZemTransform_makeEuler({1, -2, 3}, {0.4f, 0.1f, -0.9f}, {2, 3, 4});
  // Even composing with the identity turns the Euler transform into a quaternion one. The matrix
  // and the scale must survive that change of form.
  ZemTransform composite = ZemTransform_composite(a, ZemTransform_makeIdentity());
  EXPECT_EQ(composite.type, ZemTransformType_Quaternion);
  float ma[16], mc[16];
  ZemTransform_getMatrix(a, ma);
  ZemTransform_getMatrix(composite, mc);
  expectMatrix(ma, mc);
  expectPoint(composite.scale, 2, 3, 4, 1e-5f);

  // Doing a and then b is b·a.
  ZemTransform b = ZemTransform_makeEuler({5, 0, 0}, {0, 0, 0}, {1, 1, 1});
  float mb[16], product[16];
  ZemTransform_getMatrix(b, mb);
  // The transform applied first is the first argument here, as it is in ZemTransform_composite.
  // Swapping them would turn and scale b's translation of 5 by a.
  ZemTransform_multiplyMatrices4x4(ma, mb, product);
  ZemTransform_getMatrix(ZemTransform_composite(a, b), mc);
  expectMatrix(product, mc);

  float inverse[16], identity[16];
  ZemTransform_invertMatrix4x4(ma, inverse);
  // The scale (2, 3, 4) is uneven and there is a translation, so a mere transpose would not pass
  // as the inverse.
  ZemTransform_multiplyMatrices4x4(ma, inverse, identity);
  expectMatrix(identity, kIdentity);
  float inPlace[16];
  memcpy(inPlace, ma, sizeof inPlace);
  // Input and output are the same array, so the function must not read elements it has already
  // overwritten. The result has to equal the separate-output one exactly.
  ZemTransform_invertMatrix4x4(inPlace, inPlace);
  expectMatrix(inPlace, inverse, 0);
}

TEST(Transform, RectanglesAndTwoDimensions) {
  float m[16];
  ZemTransform_getMatrix(ZemTransform_makeEuler({1, 0, 0}, {0, 0, float(M_PI / 2)}, {1, 1, 1}), m);
  // The quarter turn swaps the sides, 4 by 2 becoming 2 by 4, and the centre moves from the origin
  // to x = 1.
  ZemRectangle r = ZemTransform_transformRectangle(m, {{0, 0}, {4, 2}});
  EXPECT_NEAR(r.center.x, 1, 1e-6);
  EXPECT_NEAR(r.size.x, 2, 1e-6);
  EXPECT_NEAR(r.size.y, 4, 1e-6);

  ZemTransform2d flat = ZemTransform2d_make({1, 2}, M_PI / 2, {3, 4});
  ZemTransform t = ZemTransform_makeFrom2d(flat);
  // The flat scale has no third component; z gets 1 so that depth is left unchanged.
  expectPoint(t.scale, 3, 4, 1);
  ZemTransform2d back = ZemTransform_get2d(t);
  EXPECT_NEAR(back.rotation, M_PI / 2, 1e-6);
  EXPECT_FLOAT_EQ(back.translation.y, 2);
}

TEST(Transform, BillboardSnapsToPixels) {
  // One pixel is 2 / viewportWidth in both directions, so 3 pixels of 100 give 0.06. An odd image
  // in an even viewport shifts by half a pixel, 0.01, to cover whole pixels. With a width of 101
  // both are odd, so x stays 0, while the even height still shifts y by 1/101.
  struct Case {
    uint64_t viewportWidth, viewportHeight;
    float scale, x, y;
  } cases[] = {{100, 100, 0.06f, 0.01f, -0.01f}, {101, 100, 6.0f / 101, 0, -1.0f / 101}};
  for (const Case &c : cases) {
    float m[16];
    ZemTransform_getBillboardMatrix(3, 3, 1, false, 0, 0, c.viewportWidth, c.viewportHeight, 1, -0.5, m);
    EXPECT_NEAR(m[0], c.scale, 1e-7);
    EXPECT_NEAR(m[5], c.scale, 1e-7);
    EXPECT_NEAR(m[12], c.x, 1e-7);
    EXPECT_NEAR(m[13], c.y, 1e-7);
    EXPECT_EQ(m[15], 1);
  }
  float m[16];
  // Physical size: a 2x image on a 1x screen shows at half its pixel count.
  ZemTransform_getBillboardMatrix(200, 100, 2, true, 0, 0, 100, 100, 1, 0, m);
  // 200 pixels of a 100 pixel viewport would be 4, and the 2x image halves that to 2. The height
  // goes from 2 to 1 in the same way.
  EXPECT_FLOAT_EQ(m[0], 2);
  EXPECT_FLOAT_EQ(m[5], 1);
}

TEST(Transform, IdentityTestsAsATable) {
  // The rows bracket the tolerance: an offset of 0.000009 still counts as identity and 0.00002
  // does not, whether in translation, rotation or scale. A quaternion with w = -1 is the same
  // rotation as w = 1, so it passes.
  struct Case {
    ZemTransform transform;
    bool identity;
  } cases[] = {
      {ZemTransform_makeIdentity(), true},
      {ZemTransform_makeEuler({0.000009f, 0, 0}, {0, 0, 0}, {1, 1, 1}), true},
      {ZemTransform_makeEuler({0.00002f, 0, 0}, {0, 0, 0}, {1, 1, 1}), false},
      {ZemTransform_makeEuler({0, 0, 0}, {0, 0.00002f, 0}, {1, 1, 1}), false},
      {ZemTransform_makeEuler({0, 0, 0}, {0, 0, 0}, {1, 1, 1.00002f}), false},
      {ZemTransform_makeQuaternion({0, 0, 0}, {0, 0, 0, -1}, {1, 1, 1}), true},
      {ZemTransform_makeQuaternion({0, 0, 0}, {0, 0.1f, 0, 1}, {1, 1, 1}), false},
  };
  for (const Case &c : cases) EXPECT_EQ(ZemTransform_isIdentity(c.transform), c.identity);
}

TEST(Transform, JsonAsATable) {
  // Input that is not an object gives the identity, and a missing or non-array field gives its
  // default. A short array is filled with zeros, even for scale: [3] becomes [3,0,0]. A target
  // takes precedence, and the scale beside it is dropped.
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"\"identity\"", "\"identity\""},
      {"null", "\"identity\""},
      {"12", "\"identity\""},
      {"{\"eulerRotation\":[0,0,1]}", "{\"translation\":[0,0,0],\"eulerRotation\":[0,0,1],\"scale\":[1,1,1]}"},
      {"{\"translation\":[1e-8,2,0]}", "{\"translation\":[0,2,0],\"eulerRotation\":[0,0,0],\"scale\":[1,1,1]}"},
      {"{\"quaternionRotation\":[0,0,2,0],\"scale\":[2,2,2]}",
       "{\"translation\":[0,0,0],\"quaternionRotation\":[0,0,1,0],\"scale\":[2,2,2]}"},
      {"{\"translation\":5,\"scale\":[3]}", "{\"translation\":[0,0,0],\"eulerRotation\":[0,0,0],\"scale\":[3,0,0]}"},
      {"{\"target\":[0,0,5],\"scale\":[9,9,9]}",
       "{\"translation\":[0,0,0],\"target\":[0,0,5],\"upDirection\":[0,1,0]}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    ZemTransform t = ZemTransform_makeFromString(c.in);
    // The JSON object and the text form must agree to the character, including field order and
    // number formatting.
    EXPECT_EQ(json(ZemTransform_getJson(t)), c.out);
    EXPECT_EQ(takeText(ZemTransform_getString(t)), c.out);
  }
  EXPECT_EQ(ZemTransform_makeFromString("not json").type, ZemTransformType_Euler);
  EXPECT_TRUE(ZemTransform_isIdentity(ZemTransform_makeFromString("not json")));
}

TEST(Transform, Summaries) {
  EXPECT_EQ(takeText(ZemTransform_getSummary(ZemTransform_makeIdentity())), "identity transform (no change)");
  EXPECT_EQ(takeText(ZemTransform_getSummary(ZemTransform_makeEuler({1, 2, 3}, {0, 0, float(M_PI / 2)}, {1, 1, 2}))),
            "translation (1, 2, 3)<br>rotation (0°, 0°, 90°) euler<br>scale (1, 1, 2)");
  // Summaries show Euler angles in degrees, but a quaternion as its four components. This one is a
  // half turn about z, so it is not reported as the identity.
  EXPECT_EQ(takeText(ZemTransform_getSummary(ZemTransform_makeQuaternion({0, 0, 0}, {0, 0, 1, 0}, {1, 1, 1}))),
            "translation (0, 0, 0)<br>rotation (0, 0, 1, 0) quaternion<br>scale (1, 1, 1)");
}

TEST(Transform2d, JsonAndSummariesAsATable) {
  // A rotation of 0.000005 is within the identity tolerance and so is written as "identity". As in
  // 3D, [3] fills up to [3,0] and a translation that is a string falls back to zero.
  struct Case {
    const char *in;
    const char *out;
    const char *summary;
  } cases[] = {
      {"\"identity\"", "\"identity\"", "identity transform (no change)"},
      {"{\"rotation\":0.000005}", "\"identity\"", "identity transform (no change)"},
      {"{\"rotation\":1.5707963267948966}", "{\"translation\":[0,0],\"rotation\":1.5707963267948966,\"scale\":[1,1]}",
       "translation (0, 0)<br>rotation 90°<br>scale (1, 1)"},
      {"{\"translation\":[3]}", "{\"translation\":[3,0],\"rotation\":0,\"scale\":[1,1]}",
       "translation (3, 0)<br>rotation 0°<br>scale (1, 1)"},
      {"{\"scale\":[0.5,2],\"translation\":\"x\"}", "{\"translation\":[0,0],\"rotation\":0,\"scale\":[0.5,2]}",
       "translation (0, 0)<br>rotation 0°<br>scale (0.5, 2)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    ZemTransform2d t = ZemTransform2d_makeFromString(c.in);
    EXPECT_EQ(json(ZemTransform2d_getJson(t)), c.out);
    EXPECT_EQ(takeText(ZemTransform2d_getString(t)), c.out);
    EXPECT_EQ(takeText(ZemTransform2d_getSummary(t)), c.summary);
  }
  // Unreadable text must give a scale of 1, since a zeroed struct would collapse whatever it is
  // applied to.
  ZemTransform2d identity = ZemTransform2d_makeFromString("garbage");
  EXPECT_EQ(identity.scale.x, 1);
  EXPECT_EQ(identity.rotation, 0);
}

TEST(Transform, ListsHoldTransformsByValue) {
  ZemList_ZemTransform list = ZemListCreate_ZemTransform();
  // Takes the test's own reference before the list is used; the release below matches it.
  ZemList_ZemTransform_retain(list);
  ZemListAppendValue_ZemTransform(list, ZemTransform_makeEuler({7, 0, 0}, {0, 0, 0}, {1, 1, 1}));
  EXPECT_EQ(ZemListGetValue_ZemTransform(list, 1).translation.x, 7);
  // List positions count from 1. Reading from a null list gives the identity, and the 2D list does
  // likewise with its scale of 1.
  EXPECT_TRUE(ZemTransform_isIdentity(ZemListGetValue_ZemTransform(nullptr, 1)));
  ZemList_ZemTransform_release(list);
  EXPECT_EQ(ZemListGetValue_ZemTransform2d(nullptr, 1).scale.y, 1);
}

}  // namespace
