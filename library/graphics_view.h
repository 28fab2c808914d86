#pragma once
// ZemGraphicsView: the content view of a graphics window. It shows frames
// rendered elsewhere: at each tick of the display clock for which a redraw
// was scheduled, its serial draw queue asks the draw callback for a frame (a
// pooled shared surface rendered in the shared GL context) and draws that
// surface's texture into the window, so no pixels are copied. It draws with
// the shared context made current on the window's surface (under the GL
// lock, putting back the state it changes), or, where the driver can't bind
// that context to a window, with a context of its own that shares objects
// with it (a fence after the render, a wait before the draw). In full screen
// the picture is letterboxed when the window's aspect ratio is locked.
//
// With a direct draw callback and while nothing reads the frames (no
// recording), the frame stays in the renderer's multisampled buffer (a
// renderbuffer, shared with a context of the view's own), and the view resolves it
// straight into the window: no surface and no full-window pass. A reader
// switches the view back to surfaces from its next frame on.
//
// A tick draws only when something changed since the last frame, and the
// changes that come together make one frame (ZemFramePacer). Changes made
// by an event flow that has run out of work are drawn at once, between
// ticks, when no frame was drawn for a period. The first frame waits for
// that, a quarter of a second at most.
//
// Where EGL cannot draw into windows (forced surfaceless), the view reads
// each new frame back and paints it with Cairo instead.
//
// Threads: the toolkit widget lives on the main thread. Frame drawing and
// every draw into the window run on the draw queue, waited for by whoever
// asks (the clock's thread, or the main thread when the toolkit asks for a
// draw). Code on the draw queue, the resize and draw callbacks included,
// never waits for the main thread.

#include <stdint.h>

#include <functional>
#include <memory>

#include "library/graphics_window.h"

struct ZemDisplayRefresh;

class ZemGraphicsView {
 public:
  // Main thread: the drawing area, the view's GL context and the display
  // clock; calls the init callback inside the shared GL context.
  ZemGraphicsView(ZemGraphicsWindow *window, ZemGraphicsWindow::InitCallback initCallback,
                  ZemGraphicsWindow::UpdateBackingCallback updateBackingCallback, float backingScaleFactor,
                  ZemGraphicsWindow::ResizeCallback resizeCallback, ZemGraphicsWindow::DrawCallback drawCallback,
                  void *userData);
  // Main thread; the clock must be stopped. Returns the surface shown to the pool.
  ~ZemGraphicsView();
  ZemGraphicsView(const ZemGraphicsView &) = delete;
  ZemGraphicsView &operator=(const ZemGraphicsView &) = delete;

  GtkWidget *widget() const;

  // Starts the display clock with the window's requestedFrame trigger; stops
  // it, returning once it has stopped. Any thread.
  void enableTriggers();
  void disableTriggers();

  void scheduleRedraw();
  // Any thread; see ZemGraphicsWindow::setDirectDrawCallback.
  void setDirectDrawCallback(ZemGraphicsWindow::DirectDrawCallback callback);
  // A closed view draws nothing into the window; frames are still rendered
  // while the clock runs.
  void close();

  // Main thread: the view's size or place changed; the next draw into the
  // window first draws a new frame.
  void frameDidChange();

  // Main thread: the cursor over the view (a ZemCursor value).
  void setCursor(int32_t cursor);

  // The widest and highest picture, in pixels, that GL can render and show
  // here (its largest texture and viewport, and never past X11's range).
  int largestPicture() const;

  // True when frames are painted with Cairo (no EGL window surface).
  bool paintsWithCairo() const;
  // Frames drawn into the window so far (tests and benchmarks).
  uint64_t framesShown() const;

  // The clock's per-tick callback: draws a frame when a redraw was scheduled.
  static void frameRequestCallback(void *view, double frameTime);
  // The clock's call between ticks, asked for when the flow that made the
  // changes ran out of work: draws them now when the pacer allows.
  static void betweenTicksCallback(void *view);

  // Draws one new frame and shows it, synchronously on the draw queue, as a
  // clock tick with a scheduled redraw does (benchmarks).
  void drawFrameNow();

  // Runs `work` on the draw queue with the surface shown now (null before
  // the first frame) and returns once it has run: what was drawing before
  // has finished. A frame shown straight from the renderer's buffer is
  // rendered again into a surface first. Not from the draw queue's own work.
  void withShownSurface(const std::function<void(ZemIoSurface surface)> &work);

  struct Private;

 private:
  std::unique_ptr<Private> p_;
};
