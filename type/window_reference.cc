/*
 * Represents a window as a bare pointer and converts it to and from JSON through a registry of
 * live windows. Writing asks the registry for the JSON, and reading asks it to lend the window
 * back, giving null when it has none to lend. The text functions go through the same JSON
 * functions.
 */
#include "type/window_reference.h"

#include <stdlib.h>

#include <cmath>

#include "framework/app.h"
#include "framework/heap.h"
#include "type/contract.h"
#include "type/live_values.h"

ZEM_MODULE_DETAILS(ZemWindowReference, R"({"title":"Window","description":"A window that a window node opened.",)"
                                       R"("keywords":["window"],"version":"1.0.0","dependencies":[]})")

zem::type::LiveValues &zem::type::liveWindows() {
  // Created on first use and not deleted here, so the registry can still be used while static
  // objects are destroyed at exit.
  static auto *windows = new LiveValues;
  return *windows;
}

extern "C" {

// The cast checks nothing and adjusts no address, so the argument must have started as a
// ZemGraphicsWindow pointer, not as a pointer to one of its bases.
ZemWindowReference ZemWindowReference_make(void *window) { return static_cast<ZemWindowReference>(window); }

// Only a window of this process that is alive, named by the handle it was
// given: anything else, from JSON that came from outside, would be retained
// and released as if it were one.
ZemWindowReference ZemWindowReference_makeFromJson(json_object *js) {
  bool named = false;
  int64_t handle = 0;
  auto *window = static_cast<ZemWindowReference>(zem::type::liveWindows().lend(js, &named, &handle));
  // Null without a named handle is simply no window and stays silent; only a handle that matches
  // no live window is logged.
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

}  // extern "C"
