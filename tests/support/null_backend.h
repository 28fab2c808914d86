#pragma once
// The null back end (platform/backend/backend.h) chosen for a test
// executable, and scripted input for its windows: keys pressed and the mouse
// moved, pressed, dragged and released at points given in a window's
// composition coordinates.
//
//   const bool nullBackend = zem::test::useNullBackend();   // at file scope
//   zem::test::scripted::press(window, ZemKey_UpArrow);

#include <stdlib.h>

#include <cmath>

#include "platform/backend/backend.h"
#include "platform/input/input.h"
#include "platform/keys/keycodes.h"
#include "type/key.h"
#include "type/point.h"
#include "type/window_reference.h"

namespace zem::test {

// Before anything asks which back end runs: the choice is made once.
inline bool useNullBackend() {
  setenv("ZEM_BACKEND", "null", 1);
  return zem::backend::isNull();
}

namespace scripted {

// A null window's content (library/graphics_window.h).
constexpr double kWidth = 1024, kHeight = 768;

// The event at view point (x, y) of the window (from the view's top left,
// y down); the window's content starts at the screen's corner. A press or
// release is the left button's, the right one's or the middle one's by its
// type.
inline zem::input::Event viewEvent(zem::input::EventType type, ZemWindowReference window, double x, double y,
                                   ZemModifierFlags modifierFlags = 0) {
  using namespace zem::input;
  Event event{};
  event.type = type;
  event.window = event.toplevel = window;
  event.x = event.rootX = x;
  event.y = event.rootY = y;
  event.modifierFlags = modifierFlags;
  if (type == LeftMouseDown || type == LeftMouseUp || type == LeftMouseDragged) event.button = 1;
  if (type == RightMouseDown || type == RightMouseUp || type == RightMouseDragged) event.button = 3;
  if (type == OtherMouseDown || type == OtherMouseUp || type == OtherMouseDragged) event.button = 2;
  return event;
}

// The event at composition point `at` of the window: the view point that
// the mouse listeners take for it, whole points as the pointer's hot spot
// lies.
inline zem::input::Event pointerEvent(zem::input::EventType type, ZemWindowReference window, ZemPoint2d at) {
  const double w = kWidth, h = kHeight;
  double px = std::lround(at.x * (w - 1) / 2 + (w - 1) / 2);
  double py = std::lround(at.y * (w / (w - 1)) * ((h - 1) / h) * (w - 1) / 2 + (h - 1) / 2);
  return viewEvent(type, window, px, h - 1 - py);
}

inline void pointer(zem::input::EventType type, ZemWindowReference window, ZemPoint2d at) {
  zem::input::injectEvent(pointerEvent(type, window, at));
}
inline void moveTo(ZemWindowReference window, ZemPoint2d at) { pointer(zem::input::MouseMoved, window, at); }
inline void pressAt(ZemWindowReference window, ZemPoint2d at) { pointer(zem::input::LeftMouseDown, window, at); }
inline void dragTo(ZemWindowReference window, ZemPoint2d at) { pointer(zem::input::LeftMouseDragged, window, at); }
inline void releaseAt(ZemWindowReference window, ZemPoint2d at) { pointer(zem::input::LeftMouseUp, window, at); }

// The X keycode of a key, 0 for none.
inline uint32_t keycodeOf(ZemKey key) {
  for (uint16_t code = 0; code < 128; ++code)
    if (ZemKey_makeFromMacVirtualKeyCode(code) == key) return zem::keys::xKeycodeFromVirtualKeyCode(code);
  return 0;
}

// A key going down (again, for a repeat) or up.
inline void key(zem::input::EventType type, ZemWindowReference window, ZemKey key, bool isRepeat = false) {
  zem::input::Event event{};
  event.type = type;
  event.window = event.toplevel = window;
  event.keycode = keycodeOf(key);
  event.isRepeat = isRepeat;
  zem::input::injectEvent(event);
}
// Down and up.
inline void press(ZemWindowReference window, ZemKey pressed) {
  key(zem::input::KeyDown, window, pressed);
  key(zem::input::KeyUp, window, pressed);
}

}  // namespace scripted
}  // namespace zem::test
