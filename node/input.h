#pragma once
// Keyboard and mouse node classes: each owns listener contexts of the
// keyboard or mouse library and restarts them with its current inputs.
// Ports after "refresh" (the triggers last):
//
//   zem.keyboard.button   window, key, modifierKey, repeatWhenHeld; pressed, released (event only)
//   zem.mouse.button      window, button, modifierKey; pressed, released (points)
//   zem.mouse.drag        window, button, modifierKey; dragStarted, dragMovedTo, dragEnded (points)
//   zem.mouse.move        window, modifierKey; movedTo (point)
//
// Trigger start, trigger update and event take the same arguments: the slot,
// the inputs, the trigger functions. Between trigger start and trigger stop
// an event or trigger update restarts the listeners with what it is given
// (zem.mouse.move only when its window or modifier key changed); before the
// first start and after a stop they change nothing and remember nothing.
// An empty slot (an update before instance init) does nothing.
//
// A restart is stop-then-start: events in between are lost, a drag's end
// among them.

#include <stdbool.h>


#include "descriptor/node_class.h"
#include "descriptor/type/boolean.h"
#include "descriptor/type/enumerations.h"
#include "descriptor/type/key.h"
#include "descriptor/type/mouse_button.h"
#include "descriptor/type/point.h"
#include "descriptor/type/window_reference.h"
#include "library/input_view.h"
#include "library/keyboard.h"
#include "library/mouse.h"

namespace zem::node {

struct KeyboardButtonContext {
  bool stopped;
  ZemKeyboard keyboard;  // retained
};
struct MouseButtonContext {
  bool stopped;
  ZemMouse pressListener;  // each retained
  ZemMouse releaseListener;
};
struct MouseDragContext {
  bool stopped;
  ZemMouse pressListener;  // each retained
  ZemMouse dragListener;
  ZemMouse releaseListener;
};
struct MouseMoveContext {
  bool stopped;
  ZemMouse moveListener;            // retained
  ZemWindowReference currentWindow;  // not retained: compared only
  ZemModifierKey currentModifierKey;
};

}  // namespace zem::node

using ZemPointTrigger = void (*)(ZemPoint2d);
using ZemEventTrigger = void (*)(void);

// The three entry points that take the slot, the inputs and the triggers.
#define ZEM_INPUT_DECLARE(prefix, ...)                                      \
  void *prefix##__nodeInstanceInit(void);                                   \
  void prefix##__nodeInstanceTriggerStart(void **instance, __VA_ARGS__);    \
  void prefix##__nodeInstanceTriggerUpdate(void **instance, __VA_ARGS__);   \
  void prefix##__nodeInstanceEvent(void **instance, __VA_ARGS__);           \
  void prefix##__nodeInstanceTriggerStop(void **instance);                  \
  void prefix##__nodeInstanceFini(void **instance);                         \
  extern const char *const prefix##__moduleDetails;

extern "C" {
ZEM_INPUT_DECLARE(zem_keyboard_button, ZemWindowReference window, ZemKey key, ZemModifierKey modifierKey,
                  ZemBoolean repeatWhenHeld, ZemEventTrigger pressed, ZemEventTrigger released)
ZEM_INPUT_DECLARE(zem_mouse_button, ZemWindowReference window, ZemMouseButton button, ZemModifierKey modifierKey,
                  ZemPointTrigger pressed, ZemPointTrigger released)
ZEM_INPUT_DECLARE(zem_mouse_drag, ZemWindowReference window, ZemMouseButton button, ZemModifierKey modifierKey,
                  ZemPointTrigger dragStarted, ZemPointTrigger dragMovedTo, ZemPointTrigger dragEnded)
ZEM_INPUT_DECLARE(zem_mouse_move, ZemWindowReference window, ZemModifierKey modifierKey, ZemPointTrigger movedTo)
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kKeyboardButtonPorts[] = {
    input("window", types::ZemWindowReference), input("key", types::ZemKey),
    input("modifierKey", types::ZemModifierKey), input("repeatWhenHeld", types::ZemBoolean),
    triggerOutput("pressed"),                   triggerOutput("released"),
};
inline constexpr PortDescriptor kMouseButtonPorts[] = {
    input("window", types::ZemWindowReference),   input("button", types::ZemMouseButton),
    input("modifierKey", types::ZemModifierKey),  triggerOutput("pressed", types::ZemPoint2d),
    triggerOutput("released", types::ZemPoint2d),
};
inline constexpr PortDescriptor kMouseDragPorts[] = {
    input("window", types::ZemWindowReference),      input("button", types::ZemMouseButton),
    input("modifierKey", types::ZemModifierKey),     triggerOutput("dragStarted", types::ZemPoint2d),
    triggerOutput("dragMovedTo", types::ZemPoint2d), triggerOutput("dragEnded", types::ZemPoint2d),
};
inline constexpr PortDescriptor kMouseMovePorts[] = {
    input("window", types::ZemWindowReference),
    input("modifierKey", types::ZemModifierKey),
    triggerOutput("movedTo", types::ZemPoint2d),
};
}  // namespace detail

// Trigger start, trigger update and event share one argument list.
#define ZEM_INPUT_CLASS(name, dotted, prefix, portList, ...)                                             \
  inline constexpr engine::NodeClassDescriptor name = {                                                  \
      .identifier = dotted,                                                                              \
      .ports = portList,                                                                                 \
      .isStateful = true,                                                                                \
      .event = engine::adapter<&prefix##__nodeInstanceEvent, engine::slot, __VA_ARGS__>,                 \
      .init = engine::adapter<&prefix##__nodeInstanceInit>,                                              \
      .fini = engine::adapter<&prefix##__nodeInstanceFini, engine::slot>,                                \
      .triggerStart = engine::adapter<&prefix##__nodeInstanceTriggerStart, engine::slot, __VA_ARGS__>,   \
      .triggerUpdate = engine::adapter<&prefix##__nodeInstanceTriggerUpdate, engine::slot, __VA_ARGS__>, \
      .triggerStop = engine::adapter<&prefix##__nodeInstanceTriggerStop, engine::slot>,                  \
      .warmUp = &ZemInputView_prepareInputSoon,                                                          \
  };

ZEM_INPUT_CLASS(kKeyboardButton, "zem.keyboard.button", zem_keyboard_button, detail::kKeyboardButtonPorts,
                engine::in(1), engine::in(2), engine::in(3), engine::in(4), engine::trigger(5), engine::trigger(6))
ZEM_INPUT_CLASS(kMouseButton, "zem.mouse.button", zem_mouse_button, detail::kMouseButtonPorts, engine::in(1),
                engine::in(2), engine::in(3), engine::trigger(4), engine::trigger(5))
ZEM_INPUT_CLASS(kMouseDrag, "zem.mouse.drag", zem_mouse_drag, detail::kMouseDragPorts, engine::in(1), engine::in(2),
                engine::in(3), engine::trigger(4), engine::trigger(5), engine::trigger(6))
ZEM_INPUT_CLASS(kMouseMove, "zem.mouse.move", zem_mouse_move, detail::kMouseMovePorts, engine::in(1),
                engine::in(2), engine::trigger(3))

}  // namespace zem::node
