/*
 * Implements the C calls on a graphics window by passing each to the window object, and decides
 * which thread the work runs on. Making a window creates it on the main thread, then registers it
 * with the heap and lists it among the live windows; destroying takes those steps back, starting
 * with the list. Calls that wait for the main thread can lend it the caller's variables, while
 * queued ones copy their arguments and hold a platform reference of their own.
 */
#include "library/window.h"

#include <stdlib.h>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "framework/heap.h"
#include "platform/dispatch/dispatch.h"
#include "type/contract.h"
#include "type/live_values.h"

ZEM_MODULE_DETAILS(ZemWindow, R"({"title":"ZemWindow","dependencies":["AppKit.framework","ZemGraphicsWindow",)"
                              R"("ZemWindowTextInternal"]})")

namespace dispatch = zem::dispatch;

extern "C" {

ZemWindowOpenGl ZemWindowOpenGl_make(ZemGraphicsWindow::InitCallback initCallback,
                                     ZemGraphicsWindow::UpdateBackingCallback updateBackingCallback,
                                     ZemGraphicsWindow::ResizeCallback resizeCallback,
                                     ZemGraphicsWindow::DrawCallback drawCallback, void *userData) {
  // Taken here because the state is thread-local: the block below may run on another thread, where
  // the caller's composition couldn't be looked up.
  ZemCompositionState *state = zemCopyCompositionStateFromThreadLocalStorage();
  ZemGraphicsWindow *window = nullptr;
  // Capturing by reference works only because this call returns after the block has run; `window`
  // is read right afterwards.
  ZemApp_executeOnMainThread([&] {
    // Code that runs while the window is made can tell which composition it serves.
    if (state) zemAddCompositionStateToThreadLocalStorage(state);
    ZemApp_init();
    window = ZemGraphicsWindow::create(initCallback, updateBackingCallback, resizeCallback, drawCallback, userData);
    if (window) {
      window->show();
      window->compositionUid = zemGetCompositionUniqueIdentifier(state);
    }
    if (state) zemRemoveCompositionStateFromThreadLocalStorage();
  });
  zemFreeCompositionState(state);
  // Leaves before registration, so neither the heap nor the live list ever receives a null window.
  if (!window) return nullptr;
  ZemRegisterF(window, [](void *w) { ZemWindowOpenGl_destroy(static_cast<ZemWindowOpenGl>(w)); }, "ZemWindow", 185,
               "ZemWindowOpenGl_make", "window");
  zem::type::liveWindows().add(window);
  return window;
}

void ZemWindowOpenGl_warmUp(void) {
  // Without a display no window is made, nor its GL context.
  const char *display = getenv("DISPLAY");
  // An unset DISPLAY and an empty one both count as having no display.
  if (!display || !*display) return;
  // The context first: it takes longest, and the toolkit doesn't need it.
  ZemGlContext_makeSoon();
  ZemApp_initSoon();
}

void ZemWindowOpenGl_destroy(ZemWindowOpenGl window) {
  // Off the list first, so that no reader finds a window on its way out.
  if (window) zem::type::liveWindows().remove(window);
  // This gives up one platform reference. If an aspect-ratio change is still queued, its own
  // reference keeps the window until that block has run.
  ZemApp_executeOnMainThread([window] {
    if (window) window->releasePlatform();
    ZemEventLoop_processEvent(1);
  });
}

void ZemWindowOpenGl_enableTriggers(ZemWindowOpenGl window, ZemGraphicsWindow::ShowedWindowTrigger showedWindow,
                                    ZemGraphicsWindow::RequestedFrameTrigger requestedFrame) {
  if (window) window->enableTriggers(showedWindow, requestedFrame);
}

void ZemWindowOpenGl_disableTriggers(ZemWindowOpenGl window) {
  if (window) window->disableTriggers();
}

void ZemWindowOpenGl_redraw(ZemWindowOpenGl window) {
  if (window) window->scheduleRedraw();
}

void ZemWindowOpenGl_setDirectDrawCallback(ZemWindowOpenGl window,
                                           ZemGraphicsWindow::DirectDrawCallback directDrawCallback) {
  if (window) window->setDirectDrawCallback(directDrawCallback);
}

void ZemWindowOpenGl_setProperties(ZemWindowOpenGl window, ZemList_ZemWindowProperty properties) {
  if (!window) return;
  // The list is borrowed by reference, so it has to stay valid only until this call returns.
  ZemApp_executeOnMainThread([&] { window->setProperties(properties); });
}

void ZemWindowOpenGl_setAspectRatio(ZemWindowOpenGl window, uint32_t width, uint32_t height) {
  if (!window) return;
  // The queued work holds the window until it has run.
  window->retainPlatform();
  dispatch::async(dispatch::mainQueue(), [window, width, height] {
    window->setAspectRatio(width, height);
    window->releasePlatform();
  });
}

void ZemWindowOpenGl_unlockAspectRatio(ZemWindowOpenGl window) {
  if (!window) return;
  window->retainPlatform();
  // Uses the same queue as setting the ratio, so an unlock requested after a set also runs after
  // it.
  dispatch::async(dispatch::mainQueue(), [window] {
    window->unlockAspectRatio();
    window->releasePlatform();
  });
}

void ZemWindowOpenGl_close(ZemWindowOpenGl window) {
  if (!window) return;
  ZemApp_executeOnMainThread([window] { window->close(); });
}

}  // extern "C"
