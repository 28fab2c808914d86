#pragma once
// ZemInteger: a signed 64-bit integer, a plain value (retain and release do
// nothing). Every integer member of every JSON form is read with
// ZemInteger_makeFromJson.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/list/list.h"

typedef int64_t ZemInteger;

ZEM_LIST_DECLARE(ZemInteger)
ZEM_LIST_DECLARE_ORDER(ZemInteger)

#ifdef __cplusplus
extern "C" {
#endif

// A JSON integer gives its value; any other JSON value is read as text (a
// string's characters, or the written form of a real) with strtold and
// truncated toward zero, so 3.7 and "3.7" give 3, "1e3" 1000 and "abc", true,
// null and no JSON 0. Numbers beyond the 64-bit range saturate.
ZemInteger ZemInteger_makeFromJson(json_object *js);
json_object *ZemInteger_getJson(ZemInteger value);
// The decimal digits, with "-" for negative values.
char *ZemInteger_getSummary(ZemInteger value);
ZemInteger ZemInteger_makeFromString(const char *text);
char *ZemInteger_getString(ZemInteger value);
void ZemInteger_retain(ZemInteger value);
void ZemInteger_release(ZemInteger value);

// The least (greatest) of `count` values, and through `index` the 1-based
// position of its first occurrence; 0 and index 0 for no values.
ZemInteger ZemInteger_min(const ZemInteger *values, uint64_t count, uint64_t *index);
ZemInteger ZemInteger_max(const ZemInteger *values, uint64_t count, uint64_t *index);
// The value wrapped into the inclusive range between the limits (in either
// order): with limits 0 and 9, 10 gives 0 and -1 gives 9.
ZemInteger ZemInteger_wrap(ZemInteger value, ZemInteger limitA, ZemInteger limitB);
// A uniformly drawn integer between the limits, both included, from the
// system generator (spans above 2^32 - 1 are cut to 32 bits).
ZemInteger ZemInteger_random(ZemInteger limitA, ZemInteger limitB);
// A caller-held jrand48 state: three 16-bit words, bits 0-15, 16-31 and 32-47
// of the seed. The caller serialises calls that share one state.
void ZemInteger_setRandomState(unsigned short state[3], uint64_t seed);
ZemInteger ZemInteger_randomWithState(unsigned short state[3], ZemInteger limitA, ZemInteger limitB);
// The value of a hexadecimal digit (0-9, a-f, A-F); 0 for any other character.
ZemInteger ZemInteger_makeFromHexByte(char character);

static inline bool ZemInteger_areEqual(ZemInteger a, ZemInteger b) { return a == b; }
static inline bool ZemInteger_isLessThan(ZemInteger a, ZemInteger b) { return a < b; }
// Both wrap around past the 64-bit range (two's complement), as the stock
// math nodes expect, instead of overflowing.
static inline ZemInteger ZemInteger_add(ZemInteger a, ZemInteger b) {
  return (ZemInteger)((uint64_t)a + (uint64_t)b);
}
static inline ZemInteger ZemInteger_subtract(ZemInteger a, ZemInteger b) {
  return (ZemInteger)((uint64_t)a - (uint64_t)b);
}
// The value limited to the range between the limits, given in either order.
static inline ZemInteger ZemInteger_clamp(ZemInteger value, ZemInteger limitA, ZemInteger limitB) {
  ZemInteger lo = limitA < limitB ? limitA : limitB;
  ZemInteger hi = limitA < limitB ? limitB : limitA;
  return value < lo ? lo : (value > hi ? hi : value);
}

#ifdef __cplusplus
}
#endif
