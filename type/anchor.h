#pragma once
// ZemAnchor: one of nine reference points of a box, top left to bottom
// right, packed into a plain integer: horizontal + 4 × vertical, the
// horizontal alignment in bits 0-1 and the vertical one in bits 2-3. The
// centred anchor is 5.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/enumerations.h"
#include "type/list/list.h"

typedef int64_t ZemAnchor;
ZEM_LIST_DECLARE(ZemAnchor)

static inline ZemAnchor ZemAnchor_make(ZemHorizontalAlignment horizontal, ZemVerticalAlignment vertical) {
  return (ZemAnchor)horizontal + 4 * (ZemAnchor)vertical;
}
static inline ZemAnchor ZemAnchor_makeCentered(void) {
  return ZemAnchor_make(ZemHorizontalAlignment_Center, ZemVerticalAlignment_Center);
}
static inline ZemHorizontalAlignment ZemAnchor_getHorizontal(ZemAnchor anchor) {
  return (ZemHorizontalAlignment)(anchor & 3);
}
static inline ZemVerticalAlignment ZemAnchor_getVertical(ZemAnchor anchor) {
  return (ZemVerticalAlignment)((anchor >> 2) & 3);
}
static inline bool ZemAnchor_areEqual(ZemAnchor a, ZemAnchor b) {
  return ZemAnchor_getHorizontal(a) == ZemAnchor_getHorizontal(b) &&
         ZemAnchor_getVertical(a) == ZemAnchor_getVertical(b);
}

#ifdef __cplusplus
extern "C" {
#endif

// {"horizontalAlignment":"left","verticalAlignment":"top"}. A missing member
// is centred; a member with an unknown keyword is left (or top); anything
// but an object is the centred anchor.
ZemAnchor ZemAnchor_makeFromJson(json_object *js);
json_object *ZemAnchor_getJson(ZemAnchor anchor);
// "Center", or the vertical then the horizontal name ("Top Left").
char *ZemAnchor_getSummary(ZemAnchor anchor);
ZemAnchor ZemAnchor_makeFromString(const char *text);
char *ZemAnchor_getString(ZemAnchor anchor);
// The nine anchors row by row from the top, left to right.
ZemList_ZemAnchor ZemAnchor_getAllowedValues(void);
void ZemAnchor_retain(ZemAnchor anchor);
void ZemAnchor_release(ZemAnchor anchor);

#ifdef __cplusplus
}
#endif
