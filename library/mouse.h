#pragma once
// The mouse listener: mouse moves, presses, releases, drags, clicks and
// scrolls of the application, handed to trigger functions (or callbacks) as
// points in the composition coordinates of a graphics window.
//
// A listener context serves one role at a time: start one kind of listening,
// stop, start again. Listening never takes an event from the application.
// Triggers and callbacks run on the main thread, except the click triggers,
// which run on the context's click queue one double-click interval after the
// button went up, once it is clear that no further click of the same run
// followed.
//
// Composition coordinates: the origin is the centre of the view's viewport,
// x is -1 at its left edge and +1 at its right edge, y is in the same unit
// with up positive. Without a window, positions are screen points from the
// main screen's top left, y growing downward.
//
// Window arguments are ZemWindowReference values, or null for any window;
// the window's view is found through library/input_view.h. Events reach the
// application only while the pointer is over one of its windows, or while a
// button pressed there is held (a drag that leaves the window goes on).

#include <stdbool.h>
#include <stdint.h>

#include <functional>

#include "type/boolean.h"
#include "type/enumerations.h"
#include "type/integer.h"
#include "type/mouse_button.h"
#include "type/point.h"

typedef struct ZemMouseInternal *ZemMouse;
typedef void (*ZemMouseTrigger)(ZemPoint2d point);
typedef std::function<void(ZemPoint2d point)> ZemMouseCallback;

extern "C" {

// A new idle listener context, registered with the heap service and not yet
// retained. Brings up the application's toolkit first.
ZemMouse ZemMouse_make(void);

// Moves and drags, wherever the pointer is; then, with a window and the
// modifier key any or none, the pointer's position once at once on the
// calling thread.
void ZemMouse_startListeningForMoves(ZemMouse mouse, ZemMouseTrigger trigger, void *window, ZemModifierKey modifierKey);
// Movement since the last pointer event, in composition units.
void ZemMouse_startListeningForDeltas(ZemMouse mouse, ZemMouseTrigger trigger, void *window, ZemModifierKey modifierKey);
// The wheel's movement in scroll units: x positive to the right, y up.
void ZemMouse_startListeningForScrolls(ZemMouse mouse, ZemMouseTrigger trigger, void *window, ZemModifierKey modifierKey);
// Presses inside the window's view. A left press with Control held counts
// as the right button, whatever the modifier key.
void ZemMouse_startListeningForPresses(ZemMouse mouse, ZemMouseTrigger trigger, ZemMouseButton button, void *window,
                                       ZemModifierKey modifierKey);
// Releases inside the view, or anywhere with `fireRegardlessOfPosition`.
void ZemMouse_startListeningForReleases(ZemMouse mouse, ZemMouseTrigger trigger, ZemMouseButton button, void *window,
                                        ZemModifierKey modifierKey, bool fireRegardlessOfPosition);
// Drags, inside the view or not.
void ZemMouse_startListeningForDrags(ZemMouse mouse, ZemMouseTrigger trigger, ZemMouseButton button, void *window,
                                     ZemModifierKey modifierKey);
// One of the three triggers per run of clicks inside the view: single,
// double, or triple for three clicks and more.
void ZemMouse_startListeningForClicks(ZemMouse mouse, ZemMouseTrigger singleClickTrigger,
                                      ZemMouseTrigger doubleClickTrigger, ZemMouseTrigger tripleClickTrigger,
                                      ZemMouseButton button, void *window, ZemModifierKey modifierKey);

void ZemMouse_startListeningForMovesWithCallback(ZemMouse mouse, ZemMouseCallback callback, void *window,
                                                 ZemModifierKey modifierKey);
void ZemMouse_startListeningForScrollsWithCallback(ZemMouse mouse, ZemMouseCallback callback, void *window,
                                                   ZemModifierKey modifierKey);
void ZemMouse_startListeningForPressesWithCallback(ZemMouse mouse, ZemMouseCallback callback, ZemMouseButton button,
                                                   void *window, ZemModifierKey modifierKey);
void ZemMouse_startListeningForReleasesWithCallback(ZemMouse mouse, ZemMouseCallback callback, ZemMouseButton button,
                                                    void *window, ZemModifierKey modifierKey,
                                                    bool fireRegardlessOfPosition);
void ZemMouse_startListeningForDragsWithCallback(ZemMouse mouse, ZemMouseCallback callback, ZemMouseButton button,
                                                 void *window, ZemModifierKey modifierKey,
                                                 bool fireRegardlessOfPosition);

// Removes the listener's monitors on the main thread, then waits for click
// checks still scheduled (they may still fire). After it returns no trigger
// of this listener is called. Not from the main thread while clicks are
// listened for, since the checks would wait for it.
void ZemMouse_stopListening(ZemMouse mouse);

// The pointer as the shared mouse status last saw it. False (nothing
// written) when `onlyWhenActive` is set and no window of the application has
// the focus. With a window: its composition coordinates; a pointer outside
// the view, or a window without the focus, leaves *pressed false when it was
// false (a press that began outside is not reported, one that began inside
// goes on being). Without a window: screen points from the main screen's top
// left. *pressed is then whether the button is down with the modifier key
// matching the current modifiers.
bool ZemMouse_getStatus(ZemPoint2d *position, ZemBoolean *pressed, ZemMouseButton button, void *window,
                        ZemModifierKey modifierKey, bool onlyWhenActive);
// Counts a user of the shared mouse status in and out: the status follows
// the pointer while at least one user counts itself in.
void ZemMouseStatus_use(void);
void ZemMouseStatus_disuse(void);

// Window points (from the view's bottom left, y up) to composition
// coordinates; *inside tells whether the point lies in the view.
ZemPoint2d ZemMouse_convertWindowToZemCoordinates(void *window, bool *inside, double x, double y);
// View points (from the view's bottom left, y up) to composition coordinates.
ZemPoint2d ZemMouse_convertViewToZemCoordinates(void *window, double x, double y);
// Screen points (from the screen's top left, y down) to the composition
// coordinates of a full-screen window; *inside tells whether the point lies
// on the window's screen.
ZemPoint2d ZemMouse_convertFullScreenToZemCoordinates(void *window, bool *inside, double x, double y);
// A movement in points (y down) to composition units.
ZemPoint2d ZemMouse_convertDeltaToZemCoordinates(void *window, double dx, double dy);

// Whether the system shows a resize cursor of its own over the application.
// Always false here: the window manager's resize edges lie outside the
// application's windows, so their events never reach it.
bool ZemMouse_isResizing(void);
// The main screen's size in points; from any thread but the main thread.
void ZemMouse_GetScreenDimensions(ZemInteger *width, ZemInteger *height);

}  // extern "C"
