/*
 * Converts points of two, three and four floats to and from JSON, compares them, draws random
 * ones, and intersects and unites rectangles. Each JSON reader starts from a zeroed float array,
 * which readCoordinates fills from a string through scanFloats or from an object through a
 * per-member reader. Writing runs the other way through writeCoordinates. The 2D and 4D points
 * pass the ZemReal functions as reader and writer while the 3D point passes its own pair, which is
 * why they differ on string members and non-finite numbers.
 */
#include "type/point.h"

#include <ctype.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "type/contract.h"
#include "type/real.h"

ZEM_MODULE_DETAILS(ZemPoint2d, R"({"title":"2D Point",)"
                               R"("description":"A floating-point 2-dimensional Cartesian spatial location.",)"
                               R"("keywords":["coordinate","point","position","vector"],"version":"1.0.0",)"
                               R"("dependencies":["json-c","ZemReal"]})")
ZEM_MODULE_DETAILS(ZemPoint3d, R"({"title":"3D Point",)"
                               R"("description":"A floating-point 3-dimensional Cartesian spatial location.",)"
                               R"("keywords":["coordinate","point","position","vector"],"version":"1.0.0",)"
                               R"("dependencies":["json-c","ZemReal"]})")
ZEM_MODULE_DETAILS(ZemPoint4d, R"({"title":"4D Point",)"
                               R"("description":"A floating-point 4-dimensional Cartesian spatial location.",)"
                               R"("keywords":["coordinate","point","position","vector","quaternion"],)"
                               R"("version":"1.0.0","dependencies":["json-c","ZemReal"]})")

namespace zem::type {

// For "0.5, -2" and a count of 2, the first pass stores 0.5 and stops at the comma, the second
// skips the comma and the space, stores -2, and the result is 2. Null text gives 0 and leaves the
// values untouched.
int scanFloats(const char *text, float *values, int count) {
  // Created on the first call and kept for the life of the process. With it strtof_l takes a point
  // as the decimal sign, even when the process locale uses a comma, which here separates numbers.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (!text) return 0;
  const char *p = text;
  int read = 0;
  for (; read < count; ++read) {
    if (read > 0) {
      // The comma must follow the number directly: "1 ,2" stops after the 1, since white space is
      // skipped only in front of a number.
      if (*p != ',') break;
      ++p;
    }
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    // A number is at most 20 characters; the next one starts right after them.
    char number[21];
    // The bound keeps the copy inside the buffer with room for the terminator, and strnlen stops
    // at the end of a shorter text. Of 25 digits in a row the first 20 are stored as one number;
    // the scan then finds a digit where a comma should be and ends.
    size_t length = strnlen(p, 20);
    memcpy(number, p, length);
    number[length] = 0;
    char *end = nullptr;
    float value = strtof_l(number, &end, cLocale);
    // No number starts here, as after the comma in "1,", so this slot keeps what the caller put in
    // it and is not counted.
    if (end == number) break;
    values[read] = value;
    // Advances by the characters strtof_l used, not by the length copied: for "0.5, -2" the copy
    // holds all seven characters but only three belong to the number.
    p += end - number;
  }
  return read;
}

}  // namespace zem::type

