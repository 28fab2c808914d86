#pragma once
// What the null back end's windows (ZemGraphicsWindow::createNull) are shown.
// They have no view, so the renderer a window node hands its layers to never
// draws them; the node shows each layer list to its window here as well, and
// whoever watches (a headless test) sees it.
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

// Hands `layers` to the watcher, when `window` is a null back end's; nothing
// for any other window, or without a watcher.
void showLayers(ZemGraphicsWindow *window, ZemList_ZemLayer layers);

}  // namespace zem::window::null
