/*
 * Turns input events into mouse callbacks. A start function registers a monitor whose handler
 * filters each event by modifier key and window, converts its place to composition coordinates and
 * calls the listener. Clicks take a longer path: each button-up is recorded on the main thread and
 * judged one double-click interval later on the listener's own queue. Separately, a counted,
 * mutex-guarded status follows the pointer and buttons so that they can be polled from other
 * threads. A listener has to be stopped before it is started again or let go, because stopping is
 * what gives up its monitors, window, queue and group.
 */
#include "library/mouse.h"

#include <math.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/input_view.h"
#include "platform/dispatch/dispatch.h"
#include "platform/input/input.h"

using zem::input::Event;
using zem::input::EventMask;

// The monitors of one listening role, and its click detection.
struct ZemMouseInternal {
  // Zero while idle, which stopListening takes to mean that no monitor needs removing. A start
  // stores its new handle here without looking at the old one, so a stop has to come between two
  // starts.
  zem::input::Monitor monitor = 0;
  // The left button with Control, for listeners of the right button.
  zem::input::Monitor controlClickMonitor = 0;
  // Queue and group exist only while clicks are listened for. A group that is not null tells
  // stopListening that there may be checks to wait for.
  zem::dispatch::Queue *clickQueue = nullptr;
  zem::dispatch::Group *clickGroup = nullptr;
  // The window the monitors use, held until they are removed.
  const void *heldWindow = nullptr;
};

