#pragma once
// The flat interface through which window nodes open, drive and close their
// graphics window (library/graphics_window.h). The handle is the window
// object itself, so it also serves as the window's ZemWindowReference; it is
// a heap value whose deallocator gives the window up on the main thread.
//
// Making, destroying, setting properties and closing run on the main thread
// while the caller waits; the aspect-ratio calls are queued there and return
// at once (in the order they were made); enabling and disabling triggers and
// redraws run on the caller's thread. A null window makes every operation but
// making one do nothing.

#include <stdint.h>

#include "library/graphics_window.h"

typedef ZemGraphicsWindow *ZemWindowOpenGl;

#ifdef __cplusplus
extern "C" {
#endif

// A new window, shown and with the keyboard focus, registered with the heap
// service (nobody holds it yet); null without a display.
ZemWindowOpenGl ZemWindowOpenGl_make(ZemGraphicsWindow::InitCallback initCallback,
                                     ZemGraphicsWindow::UpdateBackingCallback updateBackingCallback,
                                     ZemGraphicsWindow::ResizeCallback resizeCallback,
                                     ZemGraphicsWindow::DrawCallback drawCallback, void *userData);
// With a display, starts what making the first window waits for longest (the
// toolkit on the main thread, the shared GL context on a worker) without
// waiting for it.
void ZemWindowOpenGl_warmUp(void);
// The handle's deallocator.
void ZemWindowOpenGl_destroy(ZemWindowOpenGl window);
void ZemWindowOpenGl_enableTriggers(ZemWindowOpenGl window, ZemGraphicsWindow::ShowedWindowTrigger showedWindow,
                                    ZemGraphicsWindow::RequestedFrameTrigger requestedFrame);
void ZemWindowOpenGl_disableTriggers(ZemWindowOpenGl window);
void ZemWindowOpenGl_redraw(ZemWindowOpenGl window);
// Frames are drawn straight into the window with this callback while no
// recording reads them (the draw callback's surfaces otherwise). Any thread.
void ZemWindowOpenGl_setDirectDrawCallback(ZemWindowOpenGl window,
                                           ZemGraphicsWindow::DirectDrawCallback directDrawCallback);
// The list is neither retained nor released.
void ZemWindowOpenGl_setProperties(ZemWindowOpenGl window, ZemList_ZemWindowProperty properties);
void ZemWindowOpenGl_setAspectRatio(ZemWindowOpenGl window, uint32_t width, uint32_t height);
void ZemWindowOpenGl_unlockAspectRatio(ZemWindowOpenGl window);
void ZemWindowOpenGl_close(ZemWindowOpenGl window);

#ifdef __cplusplus
}
#endif
