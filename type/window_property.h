#pragma once
// ZemWindowProperty: one requested change to a window (title, full screen,
// position, size, aspect ratio, its reset, resizability or cursor), a record
// passed by value of which only the members of its type matter. Its heap
// values are the title and the screen's name.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/boolean.h"
#include "type/enumerations.h"
#include "type/list/list.h"
#include "type/real.h"
#include "type/screen.h"
#include "type/text.h"

#ifdef __cplusplus
#define ZEM_WINDOW_PROPERTY_ENUM : int32_t
#else
#define ZEM_WINDOW_PROPERTY_ENUM
#endif

typedef enum ZEM_WINDOW_PROPERTY_ENUM {
  ZemWindowProperty_None = -1,
  ZemWindowProperty_Title = 0,
  ZemWindowProperty_FullScreen = 1,
  ZemWindowProperty_Position = 2,
  ZemWindowProperty_Size = 3,
  ZemWindowProperty_AspectRatio = 4,
  ZemWindowProperty_AspectRatioReset = 5,
  ZemWindowProperty_Resizable = 6,
  ZemWindowProperty_Cursor = 7,
} ZemWindowPropertyType;

typedef struct ZemWindowProperty {
  ZemWindowPropertyType type;
  ZemText title;             // title
  ZemBoolean fullScreen;     // full screen
  ZemScreen screen;          // full screen: the screen to fill
  ZemCoordinateUnit unit;    // position and size
  int64_t left, top;         // position
  int64_t width, height;     // size
  double aspectRatio;        // aspect ratio
  ZemBoolean resizable;      // resizable
  ZemCursor cursor;          // cursor
} ZemWindowProperty;

ZEM_LIST_DECLARE(ZemWindowProperty)

#ifdef __cplusplus
extern "C" {
#endif

// The first of "title", "fullScreen" (with "screen"), "left" (with "top"),
// "width" (with "height"), "aspectRatio", "aspectRatioReset", "resizable"
// and "cursor" that is present sets the type; "unit" is read whatever the
// type. None of them gives type -1.
ZemWindowProperty ZemWindowProperty_makeFromJson(json_object *js);
json_object *ZemWindowProperty_getJson(ZemWindowProperty value);
char *ZemWindowProperty_getSummary(ZemWindowProperty value);
ZemWindowProperty ZemWindowProperty_makeFromString(const char *text);
char *ZemWindowProperty_getString(ZemWindowProperty value);
void ZemWindowProperty_retain(ZemWindowProperty value);
void ZemWindowProperty_release(ZemWindowProperty value);

#ifdef __cplusplus
}
#endif
