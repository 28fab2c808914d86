/*
 * Answers questions about a window through two replaceable function pointers, which start out
 * pointing at the graphics windows' own published state and the window back end. Queries load a
 * pointer, check it and their argument for null, then call it. Holding a window goes through the
 * heap's retain and release instead, and preparing input starts the app before the input hub is
 * installed from the main thread.
 */
#include "library/input_view.h"

#include <atomic>
#include <cstdlib>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/graphics_window_backend.h"
#include "platform/dispatch/dispatch.h"
#include "platform/input/input.h"
#include "type/window_reference.h"

namespace {

// The graphics windows' own answers, from the state each window publishes.
bool viewOfGraphicsWindow(const void *window, ZemInputView *view) {
  const auto *graphicsWindow = static_cast<const ZemGraphicsWindow *>(window);
  ZemGraphicsWindowState state = graphicsWindow->state();
  // Divides only a viewport given in pixels: at factor 2, a width of 1600 becomes 800 points. A
  // factor of 0 or less counts as 1, so the divisions below never divide by zero.
  double scale = state.viewportInPixels && state.backingScaleFactor > 0 ? state.backingScaleFactor : 1;
  view->width = state.contentRect.width;
  view->height = state.contentRect.height;
  view->viewportX = state.viewport.x / scale;
  view->viewportY = state.viewport.y / scale;
  view->viewportWidth = state.viewport.width / scale;
  view->viewportHeight = state.viewport.height / scale;
  view->rootX = state.contentRect.x;
  view->rootY = state.contentRect.y;
  view->fullScreen = state.fullScreen;
  view->focused = state.focused;
  view->screenX = state.screenFrame.x;
  view->screenY = state.screenFrame.y;
  view->screenWidth = state.screenFrame.width;
  view->screenHeight = state.screenFrame.height;
  graphicsWindow->inputWindows(&view->toplevel, &view->view);
  return true;
}

const void *graphicsWindowOfToplevel(void *toplevel) { return zem::window::backend().windowOfToplevel(toplevel); }

std::atomic<bool (*)(const void *, ZemInputView *)> viewOfWindow{viewOfGraphicsWindow};
std::atomic<const void *(*)(void *)> windowOfToplevel{graphicsWindowOfToplevel};

}  // namespace

void ZemInputView_setLookup(ZemInputViewLookup lookup) {
  viewOfWindow.store(lookup.viewOfWindow);
  windowOfToplevel.store(lookup.windowOfToplevel);
}

bool ZemInputView_ofWindow(const void *window, ZemInputView *view) {
  // Loaded once, so the pointer tested for null is the one called even if ZemInputView_setLookup
  // runs meanwhile.
  auto lookup = viewOfWindow.load();
  *view = {};
  // The view is already zeroed here, so a null window or lookup leaves zeros, not old values.
  return window && lookup && lookup(window, view);
}

const void *ZemInputView_windowOfToplevel(void *toplevel) {
  auto lookup = windowOfToplevel.load();
  return toplevel && lookup ? lookup(toplevel) : nullptr;
}

const void *ZemInputView_holdWindow(const void *window) {
  return window && ZemRetainUnlessDying(window) > 0 ? window : nullptr;
}

void ZemInputView_releaseWindow(const void *held) {
  if (held) ZemRelease(held);
}

bool ZemInputView_haveInput(void) { return zem::window::backend().haveInput(); }

void ZemInputView_prepareInputSoon(void) {
  // Without a display there is nothing to prepare, and the warning about it
  // comes when input is first used.
  const char *display = getenv("DISPLAY");
  if (!display || !*display) return;
  ZemApp_initSoon();
  zem::dispatch::async(zem::dispatch::mainQueue(), [] {
    // Tested when the block runs, not when it is queued, since the hub may have been installed in
    // between.
    if (!zem::input::isInstalled() && ZemInputView_haveInput()) zem::input::install();
  });
}

void ZemInputView_prepareInput(void) {
  ZemApp_init();
  if (zem::input::isInstalled() || !ZemInputView_haveInput()) return;
  ZemApp_executeOnMainThread([] { zem::input::install(); });
}