namespace {

using zem::type::addMember;
using zem::type::readMember;

// Sets *coordinate from the member when the object has it.
void readReal(json_object *object, const char *key, float *coordinate) {
  json_object *member;
  // An absent member leaves the coordinate at the caller's starting value. ZemReal is a double, so
  // the number is rounded to the nearest float here.
  if (readMember(object, key, &member)) *coordinate = static_cast<float>(ZemReal_makeFromJson(member));
}

// The 3D point reads members with json-c's rules (a string member is
// converted whole), in the "C" locale, and writes non-finite numbers as json-c
// does.
void readDouble(json_object *object, const char *key, float *coordinate) {
  json_object *member;
  if (readMember(object, key, &member)) *coordinate = static_cast<float>(zem::type::jsonDouble(member));
}

json_object *newDouble(double value) {
  // Only finite values go through newJsonReal; the others become plain json-c doubles, not the
  // strings that ZemReal_getJson writes.
  return isfinite(value) ? zem::type::newJsonReal(value) : json_object_new_double(value);
}

// Reads `count` coordinates, all starting at 0, from either JSON form.
template <typename Reader>
void readCoordinates(json_object *js, float *coordinates, const char *const *keys, int count, Reader reader) {
  // A short string such as "1" sets the first coordinate and leaves the rest at 0. A null or any
  // type other than string and object changes nothing, so the caller gets the zero point.
  if (json_object_is_type(js, json_type_string)) {
    zem::type::scanFloats(json_object_get_string(js), coordinates, count);
  } else if (json_object_is_type(js, json_type_object)) {
    for (int i = 0; i < count; ++i) reader(js, keys[i], &coordinates[i]);
  }
}

// The order must match the coordinate arrays, because key i goes with slot i. The smaller points
// use the first two or three names.
constexpr const char *kKeys[] = {"x", "y", "z", "w"};

// The caller owns the new object. The writer decides how each coordinate is written, including the
// non-finite ones.
json_object *writeCoordinates(const float *coordinates, int count, json_object *(*writer)(double)) {
  json_object *object = json_object_new_object();
  for (int i = 0; i < count; ++i) addMember(object, kKeys[i], writer(coordinates[i]));
  return object;
}

// Half the extent away from the center, below it for sign -1 and above it for 1: center 10 with
// extent 4 gives 8 and 12. The arithmetic is done in double.
double edge(double center, double extent, double sign) { return center + sign * extent / 2; }

}  // namespace

extern "C" {

ZemPoint2d ZemPoint2d_makeFromJson(json_object *js) {
  float c[2] = {0, 0};
  readCoordinates(js, c, kKeys, 2, readReal);
  return ZemPoint2d_make(c[0], c[1]);
}

json_object *ZemPoint2d_getJson(ZemPoint2d value) {
  const float c[2] = {value.x, value.y};
  return writeCoordinates(c, 2, ZemReal_getJson);
}

char *ZemPoint2d_getSummary(ZemPoint2d value) { return zem::type::formatSummary("%g, %g", value.x, value.y); }

ZemPoint2d ZemPoint2d_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemPoint2d_makeFromJson);
}

char *ZemPoint2d_getString(ZemPoint2d value) { return zem::type::getString(value, ZemPoint2d_getJson); }

// A point is only floats and owns nothing, so there is nothing to count or free; the same holds
// for the 3D and 4D pairs.
void ZemPoint2d_retain(ZemPoint2d) {}
void ZemPoint2d_release(ZemPoint2d) {}

// Equal infinities subtract to NaN, and a NaN fails the comparison, so they count as different.
// Floats near 100 lie about 0.0000076 apart, so there only identical or neighbouring values are
// equal.
bool ZemPoint2d_areEqual(ZemPoint2d a, ZemPoint2d b) {
  float dx = a.x - b.x;
  float dy = a.y - b.y;
  return fabs(static_cast<double>(dx)) < 0.00001 && fabs(static_cast<double>(dy)) < 0.00001;
}

// Only object members go through readDouble. The string form is scanned by scanFloats just as for
// the other points.
ZemPoint3d ZemPoint3d_makeFromJson(json_object *js) {
  float c[3] = {0, 0, 0};
  readCoordinates(js, c, kKeys, 3, readDouble);
  return ZemPoint3d_make(c[0], c[1], c[2]);
}

json_object *ZemPoint3d_getJson(ZemPoint3d value) {
  const float c[3] = {value.x, value.y, value.z};
  return writeCoordinates(c, 3, newDouble);
}

char *ZemPoint3d_getSummary(ZemPoint3d value) {
  return zem::type::formatSummary("%g, %g, %g", value.x, value.y, value.z);
}

ZemPoint3d ZemPoint3d_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemPoint3d_makeFromJson);
}

char *ZemPoint3d_getString(ZemPoint3d value) { return zem::type::getString(value, ZemPoint3d_getJson); }

