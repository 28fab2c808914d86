#pragma once
// ZemWindowReference: a handle to the graphics window that a window node
// opened, or null for no window. It is the window object's address, and the
// window is a heap value, so retaining the reference keeps the window alive.
//
// Its JSON form {"pointer": handle} names a window through the registry of
// live windows, so it means something only inside the process that wrote it;
// reading it accepts only a window this process made and has not freed, and
// lends it to the reader as a newly made value would be.

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "type/drag_event.h"

#ifdef __cplusplus
class ZemGraphicsWindow;
typedef ZemGraphicsWindow *ZemWindowReference;
#else
typedef struct ZemGraphicsWindow *ZemWindowReference;
#endif

typedef void (*ZemDragCallback)(ZemDragEvent event);

#ifdef __cplusplus
extern "C" {
#endif

// The pointer itself; nothing is retained.
ZemWindowReference ZemWindowReference_make(void *window);
ZemWindowReference ZemWindowReference_makeFromJson(json_object *js);
json_object *ZemWindowReference_getJson(ZemWindowReference value);
json_object *ZemWindowReference_getInterprocessJson(ZemWindowReference value);
char *ZemWindowReference_getSummary(ZemWindowReference value);
ZemWindowReference ZemWindowReference_makeFromString(const char *text);
char *ZemWindowReference_getString(ZemWindowReference value);
char *ZemWindowReference_getInterprocessString(ZemWindowReference value);
void ZemWindowReference_retain(ZemWindowReference value);
void ZemWindowReference_release(ZemWindowReference value);

#ifdef __cplusplus
}

namespace zem::type {
class LiveValues;
// The windows this process made and has not freed: the window code lists a
// window when it registers it and takes it off first thing when it frees it.
LiveValues &liveWindows();
}  // namespace zem::type
#endif