namespace {

namespace input = zem::input;

// ---- Masks --------------------------------------------------------------------------

enum class Role { Presses, Releases, Drags };

// The role picks the row and the button the column, so the order of both enumerations has to match
// the table. The last column is the union of the other three: 0x2 | 0x2000000 | 0x8 = 0x200000a.
EventMask primaryMask(Role role, ZemMouseButton button) {
  static constexpr EventMask kMasks[3][4] = {
      {0x2, 0x2000000, 0x8, 0x200000a},    // presses: left, middle, right, any
      {0x4, 0x4000000, 0x10, 0x4000014},   // releases and clicks
      {0x40, 0x8000000, 0x80, 0x80000c0},  // drags
  };
  // Keeps the index within the four columns; a button outside the range gives a mask with no bits
  // set.
  if (button < ZemMouseButton_Left || button > ZemMouseButton_Any) return 0;
  return kMasks[static_cast<int>(role)][button];
}

// The left button's event of the role, which counts as the right button's
// when Control is held.
EventMask controlClickMask(Role role) {
  // The same values as the left column of primaryMask, row by row; a change to one table has to be
  // made in the other.
  static constexpr EventMask kMasks[3] = {0x2, 0x4, 0x40};
  return kMasks[static_cast<int>(role)];
}

// The drags of any button (0x80000c0) plus 0x20, so a move listener goes on receiving positions
// while a button is held.
constexpr EventMask kMovesMask = 0x80000e0;
constexpr EventMask kScrollsMask = 0x400000;
// The union of the presses, releases and drags of any button with the moves: 0x200000a | 0x4000014
// | 0x80000e0 = 0xe0000fe.
constexpr EventMask kStatusMask = 0xe0000fe;

// ---- Conversions ----------------------------------------------------------------------

ZemPoint2d viewPointToZem(const ZemInputView &view, double px, double py) {
  // Pixel centres are mapped, so the last column, not the edge after it, lands on +1. With an 800
  // by 600 viewport at 0, 0, px 0 gives -1 and px 799 gives +1, while py 599 gives 600 / 800 =
  // 0.75. The viewport has to be more than one point wide and high, since both w - 1 and h - 1 act
  // as divisors.
  double x0 = view.viewportX, y0 = view.viewportY, w = view.viewportWidth, h = view.viewportHeight;
  double x = 2 * (px - x0 - (w - 1) / 2) / (w - 1);
  float y1 = static_cast<float>(2 * (py - y0 - (h - 1) / 2) / (w - 1));
  // Undoes the w - 1 of the line above and scales by h - 1 instead, so the top row comes out at
  // exactly h / w and the bottom row at -h / w.
  double y = y1 / ((w / (w - 1)) * ((h - 1) / h));
  return ZemPoint2d{static_cast<float>(x), static_cast<float>(y)};
}

// Window points (from the view's bottom left, y up), rounded to whole points
// as the pointer's hot spot lies: x to the nearest, y less one.
ZemPoint2d windowPointToZem(const ZemInputView &view, bool *inside, double x, double y) {
  double px = static_cast<int32_t>(lround(x));
  // Taking one off turns a height above the bottom into a row index. In a view 600 high, an event
  // at y 0 from the top arrives here as 600 and becomes row 599; one at 599 arrives as 1 and
  // becomes row 0.
  double py = static_cast<int32_t>(lround(y - 1));
  *inside = px >= 0 && px < view.width && py >= 0 && py < view.height;
  return viewPointToZem(view, px, py);
}

// The view fills its screen in full screen.
ZemPoint2d fullScreenPointToZem(const ZemInputView &view, bool *inside, double rootX, double rootY) {
  // Both values are still counted from the screen's top left, y down; the flip to a bottom-left
  // origin comes in the return, where row 0 of a screen 1080 high becomes 1079.
  double px = lround(rootX - view.screenX);
  double py = lround(rootY - view.screenY);
  *inside = px >= 0 && px < view.screenWidth && py >= 0 && py < view.screenHeight;
  return viewPointToZem(view, px, view.screenHeight - 1 - py);
}

// A screen point in the view's window points.
void rootToWindowPoint(const ZemInputView &view, double rootX, double rootY, double *x, double *y) {
  *x = rootX - view.rootX;
  *y = view.height - (rootY - view.rootY);
}

// Where an event happened, in the view's window points.
void eventWindowPoint(const ZemInputView &view, const Event &event, double *x, double *y) {
  // The event's own coordinates are relative to the window it was reported for, so they serve only
  // when that is the view itself. Otherwise the place is worked out from the screen position. The
  // null test keeps an absent view from matching an event without a window.
  if (view.view && event.window == view.view) {
    *x = event.x;
    *y = view.height - event.y;
    return;
  }
  rootToWindowPoint(view, event.rootX, event.rootY, x, y);
}

// Both axes are divided by the width, which keeps them in one unit, and y changes sign because
// event deltas grow downward. In a view 800 wide, 400 right and 40 down become (1, -0.1).
ZemPoint2d deltaToZem(const ZemInputView &view, double dx, double dy) {
  double w = view.width;
  return ZemPoint2d{static_cast<float>(2 * dx / w), static_cast<float>(-2 * dy / w)};
}

// Screen points from the main screen's top left.
ZemPoint2d screenPoint(double rootX, double rootY) {
  // Subtracting the main screen's origin means that a pointer left of or above that screen gets
  // negative coordinates.
  double x = 0, y = 0, width, height;
  input::mainScreenFrame(&x, &y, &width, &height);
  return ZemPoint2d{static_cast<float>(rootX - x), static_cast<float>(rootY - y)};
}

// ---- The position rule ------------------------------------------------------------------

// Where the event puts the pointer, and whether that is inside the window's
// view (or, without a window, inside some graphics window's view). False when
// the event is none of the listener's business.
bool eventPosition(const Event &event, ZemWindowReference window, ZemModifierKey modifierKey, ZemPoint2d *point, bool *inside) {
  // Comes before the outputs are touched: after this refusal neither *point nor *inside has been
  // written, so callers have to test the result first.
  if (!ZemModifierKey_doMacEventFlagsMatch(event.modifierFlags, modifierKey)) return false;
  *inside = false;
  if (window) {
    ZemInputView view;
    if (!ZemInputView_ofWindow(window, &view)) return false;
    // A full-screen view is located by screen position alone, without comparing toplevels; a
    // windowed one accepts just the events of its own toplevel.
    if (view.fullScreen) {
      *point = fullScreenPointToZem(view, inside, event.rootX, event.rootY);
    } else if (event.toplevel == view.toplevel) {
      double x, y;
      eventWindowPoint(view, event, &x, &y);
      *point = windowPointToZem(view, inside, x, y);
    } else {
      return false;  // another window's
    }
    *inside = *inside && !ZemMouse_isResizing();
    return true;
  }
  // Without a listener window the event's toplevel decides: if it belongs to no known graphics
  // window, *inside stays false, yet the screen point is still delivered and the result is true.
  const void *under = ZemInputView_windowOfToplevel(event.toplevel);
  ZemInputView view;
  if (under && ZemInputView_ofWindow(under, &view)) {
    double x = event.rootX - view.rootX, y = event.rootY - view.rootY;
    *inside = x >= 0 && x < view.width && y >= 0 && y < view.height;
  }
  *point = screenPoint(event.rootX, event.rootY);
  return true;
}

// fireRegardlessOfPosition waives just the inside test. An event with the wrong modifiers, or of
// another window, is still dropped by eventPosition.
void fireMousePositionIfNeeded(const Event &event, ZemWindowReference window, ZemModifierKey modifierKey,
                               bool fireRegardlessOfPosition, const ZemMouseCallback &callback) {
  ZemPoint2d point;
  bool inside;
  if (!eventPosition(event, window, modifierKey, &point, &inside)) return;
  if (inside || fireRegardlessOfPosition) callback(point);
}

// ---- Deltas and scrolls --------------------------------------------------------------------

void fireDeltaIfNeeded(const Event &event, ZemWindowReference window, ZemModifierKey modifierKey, const ZemMouseCallback &callback) {
  if (!ZemModifierKey_doMacEventFlagsMatch(event.modifierFlags, modifierKey)) return;
  double dx = event.deltaX, dy = event.deltaY;
  // Drops an event only when both axes are practically still; a purely horizontal movement of 3
  // points passes.
  if (fabs(dx) < 1e-4 && fabs(dy) < 1e-4) return;
  // Without a window there is no width to scale by, so the callback gets the raw deltas in points,
  // y growing downward.
  if (!window) {
    callback(ZemPoint2d{static_cast<float>(dx), static_cast<float>(dy)});
    return;
  }
  ZemInputView view;
  if (!ZemInputView_ofWindow(window, &view)) return;
  if (view.fullScreen) {
    bool inside;
    // Called for its inside flag alone; the converted point is not used. A windowed view below has
    // no such test and reports movement for any event of its toplevel.
    fullScreenPointToZem(view, &inside, event.rootX, event.rootY);
    if (inside) callback(deltaToZem(view, dx, dy));
    return;
  }
  if (event.toplevel != view.toplevel) return;
  callback(deltaToZem(view, dx, dy));
}

void fireScrollDeltaIfNeeded(const Event &event, ZemWindowReference window, ZemModifierKey modifierKey,
                             const ZemMouseCallback &callback) {
  if (!ZemModifierKey_doMacEventFlagsMatch(event.modifierFlags, modifierKey)) return;
  // Only x changes sign: deltas of 2 and 1 are reported as (-2, 1). Unlike pointer deltas these
  // are not scaled by the view; the window merely filters which events count.
  ZemPoint2d d{static_cast<float>(-event.deltaX), static_cast<float>(event.deltaY)};
  if (fabsf(d.x) < 1e-5f && fabsf(d.y) < 1e-5f) return;
  if (window) {
    ZemInputView view;
    if (!ZemInputView_ofWindow(window, &view) || event.toplevel != view.toplevel) return;
  }
  callback(d);
}

// ---- Clicks -----------------------------------------------------------------------------

// The click detection of one listener. Each button-up of the watched button
// becomes the newest click of its run (a run is a press and the quick
// presses that follow it nearby); its check, one double-click interval
// later, fires only if no later click of the same run superseded it. So a
// double click fires the double-click trigger alone, and two single clicks
// apart from each other fire twice.
struct Clicks {
  // Entries may be null. A null trigger still takes part in the detection, it just has nothing to
  // call.
  ZemMouseTrigger triggers[3];  // single, double, triple and more
  ZemWindowReference window;
  // Guards newestOfRun, which the main thread writes and the click queue reads and erases. The
  // other fields are set before the monitors are added and not changed afterwards, so they need no
  // lock.
  std::mutex mutex;
  std::map<uint64_t, uint64_t> newestOfRun;  // run -> sequence of its newest click
};

void fireMouseClickIfNeeded(const std::shared_ptr<Clicks> &clicks, zem::dispatch::Queue *queue,
                            zem::dispatch::Group *group, const Event &event, ZemModifierKey modifierKey) {
  if (!ZemModifierKey_doMacEventFlagsMatch(event.modifierFlags, modifierKey)) return;
  int32_t count = event.clickCount;
  // Decided now, on the main thread: the check only compares and fires.
  ZemPoint2d point{};
  bool inside = false;
  // A release outside the view, or one that eventPosition refuses, is still recorded and checked
  // below, with fire false, so that it supersedes the earlier clicks of its run without firing
  // itself.
  bool fire = eventPosition(event, clicks->window, modifierKey, &point, &inside) && inside;
  uint64_t run = event.clickRun, sequence = event.sequence;
  {
    std::lock_guard lock(clicks->mutex);
    clicks->newestOfRun[run] = sequence;
  }
  // By now this release is the newest of its run, so earlier checks of the run will not fire,
  // while it schedules no check of its own.
  if (count < 1) return;
  // Checked even without a trigger for this count, so that it still
  // supersedes the run's earlier clicks and its entry is cleared.
  ZemMouseTrigger trigger = clicks->triggers[count >= 3 ? 2 : count - 1];
  // Entered before the check is scheduled, so that a groupWait in stopListening counts it from the
  // start. Each enter is matched by the leave at the end of the check.
  zem::dispatch::groupEnter(group);
  // The interval is in seconds and dispatch wants nanoseconds: 0.5 becomes 500,000,000.
  auto delay = static_cast<int64_t>(input::doubleClickInterval() * zem::dispatch::kNsecPerSec);
  zem::dispatch::after(zem::dispatch::time(zem::dispatch::kTimeNow, delay), queue,
                       [clicks, trigger, fire, point, run, sequence, group] {
                         // For a double click in run 7 with sequences 10 and 14, the first check
                         // finds 14 stored, so it neither fires nor erases; the second finds its
                         // own 14, erases the entry and calls triggers[1]. The lock ends before
                         // the trigger runs, so a slow trigger does not hold up the recording of
                         // new clicks.
                         bool newest;
                         {
                           std::lock_guard lock(clicks->mutex);
                           auto found = clicks->newestOfRun.find(run);
                           newest = found != clicks->newestOfRun.end() && found->second == sequence;
                           if (newest) clicks->newestOfRun.erase(found);
                         }
                         if (newest && fire && trigger) trigger(point);
                         // The listener waits for this leave before it lets the group go.
                         zem::dispatch::groupLeave(group);
                       });
}

// ---- Starting ----------------------------------------------------------------------------

void holdWindow(ZemMouseInternal *mouse, ZemWindowReference window) {
  // The new window is held before the old one is released, so starting again on the same window
  // leaves no moment without a hold.
  ZemInputView_releaseWindow(std::exchange(mouse->heldWindow, ZemInputView_holdWindow(window)));
}

// A null trigger becomes a callback that does nothing, since the handlers call their callback
// untested and calling an empty std::function throws.
ZemMouseCallback callbackOf(ZemMouseTrigger trigger) {
  if (!trigger) return [](ZemPoint2d) {};
  return [trigger](ZemPoint2d point) { trigger(point); };
}

void startPositions(ZemMouseInternal *mouse, Role role, ZemMouseCallback callback, ZemMouseButton button, ZemWindowReference window,
                    ZemModifierKey modifierKey, bool fireRegardlessOfPosition) {
  if (!mouse) return;
  holdWindow(mouse, window);
  // One callback object is shared by both monitors, so any state it carries is the same whichever
  // of them fires.
  auto shared = std::make_shared<const ZemMouseCallback>(std::move(callback));
  mouse->monitor = input::addMonitor(primaryMask(role, button), [=](const Event &event) {
    fireMousePositionIfNeeded(event, window, modifierKey, fireRegardlessOfPosition, *shared);
  });
  // The Control monitor replaces the listener's modifier key with Control. It is not needed for
  // ZemMouseButton_Any, whose mask already contains the left button; there a Control press goes
  // through the ordinary modifier test.
  if (button == ZemMouseButton_Right) {
    mouse->controlClickMonitor = input::addMonitor(controlClickMask(role), [=](const Event &event) {
      fireMousePositionIfNeeded(event, window, ZemModifierKey_Control, fireRegardlessOfPosition, *shared);
    });
  }
}

// Reports where the pointer is without waiting for an event. There is no event whose modifiers
// could be matched, so it is limited to listeners that ask for no particular key.
void fireInitialEvent(ZemWindowReference window, ZemModifierKey modifierKey, const ZemMouseCallback &callback) {
  if (!window || (modifierKey != ZemModifierKey_Any && modifierKey != ZemModifierKey_None)) return;
  // Counting in first makes sure that the status holds a current position, even if nobody else was
  // using it; the matching disuse follows the callback.
  ZemMouseStatus_use();
  ZemPoint2d position{};
  ZemBoolean pressed = false;
  // With onlyWhenActive false the answer is true and the position is set even for a pointer
  // outside the view, so the callback runs in that case too.
  if (ZemMouse_getStatus(&position, &pressed, ZemMouseButton_Any, window, ZemModifierKey_Any, false)) callback(position);
  ZemMouseStatus_disuse();
}

void startMoves(ZemMouseInternal *mouse, ZemMouseCallback callback, ZemWindowReference window, ZemModifierKey modifierKey) {
  if (!mouse) return;
  holdWindow(mouse, window);
  auto shared = std::make_shared<const ZemMouseCallback>(std::move(callback));
  mouse->monitor = input::addMonitor(kMovesMask, [=](const Event &event) {
    fireMousePositionIfNeeded(event, window, modifierKey, true, *shared);
  });
  // Comes after the monitor is in place and runs on the calling thread. A start from another
  // thread has to expect the callback there as well as on the main thread.
  fireInitialEvent(window, modifierKey, *shared);
}

void startScrolls(ZemMouseInternal *mouse, ZemMouseCallback callback, ZemWindowReference window, ZemModifierKey modifierKey) {
  if (!mouse) return;
  holdWindow(mouse, window);
  auto shared = std::make_shared<const ZemMouseCallback>(std::move(callback));
  mouse->monitor = input::addMonitor(
      kScrollsMask, [=](const Event &event) { fireScrollDeltaIfNeeded(event, window, modifierKey, *shared); });
}

// ---- The shared mouse status ------------------------------------------------------------

// The count and the monitor change only on the main thread, so a use and a
// disuse from two threads cannot cross between the count and the monitor.
int statusUsers = 0;
// Zero while no user is counted in; set by the first use and cleared by the last disuse.
input::Monitor statusMonitor = 0;

// Written by the main thread, read from any.
std::mutex statusMutex;
// The main screen's origin is kept beside the pointer so that getStatus can compute screen points
// on any thread without asking for the screen frame.
struct Status {
  double rootX = 0, rootY = 0;
  double screenX = 0, screenY = 0;  // the main screen's top left when last asked
  bool left = false, middle = false, right = false;
} status;

// Every event updates the position; moves and drags end there, at the default case. A press during
// a resize does not set its button, though it leaves one that is already down alone, and a release
// clears its button in any case.
void followStatus(const Event &event) {
  std::lock_guard lock(statusMutex);
  status.rootX = event.rootX;
  status.rootY = event.rootY;
  bool resizing = ZemMouse_isResizing();
  switch (event.type) {
    case input::LeftMouseDown: status.left = status.left || !resizing; break;
    case input::RightMouseDown: status.right = status.right || !resizing; break;
    case input::OtherMouseDown: status.middle = status.middle || !resizing; break;
    case input::LeftMouseUp: status.left = false; break;
    case input::RightMouseUp: status.right = false; break;
    case input::OtherMouseUp: status.middle = false; break;
    default: break;
  }
}

}  // namespace

