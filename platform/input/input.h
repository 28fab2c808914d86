#pragma once
// The input hub: every mouse and keyboard event of the application, seen by
// every monitor that asks for its kind, and never consumed.
//
// Installed once on the main thread, the hub becomes the toolkit's event
// handler: it turns each event into a plain record, calls the monitors whose
// mask has the event's type, in the order they were added, then hands the
// event on to the toolkit as if the hub were not there. Nothing else in the
// program installs an event handler.
//
// What the toolkit leaves out, the hub adds: click counts on presses and
// releases (within the double-click time and distance of the toolkit's
// settings), the modifier flags after a modifier key changed them (the X
// server reports those before), auto-repeat (a press of a key that is
// already down), moves as deltas, and which of the application's windows has
// the keyboard focus.
//
// Monitors run on the main thread. Positions are points, from the top left,
// y growing downward.

#include <stddef.h>
#include <stdint.h>

#include <functional>

#include "platform/keys/modifiers.h"

namespace zem::input {

// Event types, numbered so that a mask has bit n set for type n.
enum EventType : uint8_t {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  RightMouseUp = 4,
  MouseMoved = 5,
  LeftMouseDragged = 6,
  RightMouseDragged = 7,
  KeyDown = 10,
  KeyUp = 11,
  FlagsChanged = 12,  // a modifier key went down or up
  ScrollWheel = 22,
  OtherMouseDown = 25,
  OtherMouseUp = 26,
  OtherMouseDragged = 27,
};

using EventMask = uint64_t;
constexpr EventMask maskOf(EventType type) { return EventMask{1} << type; }

struct Event {
  EventType type;
  // Increases by one with every event the hub hands out.
  uint64_t sequence;
  // The modifier keys down (platform/keys/modifiers.h), after the event.
  ZemModifierFlags modifierFlags;
  // The toolkit window (GdkWindow) the event was delivered to and its
  // toplevel; a pointer grabbed by a press keeps going to the pressed window
  // while it is dragged outside.
  void *window;
  void *toplevel;
  double x, y;          // in `window`
  double rootX, rootY;  // on the screen
  // Presses and releases: the X button number (1 left, 2 middle, 3 right, 8,
  // 9 …), the click count (a release has its press's), and the sequence
  // number of the press that began this run of clicks.
  uint32_t button;
  int32_t clickCount;
  uint64_t clickRun;
  // Moves and drags: the pointer's movement since the last pointer event.
  // Scrolls: the wheel's movement, positive up and to the left.
  double deltaX, deltaY;
  // Keys: the X keycode, the layout group, and whether the key was already down.
  uint32_t keycode;
  uint32_t group;
  bool isRepeat;
};

using Handler = std::function<void(const Event &event)>;
// 0 is no monitor.
using Monitor = uint64_t;

// From any thread. A monitor with mask 0 is kept and never called.
Monitor addMonitor(EventMask mask, Handler handler);
// From any thread; 0 and unknown monitors are ignored. Called on the main
// thread (or from a monitor), the handler is not called again once this
// returns; from another thread a call under way may still finish.
void removeMonitor(Monitor monitor);
// The monitors added and not yet removed.
size_t monitorCount();

// Main thread. Becomes the toolkit's event handler, loads the keymap and
// follows its changes; later calls do nothing. False when the toolkit has no
// display, in which case no event ever arrives. With the null back end
// (platform/backend/backend.h) no toolkit is asked: the keymap is a US
// keyboard's, and events come only from injectEvent.
bool install();

// A scripted event, handed to the monitors as the toolkit's are: on the main
// thread (waiting for it when called from another), once the hub is
// installed (dropped before). The hub gives it its sequence number; a press
// or release without a click count counts one click that starts its run;
// its modifier flags become the current ones, its toplevel (if any) the
// window with the keyboard focus, and its screen point (unless it is a key's)
// the pointer's location. The windows it names are the listeners' own (with
// the null back end, graphics windows; one that has gone since counts as no
// window of this application). Meant for the null back
// end: with the real one, it comes between the toolkit's events.
void injectEvent(const Event &event);

// The null back end's one screen, in points.
constexpr double kNullScreenWidth = 1280, kNullScreenHeight = 800;
bool isInstalled();

// The toolkit's event handler itself (takes a GdkEvent*), for benchmarks.
void handleEvent(void *gdkEvent);

// Seconds between the clicks of a double click, from the toolkit's settings.
double doubleClickInterval();
// The modifier flags of the last event.
ZemModifierFlags currentModifierFlags();
// The toplevel window (GdkWindow) of this application that has the keyboard
// focus, or null when none has.
void *focusedToplevel();

// Main thread: where the pointer is on the screen now, and the frame of the
// main screen (the primary monitor); false without a display, and for the
// pointer once the connection to the display is lost.
bool pointerLocation(double *rootX, double *rootY);
bool mainScreenFrame(double *x, double *y, double *width, double *height);

}  // namespace zem::input