void ZemPoint3d_retain(ZemPoint3d) {}
void ZemPoint3d_release(ZemPoint3d) {}

// The floats widen to double before they are subtracted, so unlike the 2D test the difference is
// not rounded to single precision, and equal infinities match.
bool ZemPoint3d_areEqual(ZemPoint3d a, ZemPoint3d b) {
  return ZemReal_areEqual(a.x, b.x) && ZemReal_areEqual(a.y, b.y) && ZemReal_areEqual(a.z, b.z);
}

ZemPoint4d ZemPoint4d_makeFromJson(json_object *js) {
  float c[4] = {0, 0, 0, 0};
  readCoordinates(js, c, kKeys, 4, readReal);
  return ZemPoint4d_make(c[0], c[1], c[2], c[3]);
}

json_object *ZemPoint4d_getJson(ZemPoint4d value) {
  const float c[4] = {value.x, value.y, value.z, value.w};
  return writeCoordinates(c, 4, ZemReal_getJson);
}

char *ZemPoint4d_getSummary(ZemPoint4d value) {
  return zem::type::formatSummary("%g, %g, %g, %g", value.x, value.y, value.z, value.w);
}

ZemPoint4d ZemPoint4d_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemPoint4d_makeFromJson);
}

char *ZemPoint4d_getString(ZemPoint4d value) { return zem::type::getString(value, ZemPoint4d_getJson); }

void ZemPoint4d_retain(ZemPoint4d) {}
void ZemPoint4d_release(ZemPoint4d) {}

bool ZemPoint4d_areEqual(ZemPoint4d a, ZemPoint4d b) {
  return ZemReal_areEqual(a.x, b.x) && ZemReal_areEqual(a.y, b.y) && ZemReal_areEqual(a.z, b.z) &&
         ZemReal_areEqual(a.w, b.w);
}

// Each coordinate has its own range, and a minimum above its maximum still works, because
// ZemReal_random interpolates from the first limit to the second.
ZemPoint2d ZemPoint2d_random(ZemPoint2d minimum, ZemPoint2d maximum) {
  float x = static_cast<float>(ZemReal_random(minimum.x, maximum.x));
  float y = static_cast<float>(ZemReal_random(minimum.y, maximum.y));
  return ZemPoint2d_make(x, y);
}

ZemPoint3d ZemPoint3d_random(ZemPoint3d minimum, ZemPoint3d maximum) {
  float x = static_cast<float>(ZemReal_random(minimum.x, maximum.x));
  float y = static_cast<float>(ZemReal_random(minimum.y, maximum.y));
  float z = static_cast<float>(ZemReal_random(minimum.z, maximum.z));
  return ZemPoint3d_make(x, y, z);
}

ZemPoint4d ZemPoint4d_random(ZemPoint4d minimum, ZemPoint4d maximum) {
  float x = static_cast<float>(ZemReal_random(minimum.x, maximum.x));
  float y = static_cast<float>(ZemReal_random(minimum.y, maximum.y));
  float z = static_cast<float>(ZemReal_random(minimum.z, maximum.z));
  float w = static_cast<float>(ZemReal_random(minimum.w, maximum.w));
  return ZemPoint4d_make(x, y, z, w);
}

// The draws are separate statements to fix their order. C++ does not specify the order in which
// arguments are evaluated, so draws nested in the ZemPoint2d_make call could swap x and y for the
// same starting state.
ZemPoint2d ZemPoint2d_randomWithState(unsigned short state[3], ZemPoint2d minimum, ZemPoint2d maximum) {
  float x = static_cast<float>(ZemReal_randomWithState(state, minimum.x, maximum.x));
  float y = static_cast<float>(ZemReal_randomWithState(state, minimum.y, maximum.y));
  return ZemPoint2d_make(x, y);
}

