#pragma once
// The graphics windows' back ends (platform/backend/backend.h): the
// toolkit's (graphics_window_private.h) and the null one
// (graphics_window_null.h). One serves the whole process, chosen at the first
// call of backend() and kept. Not for other modules: they make windows with
// ZemGraphicsWindow::create and find them through library/input_view.h.

#include "library/graphics_window.h"

namespace zem::window {

struct Backend {
  // ZemGraphicsWindow::create.
  ZemGraphicsWindow *(*create)(ZemGraphicsWindow::InitCallback initCallback,
                               ZemGraphicsWindow::UpdateBackingCallback updateBackingCallback,
                               ZemGraphicsWindow::ResizeCallback resizeCallback,
                               ZemGraphicsWindow::DrawCallback drawCallback, void *userData);
  // The graphics window an input event's toplevel window is, or null for
  // any other (main thread).
  const void *(*windowOfToplevel)(void *toplevel);
  // Whether input events can come.
  bool (*haveInput)();
};

extern const Backend kToolkitBackend;
extern const Backend kNullBackend;
const Backend &backend();

}  // namespace zem::window
