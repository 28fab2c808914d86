#pragma once
// ZemWindowReference: a handle to the graphics window that a window node
// opened, or null for no window. It is the window object's address, and the
// window is a heap value, so retaining the reference keeps the window alive.
//
// Its JSON form {"pointer": address} means something only inside the process
// that wrote it, and JSON may come from outside, so reading it accepts only
// the address of a window this process made and has not freed.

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

// The content size in backing pixels and the backing scale factor, from what
// the window last published; zeros for null. Any thread.
void ZemWindowReference_getContentSize(ZemWindowReference value, int64_t *pixelsWide, int64_t *pixelsHigh,
                                       float *backingScaleFactor);
// Width / height of the content size (NaN for null).
double ZemWindowReference_getAspectRatio(ZemWindowReference value);
// Whether the window has the keyboard focus (is the application's main window).
bool ZemWindowReference_isFocused(ZemWindowReference value);
bool ZemWindowReference_isFullscreen(ZemWindowReference value);
// Add the four callbacks to, or remove them from, the window's drag trigger
// sets; nothing for null.
void ZemWindowReference_addDragCallbacks(ZemWindowReference value, ZemDragCallback dragEntered,
                                         ZemDragCallback dragMovedTo, ZemDragCallback dragCompleted,
                                         ZemDragCallback dragExited);
void ZemWindowReference_removeDragCallbacks(ZemWindowReference value, ZemDragCallback dragEntered,
                                            ZemDragCallback dragMovedTo, ZemDragCallback dragCompleted,
                                            ZemDragCallback dragExited);

#ifdef __cplusplus
}

namespace zem::type {
class LiveValues;
// The windows this process made and has not freed: the window code lists a
// window when it registers it and takes it off first thing when it frees it.
LiveValues &liveWindows();
}  // namespace zem::type
#endif
