#pragma once
// What the window code asks of the X11 window system through the toolkit:
// X ids of windows, whether the window manager does full screen, and the
// cursors of the graphics view. Main thread only.

#include <stdint.h>

typedef struct _GdkWindow GdkWindow;
typedef struct _GdkCursor GdkCursor;
typedef struct _GtkWidget GtkWidget;

namespace zem::window {

// The X window of a native toolkit window, and the id of its X visual.
unsigned long xWindowOf(GdkWindow *window);
unsigned long visualIdOf(GdkWindow *window);

// Whether a window manager runs that puts windows into full screen
// (_NET_WM_STATE_FULLSCREEN) for the display of `widget`.
bool windowManagerDoesFullScreen(GtkWidget *widget);
// Makes windowManagerDoesFullScreen answer `answer` (1 yes, 0 no) whatever
// runs; -1 asks the window system again. For tests of window managers that
// claim full screen and never do it.
void setWindowManagerDoesFullScreenForTesting(int answer);

// The view's cursors, by the values of ZemCursor: 0 none (a blank cursor),
// 1 the arrow, 2 crosshair, 3 open hand, 4 closed hand, 5 I-beam, 6 a
// 48-point circle (white, three-quarters opaque, with a faint dark outline,
// hot spot in its centre) drawn for `scale`; null for any other value. The
// caller unrefs it.
GdkCursor *cursorFor(GdkWindow *window, int32_t cursor, int scale);

}  // namespace zem::window
