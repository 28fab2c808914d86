#include "type/window_reference.h"

#include <stdlib.h>

#include <cmath>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/graphics_window.h"
#include "type/contract.h"
#include "type/live_values.h"

ZEM_MODULE_DETAILS(ZemWindowReference, R"({"title":"Window","description":"A window that a window node opened.",)"
                                       R"("keywords":["window"],"version":"1.0.0","dependencies":[]})")

zem::type::LiveValues &zem::type::liveWindows() {
  static auto *windows = new LiveValues;
  return *windows;
}

extern "C" {

ZemWindowReference ZemWindowReference_make(void *window) { return static_cast<ZemWindowReference>(window); }

// Only a window of this process that is alive, named by the handle it was
// given: anything else, from JSON that came from outside, would be retained
// and released as if it were one.
ZemWindowReference ZemWindowReference_makeFromJson(json_object *js) {
  bool named = false;
  int64_t handle = 0;
  auto *window = static_cast<ZemWindowReference>(zem::type::liveWindows().lend(js, &named, &handle));
  if (!window && named)
    ZEM_LOG("Error: %lld is not a window of this process; ignoring it.", static_cast<long long>(handle));
  return window;
}

json_object *ZemWindowReference_getJson(ZemWindowReference value) { return zem::type::liveWindows().jsonFor(value); }

json_object *ZemWindowReference_getInterprocessJson(ZemWindowReference value) { return ZemWindowReference_getJson(value); }

char *ZemWindowReference_getSummary(ZemWindowReference value) {
  if (!value) return zem::type::copySummary("(no window)");
  return zem::type::formatSummary("window ID %p", static_cast<void *>(value));
}

ZemWindowReference ZemWindowReference_makeFromString(const char *text) {
  return zem::type::makeFromString(text, ZemWindowReference_makeFromJson);
}

char *ZemWindowReference_getString(ZemWindowReference value) {
  return zem::type::getString(value, ZemWindowReference_getJson);
}

char *ZemWindowReference_getInterprocessString(ZemWindowReference value) {
  return zem::type::getString(value, ZemWindowReference_getInterprocessJson);
}

void ZemWindowReference_retain(ZemWindowReference value) { ZemRetain(value); }
void ZemWindowReference_release(ZemWindowReference value) { ZemRelease(value); }

void ZemWindowReference_getContentSize(ZemWindowReference value, int64_t *pixelsWide, int64_t *pixelsHigh,
                                       float *backingScaleFactor) {
  int64_t wide = 0, high = 0;
  float scale = 0;
  if (value) {
    ZemGraphicsWindowState state = value->state();
    scale = state.backingScaleFactorCached;
    wide = static_cast<int64_t>(state.contentRect.width * state.backingScaleFactor);
    high = static_cast<int64_t>(state.contentRect.height * state.backingScaleFactor);
  }
  if (pixelsWide) *pixelsWide = wide;
  if (pixelsHigh) *pixelsHigh = high;
  if (backingScaleFactor) *backingScaleFactor = scale;
}

double ZemWindowReference_getAspectRatio(ZemWindowReference value) {
  int64_t wide = 0, high = 0;
  ZemWindowReference_getContentSize(value, &wide, &high, nullptr);
  return static_cast<double>(wide) / static_cast<double>(high);
}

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
  if (value) value->removeDragCallbacks(dragEntered, dragMovedTo, dragCompleted, dragExited);
}

}  // extern "C"
