#pragma once
// What a window reference asks of its window: the size, focus and full-screen
// state it last published, and its drag trigger sets. The reference itself,
// a plain handle, is a data type (type/window_reference.h); these calls need
// the window.

#include <stdbool.h>
#include <stdint.h>

#include "type/window_reference.h"

#ifdef __cplusplus
extern "C" {
#endif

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
#endif
