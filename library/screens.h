#pragma once
// The attached screens as ZemScreen values, with readable display names made
// from each display's EDID, and the toolkit monitor a ZemScreen names.
//
// Screens are the toolkit's monitors (platform/display/monitors.h): the
// primary one first, the RandR output as the device id, frame in points,
// resolution 72 dots per inch times the monitor's scale factor. Callable from
// any thread: the monitors are read on the main thread (so the main thread
// must not be waiting for the caller). Without a display there are none.

#include "type/screen.h"

// The toolkit's monitor object; only window code looks inside.
typedef struct _GdkMonitor GdkMonitor;

#ifdef __cplusplus
extern "C" {
#endif

// The first screen (the primary), and the second, or the first when there
// is only one; null without screens.
GdkMonitor *getPrimaryNSScreen(void);
GdkMonitor *getSecondaryNSScreen(void);
// A realized value (match-id, its id, name and measurements, a new name
// nobody holds yet); a null or unknown monitor gives id, frame and
// resolution 0, mask 0 and the empty name.
ZemScreen ZemScreen_makeFromNSScreen(GdkMonitor *screen);
// A new list (nobody holds it) with one realized value per screen, primary
// first.
ZemList_ZemScreen ZemScreen_getList(void);
// The screen holding the window with the keyboard focus (the primary when no
// window of ours has it), the primary and the secondary screen, realized.
ZemScreen ZemScreen_getActive(void);
ZemScreen ZemScreen_getPrimary(void);
ZemScreen ZemScreen_getSecondary(void);
// The monitor the description names, or null when it names none.
GdkMonitor *ZemScreen_getNSScreen(ZemScreen screen);
// True with the realized screen (a match-id with a new name nobody holds
// yet) in *realized when the description names a connected screen; false
// leaves *realized alone.
bool ZemScreen_realize(ZemScreen screen, ZemScreen *realized);

#ifdef __cplusplus
}
#endif
