/*
 * Implements the instance callbacks of four stateful input nodes, one for keys and three for the
 * mouse, over the listeners of ZemKeyboard and ZemMouse. Init allocates a zeroed, stopped context
 * and retains its listeners; trigger start clears the stopped flag and begins listening. Event and
 * trigger update both go through a restart helper, which finds the context with running() and
 * replaces the old listening with one for the new inputs. Trigger stop sets the flag and ends the
 * listening, and fini releases the listeners. The flag ties these calls together: starting needs
 * it set, restarting needs it clear.
 */
#include "node/input.h"

#include <stdlib.h>

#include "framework/app.h"
#include "framework/heap.h"
#include "type/contract.h"

using namespace zem::node;

namespace {

// Allocates the state of one instance and registers it with free, which gives back the struct's
// own memory and nothing it points to; the listeners are released by the fini functions. Context
// has to stay a plain struct, since calloc runs no constructor and free no destructor.
template <typename Context>
Context *makeContext(const char *file, unsigned line) {
  auto *context = static_cast<Context *>(calloc(1, sizeof(Context)));
  ZemRegisterF(context, free, file, line, "nodeInstanceInit", "context");
  // The zeroed flag would read as running: without this line the first trigger start would return
  // early, and an event before it would start listening.
  context->stopped = true;
  return context;
}

// Returns a new listener that is already retained, so each context field filled from it owns one
// reference, which the node's fini gives back.
ZemMouse makeMouse() {
  ZemMouse mouse = ZemMouse_make();
  ZemRetain(mouse);
  return mouse;
}

// The running instance in the slot, or null when there is none or it is
// stopped.
template <typename Context>
Context *running(void **instance) {
  auto *context = static_cast<Context *>(*instance);
  return context && !context->stopped ? context : nullptr;
}

// ---- zem.keyboard.button ----

void startKeyboard(KeyboardButtonContext *context, ZemWindowReference window, ZemKey key, ZemModifierKey modifierKey,
                   ZemBoolean repeatWhenHeld, ZemEventTrigger pressed, ZemEventTrigger released) {
  // The library takes the triggers ahead of the window and key, the reverse of the node's own
  // order. Both triggers have the same type, so swapping them would still compile.
  ZemKeyboard_startListeningForButtons(context->keyboard, pressed, released, window, key, modifierKey,
                                       repeatWhenHeld);
}

// Serves both event and trigger update. The lambda captures this function's parameters and locals
// by reference, so it has to have run by the time the function returns; work that was merely
// queued would need captures by value.
void restartKeyboard(void **instance, ZemWindowReference window, ZemKey key, ZemModifierKey modifierKey,
                     ZemBoolean repeatWhenHeld, ZemEventTrigger pressed, ZemEventTrigger released) {
  auto *context = running<KeyboardButtonContext>(instance);
  if (!context) return;
  // Input events are dispatched on the main thread: stopped and started in
  // one turn of it, the listener misses none of them in between.
  ZemApp_executeOnMainThread([&] {
    // Old and new listening share one keyboard object, so the stop has to come first: after a
    // start it would end the new listening instead.
    ZemKeyboard_stopListening(context->keyboard);
    startKeyboard(context, window, key, modifierKey, repeatWhenHeld, pressed, released);
  });
}

// ---- zem.mouse.button ----

void startMouseButton(MouseButtonContext *context, ZemWindowReference window, ZemMouseButton button,
                      ZemModifierKey modifierKey, ZemPointTrigger pressed, ZemPointTrigger released) {
  // Presses and releases each have their own listener object, given the same window, button and
  // modifier key, so that the two report on the same button.
  ZemMouse_startListeningForPresses(context->pressListener, pressed, button, window, modifierKey);
  ZemMouse_startListeningForReleases(context->releaseListener, released, button, window, modifierKey, false);
}

// Used by both the restart and trigger stop, so a listener added to startMouseButton has to be
// stopped here to end in either case.
void stopMouseButton(MouseButtonContext *context) {
  ZemMouse_stopListening(context->pressListener);
  ZemMouse_stopListening(context->releaseListener);
}

// Does not compare the inputs with earlier ones: each call on a running instance replaces the
// filter and the trigger of both listeners. As in restartKeyboard, the lambda's captures by
// reference need it to finish before this function returns.
void restartMouseButton(void **instance, ZemWindowReference window, ZemMouseButton button,
                        ZemModifierKey modifierKey, ZemPointTrigger pressed, ZemPointTrigger released) {
  auto *context = running<MouseButtonContext>(instance);
  if (!context) return;
  // The drag and selection instances restart their listeners on every event
  // of their parent: a press dispatched between the stop and the start would
  // be lost, so both happen in one turn of the main thread.
  ZemApp_executeOnMainThread([&] {
    stopMouseButton(context);
    startMouseButton(context, window, button, modifierKey, pressed, released);
  });
}

// ---- zem.mouse.drag ----

void startMouseDrag(MouseDragContext *context, ZemWindowReference window, ZemMouseButton button,
                    ZemModifierKey modifierKey, ZemPointTrigger dragStarted, ZemPointTrigger dragMovedTo,
                    ZemPointTrigger dragEnded) {
  // No drag state is kept in the context. Start, movement and end come from three separate
  // listeners with the same filter, and the library calls the node's triggers directly with their
  // points.
  ZemMouse_startListeningForPresses(context->pressListener, dragStarted, button, window, modifierKey);
  ZemMouse_startListeningForDrags(context->dragListener, dragMovedTo, button, window, modifierKey);
  // The last argument is true here but false for the releases of the button node, so the two calls
  // are not interchangeable.
  ZemMouse_startListeningForReleases(context->releaseListener, dragEnded, button, window, modifierKey, true);
}

// Has to cover each listener that startMouseDrag starts: one left out would still be listening
// with its old trigger after trigger stop.
void stopMouseDrag(MouseDragContext *context) {
  ZemMouse_stopListening(context->pressListener);
  ZemMouse_stopListening(context->dragListener);
  ZemMouse_stopListening(context->releaseListener);
}

void restartMouseDrag(void **instance, ZemWindowReference window, ZemMouseButton button, ZemModifierKey modifierKey,
                      ZemPointTrigger dragStarted, ZemPointTrigger dragMovedTo, ZemPointTrigger dragEnded) {
  auto *context = running<MouseDragContext>(instance);
  if (!context) return;
  // As for the button: no press, move or release between stop and start.
  ZemApp_executeOnMainThread([&] {
    stopMouseDrag(context);
    startMouseDrag(context, window, button, modifierKey, dragStarted, dragMovedTo, dragEnded);
  });
}

// ---- zem.mouse.move ----

void startMouseMove(MouseMoveContext *context, ZemWindowReference window, ZemModifierKey modifierKey,
                    ZemPointTrigger movedTo) {
  // Stored here rather than by the callers, so that a trigger start and a restart both leave
  // behind the values that the next restartMouseMove compares with.
  context->currentWindow = window;
  context->currentModifierKey = modifierKey;
  ZemMouse_startListeningForMoves(context->moveListener, movedTo, window, modifierKey);
}

// Restarts only on a change of window or modifier key. Running with window A and no modifier, an
// event with the same two returns at the comparison and leaves the listener undisturbed; an event
// with window B stops it, stores B and starts it again. movedTo is not compared, so the listener
// keeps the trigger function of its last start.
void restartMouseMove(void **instance, ZemWindowReference window, ZemModifierKey modifierKey,
                      ZemPointTrigger movedTo) {
  auto *context = running<MouseMoveContext>(instance);
  if (!context) return;
  if (window == context->currentWindow && modifierKey == context->currentModifierKey) return;
  ZemMouse_stopListening(context->moveListener);
  startMouseMove(context, window, modifierKey, movedTo);
}

}  // namespace

