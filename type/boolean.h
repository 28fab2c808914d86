#pragma once
// ZemBoolean: an unsigned 64-bit word, 0 false and anything else true; every
// operation that makes one gives 0 or 1. A plain value.

#include <json-c/json.h>
#include <stdint.h>

#include "type/list/list.h"

typedef uint64_t ZemBoolean;

ZEM_LIST_DECLARE(ZemBoolean)

#ifdef __cplusplus
extern "C" {
#endif

// A JSON string beginning with n or f in either case ("no", "False") is
// false; otherwise json-c's truth: a boolean its value, a number when
// non-zero, any other string when not empty ("0" is true), everything else
// false.
ZemBoolean ZemBoolean_makeFromJson(json_object *js);
json_object *ZemBoolean_getJson(ZemBoolean value);
// "true" or "false".
char *ZemBoolean_getSummary(ZemBoolean value);
ZemBoolean ZemBoolean_makeFromString(const char *text);
char *ZemBoolean_getString(ZemBoolean value);
void ZemBoolean_retain(ZemBoolean value);
void ZemBoolean_release(ZemBoolean value);
// A new list of false and true that nobody holds yet.
ZemList_ZemBoolean ZemBoolean_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
