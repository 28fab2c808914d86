#pragma once
// ZemReal: an IEEE 754 double, a plain value. NaN and the infinities are
// ordinary values whose JSON forms are the strings "nan", "inf" and "-inf".
// Every real member of every JSON form is read with ZemReal_makeFromJson and
// written with ZemReal_getJson.

#include <json-c/json.h>
#include <math.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/list/list.h"

typedef double ZemReal;

ZEM_LIST_DECLARE(ZemReal)
ZEM_LIST_DECLARE_ORDER(ZemReal)

#ifdef __cplusplus
extern "C" {
#endif

// A JSON real or integer gives its value; any other JSON value is read as text
// with atof ("nan", "inf", "-inf", "2.5" and "1e3" read as numbers, other
// text as 0). Null gives 0.
ZemReal ZemReal_makeFromJson(json_object *js);
// A JSON real written like "%.17g" (0.5, 1, 1e+20); the strings "nan", "inf"
// and "-inf" for the non-finite values.
json_object *ZemReal_getJson(ZemReal value);
// The value as "%g" writes it (0.5, 1e+20, nan).
char *ZemReal_getSummary(ZemReal value);
ZemReal ZemReal_makeFromString(const char *text);
char *ZemReal_getString(ZemReal value);
void ZemReal_retain(ZemReal value);
void ZemReal_release(ZemReal value);

// The least (greatest) of `count` values and the 1-based position of its first
// occurrence. NaN is never chosen; when nothing is below the largest finite
// double (above its negative) that start value is given, with the position of
// an element equal to it or else 0. No values give 0 and index 0.
ZemReal ZemReal_min(const ZemReal *values, uint64_t count, uint64_t *index);
ZemReal ZemReal_max(const ZemReal *values, uint64_t count, uint64_t *index);
// The arithmetic mean; 0 for a null or empty list.
ZemReal ZemReal_average(ZemList_ZemReal values);
// The value wrapped into the range from `minimum` to `maximum` (taken as
// given): 1.25 between 0 and 1 gives 0.25; `maximum` itself stays. Equal
// limits give that limit.
ZemReal ZemReal_wrap(ZemReal value, ZemReal minimum, ZemReal maximum);
// A pseudo-random real between the limits, both included, in 2^31 steps.
ZemReal ZemReal_random(ZemReal limitA, ZemReal limitB);
ZemReal ZemReal_randomWithState(unsigned short state[3], ZemReal limitA, ZemReal limitB);

// Equal within 0.00001; never when either is NaN; exactly when either is
// infinite.
static inline bool ZemReal_areEqual(ZemReal a, ZemReal b) {
  if (isnan(a) || isnan(b)) return false;
  if (isinf(a) || isinf(b)) return a == b;
  return fabs(a - b) <= 0.00001;
}
static inline bool ZemReal_isLessThan(ZemReal a, ZemReal b) { return a < b; }
static inline ZemReal ZemReal_add(ZemReal a, ZemReal b) { return a + b; }
static inline ZemReal ZemReal_subtract(ZemReal a, ZemReal b) { return a - b; }
static inline ZemReal ZemReal_scale(ZemReal a, ZemReal b) { return a * b; }
static inline ZemReal ZemReal_divide(ZemReal a, ZemReal b) { return a / b; }
// The value limited to the range between the limits, given in either order;
// a NaN value gives the lower limit.
static inline ZemReal ZemReal_clamp(ZemReal value, ZemReal limitA, ZemReal limitB) {
  ZemReal lo = limitA < limitB ? limitA : limitB;
  ZemReal hi = limitA < limitB ? limitB : limitA;
  ZemReal atLeastLo = value > lo ? value : lo;
  return atLeastLo < hi ? atLeastLo : hi;
}
static inline ZemReal ZemReal_clampn(ZemReal value, ZemReal limitA, ZemReal limitB) {
  return ZemReal_clamp(value, limitA, limitB);
}
// The value, or ±0.000001 (with the value's sign) when it is nearer to 0.
static inline ZemReal ZemReal_makeNonzero(ZemReal value) {
  return fabs(value) < 0.000001 ? copysign(0.000001, value) : value;
}

#ifdef __cplusplus
}
#endif