ZemPoint3d ZemPoint3d_randomWithState(unsigned short state[3], ZemPoint3d minimum, ZemPoint3d maximum) {
  float x = static_cast<float>(ZemReal_randomWithState(state, minimum.x, maximum.x));
  float y = static_cast<float>(ZemReal_randomWithState(state, minimum.y, maximum.y));
  float z = static_cast<float>(ZemReal_randomWithState(state, minimum.z, maximum.z));
  return ZemPoint3d_make(x, y, z);
}

// The four draws share one state, so reordering them changes which number each coordinate gets and
// breaks repeatable results.
ZemPoint4d ZemPoint4d_randomWithState(unsigned short state[3], ZemPoint4d minimum, ZemPoint4d maximum) {
  float x = static_cast<float>(ZemReal_randomWithState(state, minimum.x, maximum.x));
  float y = static_cast<float>(ZemReal_randomWithState(state, minimum.y, maximum.y));
  float z = static_cast<float>(ZemReal_randomWithState(state, minimum.z, maximum.z));
  float w = static_cast<float>(ZemReal_randomWithState(state, minimum.w, maximum.w));
  return ZemPoint4d_make(x, y, z, w);
}

// A 4 by 4 rectangle centered on (0, 0) and a 2 by 2 one centered on (2, 0) span x from -2 to 2
// and from 1 to 3. They share x from 1 to 2 and y from -1 to 1, which gives center (1.5, 0) and
// size 1 by 2.
ZemRectangle ZemPoint2d_rectangleIntersection(ZemRectangle a, ZemRectangle b) {
  // Edges narrowed to float, so the overlap test sees what the caller's
  // float rectangles hold.
  float aLeft = static_cast<float>(edge(a.center.x, a.size.x, -1));
  float aRight = static_cast<float>(edge(a.center.x, a.size.x, 1));
  float aBottom = static_cast<float>(edge(a.center.y, a.size.y, -1));
  float aTop = static_cast<float>(edge(a.center.y, a.size.y, 1));
  float bLeft = static_cast<float>(edge(b.center.x, b.size.x, -1));
  float bRight = static_cast<float>(edge(b.center.x, b.size.x, 1));
  float bBottom = static_cast<float>(edge(b.center.y, b.size.y, -1));
  float bTop = static_cast<float>(edge(b.center.y, b.size.y, 1));
  const float tolerance = 0.00001f;
  // Each test asks whether one rectangle starts too close to, or past, the other's end on an axis.
  // It must come before the subtraction below: without it, rectangles that lie apart would give a
  // negative width or height.
  if (bLeft + tolerance > aRight || aLeft + tolerance > bRight || bBottom + tolerance > aTop ||
      aBottom + tolerance > bTop) {
    return ZemRectangle_make(0, 0, 0, 0);
  }
  float left = std::max(aLeft, bLeft);
  float right = std::min(aRight, bRight);
  float bottom = std::max(aBottom, bBottom);
  float top = std::min(aTop, bTop);
  return ZemRectangle_make((left + right) / 2, (bottom + top) / 2, right - left, top - bottom);
}

// Space between the rectangles is included. A 2 by 2 rectangle at (0, 0) and a zero-size one at
// (5, 0) span x from -1 to 5 and y from -1 to 1, giving center (2, 0) and size 6 by 2.
ZemRectangle ZemPoint2d_rectangleUnion(ZemRectangle a, ZemRectangle b) {
  // Unlike the intersection, the edges stay in double, and only the final center and size are
  // narrowed to float.
  double left = std::min(edge(a.center.x, a.size.x, -1), edge(b.center.x, b.size.x, -1));
  double right = std::max(edge(a.center.x, a.size.x, 1), edge(b.center.x, b.size.x, 1));
  double bottom = std::min(edge(a.center.y, a.size.y, -1), edge(b.center.y, b.size.y, -1));
  double top = std::max(edge(a.center.y, a.size.y, 1), edge(b.center.y, b.size.y, 1));
  return ZemRectangle_make(static_cast<float>((left + right) / 2), static_cast<float>((bottom + top) / 2),
                           static_cast<float>(right - left), static_cast<float>(top - bottom));
}

}  // extern "C"
