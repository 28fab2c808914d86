#pragma once
// The null back end's graphics windows (platform/backend/backend.h): no
// display and no view. A null window's content is 1024 x 768 points at
// scale 1 on a 1280 x 800 screen, focused, not full screen. showedWindow
// fires as for any window; requestedFrame fires at each tick of
// platform/window/null_window.h; each redraw counts a frame there. Input
// events name the window object itself as their toplevel and view window.
// Everything the toolkit would do (properties, aspect ratio, full screen,
// recording, file drags) is left undone.
//
// The renderer a window node hands its layers to never draws them; the node
// shows each layer list to its window as well (ZemGraphicsWindow::showLayers),
// and whoever watches (a headless test) sees it here.
//
// The watcher runs on the thread of the node's event, inside the event (the
// node is busy until it returns) and with nothing held: neither the GL
// context, nor the node's renderer queue, nor a lock of the window's. It may
// take as long as it likes or wait for another thread, so long as that
// thread doesn't wait for this node.

#include <functional>

#include "library/graphics_window.h"
#include "library/layer.h"

namespace zem::window::null {

// Sees every layer list shown to a null window, and the window (which the
// node keeps until its end). The list is the node's input, held for the
// event's length.
using LayersWatcher = std::function<void(ZemGraphicsWindow *window, ZemList_ZemLayer layers)>;

// Replaces the watcher; an empty one stops watching. A watcher already
// called finishes its call. Any thread.
void watchShownLayers(LayersWatcher watcher);

}  // namespace zem::window::null
