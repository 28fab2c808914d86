#pragma once
// ZemGraphicsWindow: the window a composition shows its rendered frames in.
// On the toolkit's back end, a GTK 3 toplevel holding the application's menu
// bar and the graphics view (library/graphics_view.h), which draws the
// frames that the window-opening code's draw callback renders into shared
// surfaces, paced by the display clock.
//
// The window applies window-property changes, locks and unlocks its content
// aspect ratio, goes full screen (through the window manager when it does
// full screen, else as a borderless window covering the monitor), shows one
// of seven cursors over its view, installs a File and a View menu while it
// has the focus, hands its frames to a movie recorder while one runs, and
// fires file-drag events. Its showedWindow trigger tells the composition the
// window's state whenever its size, position or aspect ratio changes.
//
// Threads: the toolkit is touched on the main thread only. What other threads
// need (content size, scale, focus, full-screen state, the view's viewport)
// is published as a State under the window's lock. Enabling and disabling
// triggers, scheduling redraws and the drag callbacks may come from any
// thread.
//
// Lifetime: the object counts references of its own (the platform
// reference): the window-opening code holds the first one until the heap
// service frees its handle, and work queued for the main thread holds one
// until it has run. The last one frees the window on the main thread.

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "library/platform_references.h"
#include "library/window_reference.h"
#include "type/drag_event.h"
#include "type/point.h"
#include "type/window_property.h"
#include "type/window_reference.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkMonitor GdkMonitor;
typedef struct ZemIoSurfaceRecord *ZemIoSurface;
typedef const struct ZemList_ZemLayer_struct *ZemList_ZemLayer;
class ZemGraphicsView;

extern "C" {
// The smallest content width and height in points a user resize may reach.
extern const int ZemGraphicsWindowMinSize;
}

struct ZemWindowRectangle {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ZemWindowRectangle &) const = default;
};

// What threads other than the main thread may know of a window.
struct ZemGraphicsWindowState {
  // The view's frame in points; x and y its top-left corner on the screen.
  ZemWindowRectangle contentRect;
  // The toolkit's scale factor now, and the one the view last drew for (the
  // view's draw queue updates the latter when it sees a change).
  float backingScaleFactor = 1;
  float backingScaleFactorCached = 1;
  bool focused = false;
  bool fullScreen = false;
  // The locked content aspect ratio, 0 x 0 when not locked.
  double aspectWidth = 0, aspectHeight = 0;
  // Whether the style that full screen judges by (the windowed style while
  // in full screen) is resizable.
  bool resizableWhenJudged = true;
  // The content rectangle (points) to go back to when leaving full screen.
  ZemWindowRectangle contentRectWhenWindowed;
  // The frame of the window's monitor, points.
  ZemWindowRectangle screenFrame;
  // Where the view draws its picture: the view's frame in points until its
  // first frame, then backing pixels with the origin at the bottom left.
  ZemWindowRectangle viewport;
  bool viewportInPixels = false;
};

namespace zem::window {

// A movie recording of a window's frames (made by the movie module).
class Recorder {
 public:
  virtual ~Recorder() = default;
  // One new frame, on the view's draw queue.
  virtual void saveImage(ZemIoSurface surface) = 0;
  // Ends the recording; returns when the movie file is complete (main thread).
  virtual void finish() = 0;
};

// How windows start recordings; installed by the movie module. Without it
// the recording menu item says so in the log and does nothing.
struct RecorderHooks {
  // A recording of the window into the file at `path`, or null. It takes
  // no frame yet: the window hands it the picture it shows, then every new
  // frame, starting on its draw queue.
  Recorder *(*start)(ZemGraphicsWindow *window, const char *path);
  // Lets the user keep the finished recording at `path` (main thread).
  void (*promptToSaveMovie)(ZemGraphicsWindow *window, const char *path);
};
void setRecorderHooks(const RecorderHooks *hooks);

// A point of the view (points, from the view's top-left corner, y down) in
// the composition coordinates of its picture: x from -1 to 1 across the
// viewport, y in the same unit, up positive, 0 at the centre.
ZemPoint2d viewPointToComposition(const ZemGraphicsWindowState &state, double x, double y);

}  // namespace zem::window

