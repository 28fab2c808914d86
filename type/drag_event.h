#pragma once
// ZemDragEvent: where the pointer is during a file drag and which files are
// dragged, a record passed by value; retain and release act on the list.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/point.h"
#include "type/url.h"

typedef struct ZemDragEvent {
  ZemPoint2d position;
  ZemList_ZemUrl urls;  // in the platform's order; may be null
  uint8_t reserved[8];  // zeroed by the constructors; nothing reads it
} ZemDragEvent;

#ifdef __cplusplus
extern "C" {
#endif

// Holds the list itself, neither copied nor retained.
ZemDragEvent ZemDragEvent_make(ZemPoint2d position, ZemList_ZemUrl urls);
// Members "position" and "urls"; a missing member leaves (0, 0) or no list.
ZemDragEvent ZemDragEvent_makeFromJson(json_object *js);
// "position", then "urls" only when there is a list.
json_object *ZemDragEvent_getJson(ZemDragEvent value);
// "x,y<br>" and the summary of the URL list.
char *ZemDragEvent_getSummary(ZemDragEvent value);
ZemDragEvent ZemDragEvent_makeFromString(const char *text);
char *ZemDragEvent_getString(ZemDragEvent value);
void ZemDragEvent_retain(ZemDragEvent value);
void ZemDragEvent_release(ZemDragEvent value);
// Equal positions (ZemPoint2d_areEqual) and equal URL lists.
bool ZemDragEvent_areEqual(ZemDragEvent a, ZemDragEvent b);
// By x, then y, then the URL lists.
bool ZemDragEvent_isLessThan(ZemDragEvent a, ZemDragEvent b);

#ifdef __cplusplus
}
#endif
