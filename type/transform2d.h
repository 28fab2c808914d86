#pragma once
// ZemTransform2d: where a layer sits in the plane: a translation, a rotation
// in radians about the axis out of the screen (positive turns x toward y) and
// a scale along the layer's own axes. A plain value.

#include <json-c/json.h>

#include "type/list/list.h"
#include "type/point.h"

typedef struct ZemTransform2d {
  ZemPoint2d translation;
  double rotation;
  ZemPoint2d scale;
} ZemTransform2d;
ZEM_LIST_DECLARE(ZemTransform2d)

#ifdef __cplusplus
extern "C" {
#endif

ZemTransform2d ZemTransform2d_makeIdentity(void);
ZemTransform2d ZemTransform2d_make(ZemPoint2d translation, double rotation, ZemPoint2d scale);
// "identity", or an object of "translation", "rotation" and "scale", each
// replacing the identity's when present.
ZemTransform2d ZemTransform2d_makeFromJson(json_object *js);
ZemTransform2d ZemTransform2d_makeFromString(const char *text);
json_object *ZemTransform2d_getJson(ZemTransform2d transform);
char *ZemTransform2d_getString(ZemTransform2d transform);
char *ZemTransform2d_getSummary(ZemTransform2d transform);
void ZemTransform2d_retain(ZemTransform2d transform);
void ZemTransform2d_release(ZemTransform2d transform);

#ifdef __cplusplus
}
#endif
