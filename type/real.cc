/*
 * Reads and writes double-precision numbers as JSON, finds the least, greatest and mean of a
 * sequence, wraps a value into a range and draws pseudo-random values. NaN and the infinities
 * leave as strings, which come back through the string branch of the JSON reader. Both random
 * functions scale an integer draw to a fraction and interpolate between the limits.
 */
#include "type/real.h"

#include <float.h>
#include <stdlib.h>

#include <functional>

#include "type/contract.h"
#include "type/integer.h"

ZEM_MODULE_DETAILS(ZemReal, R"({"title":"Real","description":"A floating-point number.",)"
                            R"("keywords":["number","decimal","float","double"],"version":"1.0.0",)"
                            R"("dependencies":["json-c","ZemInteger"]})")

namespace {

// Both the top of the integer draw and the divisor, so that the fraction runs from 0 to 1 with
// both ends included.
constexpr ZemInteger kRandomSteps = 2147483647;

}  // namespace

extern "C" {

ZemReal ZemReal_makeFromJson(json_object *js) {
  switch (json_object_get_type(js)) {
    case json_type_double:
      return json_object_get_double(js);
    case json_type_int:
      // Integers beyond 2^53 in size may be rounded, since a double cannot hold them all.
      return static_cast<ZemReal>(json_object_get_int64(js));
    case json_type_string:
      return zem::type::parseDouble(json_object_get_string(js));
    default:
      // null, booleans, objects and arrays: their written forms hold no number.
      return 0;
  }
}

json_object *ZemReal_getJson(ZemReal value) {
  if (isnan(value)) return json_object_new_string("nan");
  if (isinf(value)) return json_object_new_string(value > 0 ? "inf" : "-inf");
  return zem::type::newJsonReal(value);
}

char *ZemReal_getSummary(ZemReal value) { return zem::type::realSummary(value); }

ZemReal ZemReal_makeFromString(const char *text) { return zem::type::makeFromString(text, ZemReal_makeFromJson); }

char *ZemReal_getString(ZemReal value) { return zem::type::getString(value, ZemReal_getJson); }

void ZemReal_retain(ZemReal) {}
void ZemReal_release(ZemReal) {}

ZemReal ZemReal_min(const ZemReal *values, uint64_t count, uint64_t *index) {
  return zem::type::extremeOf(values, count, index, DBL_MAX, std::less<ZemReal>());
}

ZemReal ZemReal_max(const ZemReal *values, uint64_t count, uint64_t *index) {
  return zem::type::extremeOf(values, count, index, -DBL_MAX, std::greater<ZemReal>());
}

ZemReal ZemReal_average(ZemList_ZemReal values) {
  uint64_t count = ZemListGetCount_ZemReal(values);
  // Without this an empty list would divide 0 by 0 and give NaN.
  if (count == 0) return 0;
  const ZemReal *elements = ZemListGetData_ZemReal(values);
  ZemReal sum = 0;
  for (uint64_t i = 0; i < count; ++i) sum += elements[i];
  return sum / static_cast<ZemReal>(count);
}

ZemReal ZemReal_wrap(ZemReal value, ZemReal minimum, ZemReal maximum) {
  // A range of no width has one place to wrap to (fmod by 0 would give NaN).
  if (minimum == maximum) return minimum;
  // A whole number of widths above lands on the minimum: 2 in the range 0 to 1 gives 0 + fmod(1,
  // 1) = 0.
  if (value > maximum) return minimum + fmod(value - maximum, maximum - minimum);
  // Counts down from the maximum: in the range 0 to 1, -0.25 gives 1 - 0.25 = 0.75, and -1 gives
  // 1, not 0.
  if (value < minimum) return maximum - fmod(minimum - value, maximum - minimum);
  return value;
}

ZemReal ZemReal_random(ZemReal limitA, ZemReal limitB) {
  ZemReal step = static_cast<ZemReal>(ZemInteger_random(0, kRandomSteps)) / kRandomSteps;
  // A fraction of 0 gives limitA and 1 gives limitB, so the limits may come in either order.
  return limitA + step * (limitB - limitA);
}

ZemReal ZemReal_randomWithState(unsigned short state[3], ZemReal limitA, ZemReal limitB) {
  ZemReal step = static_cast<ZemReal>(ZemInteger_randomWithState(state, 0, kRandomSteps)) / kRandomSteps;
  return limitA + step * (limitB - limitA);
}

}  // extern "C"
