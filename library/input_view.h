#pragma once
// What the mouse and keyboard listeners know of a graphics window: its
// toolkit windows, its view's size and viewport, where the view is on the
// screen, whether it is full screen or has the focus, and its screen.
// Graphics windows (library/graphics_window.h) answer from the state they
// publish; tests put windows of their own in their place with
// ZemInputView_setLookup.
//
// Window arguments are ZemWindowReference values: the graphics window
// object a window node made.

#include <stdbool.h>

struct ZemInputView {
  // The window's toplevel GdkWindow and the view's own GdkWindow; known on
  // the main thread only, null elsewhere.
  void *toplevel;
  void *view;
  // The view's size and, inside it, the viewport the scene is drawn in
  // (letterboxed in full screen): points, from the view's bottom left, y up.
  double width, height;
  double viewportX, viewportY, viewportWidth, viewportHeight;
  // The view's top left on the screen (root window points, y down).
  double rootX, rootY;
  bool fullScreen;
  bool focused;  // the window has the keyboard focus
  // The frame of the screen the window is on (root window points, y down).
  double screenX, screenY, screenWidth, screenHeight;
};

struct ZemInputViewLookup {
  // Fills the view of a graphics window; false when it has none (closed).
  // Called from any thread.
  bool (*viewOfWindow)(const void *window, ZemInputView *view);
  // The graphics window whose toplevel GdkWindow this is, or null for a
  // window that is no graphics window. Called on the main thread.
  const void *(*windowOfToplevel)(void *toplevel);
};

// Replaces the lookup; a null member answers "none".
void ZemInputView_setLookup(ZemInputViewLookup lookup);
bool ZemInputView_ofWindow(const void *window, ZemInputView *view);
const void *ZemInputView_windowOfToplevel(void *toplevel);

// A listener uses its window on every event, on the main thread, until it
// stops. Its hold keeps a window that is a heap value alive meanwhile, though
// every other holder let it go (a node's window port taking a new value):
// the value given back, retained, is what ZemInputView_releaseWindow lets
// go once the listener's handlers are removed. Null for anything else (no
// window, a window on its way out, a test's stand-in), which is not held.
// The last release frees the window: it is made on the stopping thread,
// never inside an event's handler.
const void *ZemInputView_holdWindow(const void *window);
void ZemInputView_releaseWindow(const void *held);

// Whether input events can come: a display, or the null back end's scripted
// events (platform/backend/backend.h).
bool ZemInputView_haveInput(void);

// Brings up the toolkit and the input hub (platform/input) once a display
// is there; from any thread, waiting for the main thread the first time.
void ZemInputView_prepareInput(void);
// With a display, has the main thread do the same as soon as it serves its
// queue, and returns at once.
void ZemInputView_prepareInputSoon(void);
