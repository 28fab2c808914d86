#pragma once
// ZemScreen: a description of a display screen, either how to find one (the
// active, primary or secondary screen, a screen by id, the first screen whose
// name contains a text) or, once realized, a connected screen's measurements.
// A record passed by value; its one heap value is the name.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/list/list.h"
#include "type/point.h"
#include "type/text.h"

#ifdef __cplusplus
#define ZEM_SCREEN_ENUM : int32_t
#else
#define ZEM_SCREEN_ENUM
#endif

typedef enum ZEM_SCREEN_ENUM {
  ZemScreenType_Active = 0,
  ZemScreenType_Primary = 1,
  ZemScreenType_Secondary = 2,
  ZemScreenType_MatchId = 3,
  ZemScreenType_MatchName = 4,
} ZemScreenType;

typedef struct ZemScreen {
  ZemScreenType type;
  int64_t id;             // device id; -1 when not set
  int64_t glDisplayMask;  // -1 when not set
  ZemText name;           // the screen's name, or the text a match-name looks for
  bool isRealized;        // the members below were measured from a connected screen
  ZemPoint2d origin;      // frame origin in the global screen space, points
  int64_t width, height;  // frame size, points
  int64_t dpiHorizontal, dpiVertical;
} ZemScreen;

ZEM_LIST_DECLARE(ZemScreen)

#ifdef __cplusplus
extern "C" {
#endif

// Members "type" (keyword; anything else gives active), "id" and "name"; a
// description without "name" gets the empty name.
ZemScreen ZemScreen_makeFromJson(json_object *js);
// "type", then "name" for match-name or "id" for match-id; measurements are
// never written, so a realized screen writes as {"type":"match-id","id":N}.
json_object *ZemScreen_getJson(ZemScreen value);
char *ZemScreen_getSummary(ZemScreen value);
ZemScreen ZemScreen_makeFromString(const char *text);
char *ZemScreen_getString(ZemScreen value);
void ZemScreen_retain(ZemScreen value);
void ZemScreen_release(ZemScreen value);
// Same id, name, realized flag, origin, size and resolution; the type and
// the GL display mask are not compared.
bool ZemScreen_areEqual(ZemScreen a, ZemScreen b);

#ifdef __cplusplus
}
#endif