extern "C" {

ZemMouse ZemMouse_make(void) {
  ZemInputView_prepareInput();
  auto *mouse = new ZemMouseInternal;
  // The deleter frees just the struct, whose members are plain handles and pointers. Whatever they
  // refer to is given up by stopListening, which therefore has to run before the context goes.
  ZemRegister(mouse, +[](void *pointer) { delete static_cast<ZemMouseInternal *>(pointer); });
  return mouse;
}

void ZemMouse_startListeningForMoves(ZemMouse mouse, ZemMouseTrigger trigger, ZemWindowReference window, ZemModifierKey modifierKey) {
  startMoves(mouse, callbackOf(trigger), window, modifierKey);
}

void ZemMouse_startListeningForMovesWithCallback(ZemMouse mouse, ZemMouseCallback callback, ZemWindowReference window,
                                                 ZemModifierKey modifierKey) {
  startMoves(mouse, std::move(callback), window, modifierKey);
}

void ZemMouse_startListeningForDeltas(ZemMouse mouse, ZemMouseTrigger trigger, ZemWindowReference window, ZemModifierKey modifierKey) {
  if (!mouse) return;
  ZemMouseCallback callback = callbackOf(trigger);
  mouse->monitor = input::addMonitor(
      kMovesMask, [=](const Event &event) { fireDeltaIfNeeded(event, window, modifierKey, callback); });
}

void ZemMouse_startListeningForScrolls(ZemMouse mouse, ZemMouseTrigger trigger, ZemWindowReference window,
                                       ZemModifierKey modifierKey) {
  startScrolls(mouse, callbackOf(trigger), window, modifierKey);
}

void ZemMouse_startListeningForScrollsWithCallback(ZemMouse mouse, ZemMouseCallback callback, ZemWindowReference window,
                                                   ZemModifierKey modifierKey) {
  startScrolls(mouse, std::move(callback), window, modifierKey);
}

void ZemMouse_startListeningForPresses(ZemMouse mouse, ZemMouseTrigger trigger, ZemMouseButton button, ZemWindowReference window,
                                       ZemModifierKey modifierKey) {
  startPositions(mouse, Role::Presses, callbackOf(trigger), button, window, modifierKey, false);
}

void ZemMouse_startListeningForPressesWithCallback(ZemMouse mouse, ZemMouseCallback callback, ZemMouseButton button,
                                                   ZemWindowReference window, ZemModifierKey modifierKey) {
  startPositions(mouse, Role::Presses, std::move(callback), button, window, modifierKey, false);
}

void ZemMouse_startListeningForReleases(ZemMouse mouse, ZemMouseTrigger trigger, ZemMouseButton button, ZemWindowReference window,
                                        ZemModifierKey modifierKey, bool fireRegardlessOfPosition) {
  startPositions(mouse, Role::Releases, callbackOf(trigger), button, window, modifierKey, fireRegardlessOfPosition);
}

void ZemMouse_startListeningForReleasesWithCallback(ZemMouse mouse, ZemMouseCallback callback, ZemMouseButton button,
                                                    ZemWindowReference window, ZemModifierKey modifierKey,
                                                    bool fireRegardlessOfPosition) {
  startPositions(mouse, Role::Releases, std::move(callback), button, window, modifierKey, fireRegardlessOfPosition);
}

// The trigger form reports drags wherever they lead, while the callback form below leaves that
// choice to its caller.
void ZemMouse_startListeningForDrags(ZemMouse mouse, ZemMouseTrigger trigger, ZemMouseButton button, ZemWindowReference window,
                                     ZemModifierKey modifierKey) {
  startPositions(mouse, Role::Drags, callbackOf(trigger), button, window, modifierKey, true);
}

void ZemMouse_startListeningForDragsWithCallback(ZemMouse mouse, ZemMouseCallback callback, ZemMouseButton button,
                                                 ZemWindowReference window, ZemModifierKey modifierKey,
                                                 bool fireRegardlessOfPosition) {
  startPositions(mouse, Role::Drags, std::move(callback), button, window, modifierKey, fireRegardlessOfPosition);
}

void ZemMouse_startListeningForClicks(ZemMouse mouse, ZemMouseTrigger singleClickTrigger,
                                      ZemMouseTrigger doubleClickTrigger, ZemMouseTrigger tripleClickTrigger,
                                      ZemMouseButton button, ZemWindowReference window, ZemModifierKey modifierKey) {
  if (!mouse) return;
  holdWindow(mouse, window);
  // Queue, group and Clicks have to exist before the monitors are added, because the handlers
  // capture them.
  mouse->clickQueue = zem::dispatch::queueCreate("zem.mouse.click");
  mouse->clickGroup = zem::dispatch::groupCreate();
  // Shared by the handlers and by each scheduled check, so it lives until the last of them is
  // gone.
  auto clicks = std::make_shared<Clicks>();
  clicks->triggers[0] = singleClickTrigger;
  clicks->triggers[1] = doubleClickTrigger;
  clicks->triggers[2] = tripleClickTrigger;
  clicks->window = window;
  // Stopping removes the monitors before it lets the queue and group go.
  zem::dispatch::Queue *queue = mouse->clickQueue;
  zem::dispatch::Group *group = mouse->clickGroup;
  // Clicks are recognised on the button's release, hence the releases mask; the press itself is
  // not watched.
  mouse->monitor = input::addMonitor(primaryMask(Role::Releases, button), [=](const Event &event) {
    fireMouseClickIfNeeded(clicks, queue, group, event, modifierKey);
  });
  // Both monitors feed the same Clicks, so right clicks and Control clicks are judged by one
  // record of runs.
  if (button == ZemMouseButton_Right) {
    mouse->controlClickMonitor = input::addMonitor(controlClickMask(Role::Releases), [=](const Event &event) {
      fireMouseClickIfNeeded(clicks, queue, group, event, ZemModifierKey_Control);
    });
  }
}

void ZemMouse_stopListening(ZemMouse mouse) {
  if (!mouse) return;
  // Removal happens on the thread the handlers run on, so none of them is halfway through, and no
  // further check can be scheduled once it is done.
  ZemApp_executeOnMainThread([mouse] {
    if (!mouse->monitor) return;
    input::removeMonitor(mouse->monitor);
    mouse->monitor = 0;
    // This handle is 0 unless the right button was listened for, so removeMonitor has to accept 0.
    input::removeMonitor(mouse->controlClickMonitor);
    mouse->controlClickMonitor = 0;
  });
  if (mouse->clickGroup) {
    // Blocks for up to about one double-click interval. Queue and group may be released only after
    // it, as pending checks still run on the one and leave the other.
    zem::dispatch::groupWait(mouse->clickGroup, zem::dispatch::kTimeForever);
    zem::dispatch::release(mouse->clickQueue);
    zem::dispatch::release(mouse->clickGroup);
    mouse->clickQueue = nullptr;
    mouse->clickGroup = nullptr;
  }
  // No handler can use the window any more.
  ZemInputView_releaseWindow(std::exchange(mouse->heldWindow, nullptr));
}

void ZemMouseStatus_use(void) {
  ZemApp_init();
  ZemApp_executeOnMainThread([] {
    // Only the first user sets things up; later ones just raise the count and share the running
    // monitor.
    if (statusUsers++ > 0) return;
    if (!input::isInstalled() && ZemInputView_haveInput()) input::install();
    // Asks for the pointer at once, so that getStatus has a position before the first event
    // arrives.
    double x = 0, y = 0, screenX = 0, screenY = 0, width, height;
    input::pointerLocation(&x, &y);
    input::mainScreenFrame(&screenX, &screenY, &width, &height);
    {
      std::lock_guard lock(statusMutex);
      // Also clears what an earlier period of use left behind. All buttons start as up, so one
      // already held is not reported until it is pressed again.
      status = Status{x, y, screenX, screenY, false, false, false};
    }
    statusMonitor = input::addMonitor(kStatusMask, followStatus);
  });
}

void ZemMouseStatus_disuse(void) {
  ZemApp_executeOnMainThread([] {
    // A disuse too many is ignored, so the count cannot go below zero. From 2 it drops to 1 and
    // returns; from 1 it drops to 0 and the monitor is removed.
    if (statusUsers == 0 || --statusUsers > 0) return;
    input::removeMonitor(statusMonitor);
    statusMonitor = 0;
  });
}

// *pressed is read as well as written: the caller has to initialise it and, when polling, pass
// back the previous answer.
bool ZemMouse_getStatus(ZemPoint2d *position, ZemBoolean *pressed, ZemMouseButton button, ZemWindowReference window,
                        ZemModifierKey modifierKey, bool onlyWhenActive) {
  if (onlyWhenActive && !input::focusedToplevel()) return false;
  Status now;
  {
    std::lock_guard lock(statusMutex);
    // Works on a copy, so the lock is not held during the window lookup and the conversions.
    now = status;
  }
  if (window) {
    ZemInputView view;
    ZemInputView_ofWindow(window, &view);
    bool inside;
    if (view.fullScreen) {
      *position = fullScreenPointToZem(view, &inside, now.rootX, now.rootY);
    } else {
      double x, y;
      rootToWindowPoint(view, now.rootX, now.rootY, &x, &y);
      *position = windowPointToZem(view, &inside, x, y);
      // The focus matters for windowed views only; a full-screen view goes by position alone.
      inside = inside && view.focused;
    }
    // *position is already written here. When *pressed came in true, the code goes on to look at
    // the button, so a drag that leaves the view keeps reporting true until the release.
    if (!inside && !*pressed) return true;
  } else {
    *position = ZemPoint2d{static_cast<float>(now.rootX - now.screenX), static_cast<float>(now.rootY - now.screenY)};
  }
  bool down = false;
  switch (button) {
    case ZemMouseButton_Left: down = now.left; break;
    case ZemMouseButton_Middle: down = now.middle; break;
    case ZemMouseButton_Any: down = now.left || now.middle || now.right; break;
    case ZemMouseButton_Right:
      // Left with Control answers for the right button and returns before the modifier test, so it
      // counts whatever modifierKey asks for.
      if (now.left && (input::currentModifierFlags() & ZemModifierFlag_Control)) {
        *pressed = true;
        return true;
      }
      down = now.right;
      break;
  }
  *pressed = down && ZemModifierKey_doMacEventFlagsMatch(input::currentModifierFlags(), modifierKey);
  return true;
}

ZemPoint2d ZemMouse_convertWindowToZemCoordinates(ZemWindowReference window, bool *inside, double x, double y) {
  ZemInputView view;
  ZemInputView_ofWindow(window, &view);
  // Stands in when the caller passes null because it does not want the inside answer.
  bool ignored;
  return windowPointToZem(view, inside ? inside : &ignored, x, y);
}

ZemPoint2d ZemMouse_convertViewToZemCoordinates(ZemWindowReference window, double x, double y) {
  ZemInputView view;
  ZemInputView_ofWindow(window, &view);
  return viewPointToZem(view, x, y);
}

ZemPoint2d ZemMouse_convertFullScreenToZemCoordinates(ZemWindowReference window, bool *inside, double x, double y) {
  ZemInputView view;
  ZemInputView_ofWindow(window, &view);
  bool ignored;
  return fullScreenPointToZem(view, inside ? inside : &ignored, x, y);
}

ZemPoint2d ZemMouse_convertDeltaToZemCoordinates(ZemWindowReference window, double dx, double dy) {
  ZemInputView view;
  ZemInputView_ofWindow(window, &view);
  return deltaToZem(view, dx, dy);
}

// Consulted for window positions and for the shared status. A true result would make every
// position in a window count as outside and keep new presses from being recorded.
bool ZemMouse_isResizing(void) { return false; }

void ZemMouse_GetScreenDimensions(ZemInteger *width, ZemInteger *height) {
  double x = 0, y = 0, w = 0, h = 0;
  // The block writes this function's locals by reference, so the lines below rely on the call
  // returning after the block has run.
  ZemApp_executeOnMainThread([&] { input::mainScreenFrame(&x, &y, &w, &h); });
  // Either output may be null. The cast drops any fraction, so 1512.5 becomes 1512.
  if (width) *width = static_cast<ZemInteger>(w);
  if (height) *height = static_cast<ZemInteger>(h);
}

}  // extern "C"