extern "C" {

// ---- zem.keyboard.button ----

void *zem_keyboard_button__nodeInstanceInit(void) {
  auto *context = makeContext<KeyboardButtonContext>("zem.keyboard.button", 33);
  // The same keyboard object serves the instance from init to fini; start and stop merely switch
  // its listening on and off. The retain is balanced by the release in fini.
  context->keyboard = ZemKeyboard_make();
  ZemRetain(context->keyboard);
  return context;
}

void zem_keyboard_button__nodeInstanceTriggerStart(void **instance, ZemWindowReference window, ZemKey key,
                                                   ZemModifierKey modifierKey, ZemBoolean repeatWhenHeld,
                                                   ZemEventTrigger pressed, ZemEventTrigger released) {
  auto *context = static_cast<KeyboardButtonContext *>(*instance);
  // A second trigger start without a stop in between ends here, so the keyboard is not started
  // twice and keeps the inputs it has.
  if (!context || !context->stopped) return;
  // Cleared before the listening begins, so that if a trigger leads back to an event of this node,
  // restartKeyboard already finds the instance running.
  context->stopped = false;
  startKeyboard(context, window, key, modifierKey, repeatWhenHeld, pressed, released);
}

void zem_keyboard_button__nodeInstanceTriggerUpdate(void **instance, ZemWindowReference window, ZemKey key,
                                                    ZemModifierKey modifierKey, ZemBoolean repeatWhenHeld,
                                                    ZemEventTrigger pressed, ZemEventTrigger released) {
  restartKeyboard(instance, window, key, modifierKey, repeatWhenHeld, pressed, released);
}

void zem_keyboard_button__nodeInstanceEvent(void **instance, ZemWindowReference window, ZemKey key,
                                            ZemModifierKey modifierKey, ZemBoolean repeatWhenHeld,
                                            ZemEventTrigger pressed, ZemEventTrigger released) {
  restartKeyboard(instance, window, key, modifierKey, repeatWhenHeld, pressed, released);
}

void zem_keyboard_button__nodeInstanceTriggerStop(void **instance) {
  auto *context = static_cast<KeyboardButtonContext *>(*instance);
  if (!context) return;
  // From here on running() gives null for this instance, so a later event or trigger update cannot
  // bring the listening back; it takes another trigger start.
  context->stopped = true;
  ZemKeyboard_stopListening(context->keyboard);
}

// Gives back the reference taken at init without ending the listening itself. Trigger stop has to
// come before this, because afterwards the context has no keyboard left to stop.
void zem_keyboard_button__nodeInstanceFini(void **instance) {
  auto *context = static_cast<KeyboardButtonContext *>(*instance);
  if (!context) return;
  ZemRelease(context->keyboard);
  // The context's own memory is freed separately, so it can outlive this call; null keeps a
  // released reference out of it.
  context->keyboard = nullptr;
}

// ---- zem.mouse.button ----

void *zem_mouse_button__nodeInstanceInit(void) {
  auto *context = makeContext<MouseButtonContext>("zem.mouse.button", 34);
  // Two objects are needed because each start call takes a single trigger, one for presses and one
  // for releases.
  context->pressListener = makeMouse();
  context->releaseListener = makeMouse();
  return context;
}

void zem_mouse_button__nodeInstanceTriggerStart(void **instance, ZemWindowReference window, ZemMouseButton button,
                                                ZemModifierKey modifierKey, ZemPointTrigger pressed,
                                                ZemPointTrigger released) {
  auto *context = static_cast<MouseButtonContext *>(*instance);
  // Passes only an instance that exists and is stopped, which keeps a repeated start from adding
  // to listeners that are already active.
  if (!context || !context->stopped) return;
  context->stopped = false;
  startMouseButton(context, window, button, modifierKey, pressed, released);
}

void zem_mouse_button__nodeInstanceTriggerUpdate(void **instance, ZemWindowReference window, ZemMouseButton button,
                                                 ZemModifierKey modifierKey, ZemPointTrigger pressed,
                                                 ZemPointTrigger released) {
  restartMouseButton(instance, window, button, modifierKey, pressed, released);
}

void zem_mouse_button__nodeInstanceEvent(void **instance, ZemWindowReference window, ZemMouseButton button,
                                         ZemModifierKey modifierKey, ZemPointTrigger pressed,
                                         ZemPointTrigger released) {
  restartMouseButton(instance, window, button, modifierKey, pressed, released);
}

void zem_mouse_button__nodeInstanceTriggerStop(void **instance) {
  auto *context = static_cast<MouseButtonContext *>(*instance);
  if (!context) return;
  // Set ahead of the stop calls, as for the keyboard, so the restart helper turns away whatever
  // comes later.
  context->stopped = true;
  stopMouseButton(context);
}

void zem_mouse_button__nodeInstanceFini(void **instance) {
  auto *context = static_cast<MouseButtonContext *>(*instance);
  if (!context) return;
  ZemRelease(context->pressListener);
  ZemRelease(context->releaseListener);
  context->pressListener = context->releaseListener = nullptr;
}

// ---- zem.mouse.drag ----

void *zem_mouse_drag__nodeInstanceInit(void) {
  auto *context = makeContext<MouseDragContext>("zem.mouse.drag", 35);
  // Fills each listener field that startMouseDrag and stopMouseDrag use, which is why those two
  // pass the fields on without checking them.
  context->pressListener = makeMouse();
  context->dragListener = makeMouse();
  context->releaseListener = makeMouse();
  return context;
}

void zem_mouse_drag__nodeInstanceTriggerStart(void **instance, ZemWindowReference window, ZemMouseButton button,
                                              ZemModifierKey modifierKey, ZemPointTrigger dragStarted,
                                              ZemPointTrigger dragMovedTo, ZemPointTrigger dragEnded) {
  auto *context = static_cast<MouseDragContext *>(*instance);
  if (!context || !context->stopped) return;
  context->stopped = false;
  startMouseDrag(context, window, button, modifierKey, dragStarted, dragMovedTo, dragEnded);
}

void zem_mouse_drag__nodeInstanceTriggerUpdate(void **instance, ZemWindowReference window, ZemMouseButton button,
                                               ZemModifierKey modifierKey, ZemPointTrigger dragStarted,
                                               ZemPointTrigger dragMovedTo, ZemPointTrigger dragEnded) {
  restartMouseDrag(instance, window, button, modifierKey, dragStarted, dragMovedTo, dragEnded);
}

void zem_mouse_drag__nodeInstanceEvent(void **instance, ZemWindowReference window, ZemMouseButton button,
                                       ZemModifierKey modifierKey, ZemPointTrigger dragStarted,
                                       ZemPointTrigger dragMovedTo, ZemPointTrigger dragEnded) {
  restartMouseDrag(instance, window, button, modifierKey, dragStarted, dragMovedTo, dragEnded);
}

void zem_mouse_drag__nodeInstanceTriggerStop(void **instance) {
  auto *context = static_cast<MouseDragContext *>(*instance);
  if (!context) return;
  context->stopped = true;
  stopMouseDrag(context);
}

void zem_mouse_drag__nodeInstanceFini(void **instance) {
  auto *context = static_cast<MouseDragContext *>(*instance);
  if (!context) return;
  // Three releases match the three retains made through makeMouse at init. A listener added to the
  // context needs its own release here, since freeing the struct does not reach it.
  ZemRelease(context->pressListener);
  ZemRelease(context->dragListener);
  ZemRelease(context->releaseListener);
  context->pressListener = context->dragListener = context->releaseListener = nullptr;
}

// ---- zem.mouse.move ----

void *zem_mouse_move__nodeInstanceInit(void) {
  auto *context = makeContext<MouseMoveContext>("zem.mouse.move", 37);
  // The remembered window and modifier key need no values yet: restartMouseMove compares them only
  // while the instance runs, and startMouseMove has stored them by then.
  context->moveListener = makeMouse();
  return context;
}

void zem_mouse_move__nodeInstanceTriggerStart(void **instance, ZemWindowReference window, ZemModifierKey modifierKey,
                                              ZemPointTrigger movedTo) {
  auto *context = static_cast<MouseMoveContext *>(*instance);
  if (!context || !context->stopped) return;
  context->stopped = false;
  // Also records the window and modifier key, so an event that follows with the same two leaves
  // the new listener alone.
  startMouseMove(context, window, modifierKey, movedTo);
}

void zem_mouse_move__nodeInstanceTriggerUpdate(void **instance, ZemWindowReference window,
                                               ZemModifierKey modifierKey, ZemPointTrigger movedTo) {
  restartMouseMove(instance, window, modifierKey, movedTo);
}

void zem_mouse_move__nodeInstanceEvent(void **instance, ZemWindowReference window, ZemModifierKey modifierKey,
                                       ZemPointTrigger movedTo) {
  restartMouseMove(instance, window, modifierKey, movedTo);
}

void zem_mouse_move__nodeInstanceTriggerStop(void **instance) {
  auto *context = static_cast<MouseMoveContext *>(*instance);
  if (!context) return;
  context->stopped = true;
  // The window is not retained, so the reference is dropped with the stop rather than kept while
  // the window may go away. The next trigger start stores new values before they are compared
  // again.
  context->currentWindow = nullptr;
  context->currentModifierKey = ZemModifierKey_None;
  ZemMouse_stopListening(context->moveListener);
}

void zem_mouse_move__nodeInstanceFini(void **instance) {
  auto *context = static_cast<MouseMoveContext *>(*instance);
  if (!context) return;
  ZemRelease(context->moveListener);
  context->moveListener = nullptr;
}

}  // extern "C"