// The window's interface. Two back ends implement it (platform/backend/
// backend.h), one of which makes every window of the process: the toolkit's
// (graphics_window_private.h) and the null one (graphics_window_null.h).
class ZemGraphicsWindow {
 public:
  typedef void (*InitCallback)(void *userData, float backingScaleFactor);
  typedef void (*UpdateBackingCallback)(void *userData, float backingScaleFactor);
  typedef void (*ResizeCallback)(void *userData, uint32_t pixelsWide, uint32_t pixelsHigh);
  typedef ZemIoSurface (*DrawCallback)(void *userData);
  // Renders a frame into a buffer of the shared context that the window
  // resolves straight into itself (no surface, no second pass): a
  // renderbuffer of width x height pixels. False when nothing was rendered.
  typedef bool (*DirectDrawCallback)(void *userData, uint32_t *renderbuffer, uint32_t *width, uint32_t *height);
  typedef void (*ShowedWindowTrigger)(ZemWindowReference window);
  typedef void (*RequestedFrameTrigger)(double frameTime);

  // A new window of 1024 x 768 points, not yet shown (main thread), made by
  // the back end chosen at start: a toolkit window with its view (null
  // without a display), or a null window.
  static ZemGraphicsWindow *create(InitCallback initCallback, UpdateBackingCallback updateBackingCallback,
                                   ResizeCallback resizeCallback, DrawCallback drawCallback, void *userData);

  void retainPlatform();
  void releasePlatform();

  // ---- Any thread ----
  // Stores showedWindow and fires it once at once on the calling thread,
  // then starts the display clock, which fires requestedFrame.
  void enableTriggers(ShowedWindowTrigger showedWindow, RequestedFrameTrigger requestedFrame);
  // Stops the display clock (returning once it has stopped), then forgets
  // both triggers.
  void disableTriggers();
  // The next display refresh draws a new frame.
  virtual void scheduleRedraw() = 0;
  // Frames go straight into the window through `callback` while nothing
  // reads them (no recording); null: always through shared surfaces.
  virtual void setDirectDrawCallback(DirectDrawCallback callback) = 0;
  ZemGraphicsWindowState state() const;
  bool isFullScreen() const;
  virtual void addDragCallbacks(ZemDragCallback entered, ZemDragCallback movedTo, ZemDragCallback completed,
                                ZemDragCallback exited) = 0;
  virtual void removeDragCallbacks(ZemDragCallback entered, ZemDragCallback movedTo, ZemDragCallback completed,
                                   ZemDragCallback exited) = 0;
  // The layers a window node hands its renderer for this window, on the
  // node's thread with nothing held (node/render.h). A window that draws
  // what its renderer holds ignores them.
  virtual void showLayers(ZemList_ZemLayer layers) = 0;
  std::atomic<uint64_t> compositionUid{0};

  // ---- Main thread ----
  virtual void show() = 0;
  virtual void setProperties(ZemList_ZemWindowProperty properties) = 0;
  // Locks the content to w : h (each at least 5).
  virtual void setAspectRatio(uint32_t width, uint32_t height) = 0;
  virtual void unlockAspectRatio() = 0;
  virtual void toggleRecording() = 0;
  // Closes the view and hides the window; the object stays until its last
  // reference goes.
  virtual void close() = 0;
  bool closed() const;
  virtual GtkWidget *toplevel() const = 0;
  virtual ZemGraphicsView *view() const = 0;
  // The windows input events name this one by (platform/input/input.h):
  // its toplevel and its view. Known on the main thread; null elsewhere.
  virtual void inputWindows(void **toplevel, void **view) const = 0;
  virtual bool userResizedWindow() const = 0;
  // Whether a programmatic change of the window's frame is still settling.
  virtual bool changingFrame() const = 0;
  virtual std::shared_ptr<zem::window::Recorder> recorder() const = 0;

  // ---- Used by the view ----
  void publishViewport(const ZemWindowRectangle &viewport);
  void publishCachedScale(float scale);
  ShowedWindowTrigger showedWindowTrigger() const;
  RequestedFrameTrigger requestedFrameTrigger() const;

 protected:
  ZemGraphicsWindow() = default;
  // When the last platform reference goes, on the main thread.
  virtual ~ZemGraphicsWindow() = default;
  // The display clock that fires requestedFrame: started once the triggers
  // are stored; stopped, returning once it has, before they are forgotten.
  virtual void startFrameClock() = 0;
  virtual void stopFrameClock() = 0;
  void publish(const std::function<void(ZemGraphicsWindowState &)> &change);
  // False when the window was closed already.
  bool markClosed() { return !closed_.exchange(true); }

 private:
  zem::window::PlatformReferences platformReferences_;
  mutable std::mutex stateLock_;
  ZemGraphicsWindowState state_;  // under stateLock_
  std::atomic<ShowedWindowTrigger> showedWindow_{nullptr};
  std::atomic<RequestedFrameTrigger> requestedFrame_{nullptr};
  std::atomic<bool> closed_{false};
};
