/*
 * Answers plain C calls about a window by copying its published state or passing drag callbacks on
 * to it, with null references handled here before the window is touched.
 */
#include "library/window_reference.h"

#include "library/graphics_window.h"

extern "C" {

void ZemWindowReference_getContentSize(ZemWindowReference value, int64_t *pixelsWide, int64_t *pixelsHigh,
                                       float *backingScaleFactor) {
  int64_t wide = 0, high = 0;
  float scale = 0;
  if (value) {
    // One copy of the state serves all the results, so width and height come from the same
    // snapshot.
    ZemGraphicsWindowState state = value->state();
    scale = state.backingScaleFactorCached;
    // The cast drops fractions: 100.5 wide at scale 1.5 is 150.75, reported as 150.
    wide = static_cast<int64_t>(state.contentRect.width * state.backingScaleFactor);
    high = static_cast<int64_t>(state.contentRect.height * state.backingScaleFactor);
  }
  // Callers may pass null for results they don't need, as the aspect ratio does for the scale.
  if (pixelsWide) *pixelsWide = wide;
  if (pixelsHigh) *pixelsHigh = high;
  if (backingScaleFactor) *backingScaleFactor = scale;
}

double ZemWindowReference_getAspectRatio(ZemWindowReference value) {
  int64_t wide = 0, high = 0;
  ZemWindowReference_getContentSize(value, &wide, &high, nullptr);
  // Dividing as doubles keeps the fraction, so 300 by 200 gives 1.5, not 1; zero height doesn't
  // trap.
  return static_cast<double>(wide) / static_cast<double>(high);
}

// Null reads as unfocused, since && stops before state() is called.
bool ZemWindowReference_isFocused(ZemWindowReference value) { return value && value->state().focused; }

bool ZemWindowReference_isFullscreen(ZemWindowReference value) { return value && value->state().fullScreen; }

void ZemWindowReference_addDragCallbacks(ZemWindowReference value, ZemDragCallback dragEntered,
                                         ZemDragCallback dragMovedTo, ZemDragCallback dragCompleted,
                                         ZemDragCallback dragExited) {
  if (value) value->addDragCallbacks(dragEntered, dragMovedTo, dragCompleted, dragExited);
}

void ZemWindowReference_removeDragCallbacks(ZemWindowReference value, ZemDragCallback dragEntered,
                                            ZemDragCallback dragMovedTo, ZemDragCallback dragCompleted,
                                            ZemDragCallback dragExited) {
  // All four share one type, so the compiler won't catch swapped arguments.
  if (value) value->removeDragCallbacks(dragEntered, dragMovedTo, dragCompleted, dragExited);
}

}  // extern "C"