// Adjacent raw string literals join into one JSON text with nothing added between them, so a comma
// that separates two entries has to stand inside one of the pieces, as at the end of the first
// piece here.
ZEM_MODULE_DETAILS(zem_keyboard_button,
                   R"({"title":"Receive Keyboard Buttons","keywords":["type"],"version":"1.0.1",)"
                   R"("dependencies":["ZemKeyboard"],"node":{"isInterface":true}})")
ZEM_MODULE_DETAILS(zem_mouse_button,
                   R"({"title":"Receive Mouse Buttons","keywords":["trackpad","trackball","touchpad","cursor",)"
                   R"("pointer","click","tap"],"version":"1.0.3","dependencies":["ZemMouse"],)"
                   R"("node":{"isInterface":true}})")
ZEM_MODULE_DETAILS(zem_mouse_drag,
                   R"({"title":"Receive Mouse Drags","keywords":["trackpad","trackball","touchpad","cursor",)"
                   R"("pointer","move"],"version":"1.0.3","dependencies":["ZemMouse"],"node":{"isInterface":true}})")
ZEM_MODULE_DETAILS(zem_mouse_move,
                   R"({"title":"Receive Mouse Moves","keywords":["trackpad","trackball","touchpad","cursor",)"
                   R"("pointer"],"version":"1.0.5","dependencies":["ZemMouse"],"node":{"isInterface":true}})")
