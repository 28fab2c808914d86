#pragma once
// ZemGraphicsWindow: the window a composition shows its rendered frames in.
// A GTK 3 toplevel holding the application's menu bar and the graphics view
// (library/graphics_view.h), which draws the frames that the window-opening
// code's draw callback renders into shared surfaces, paced by the display
// clock.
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
#include <memory>
#include <mutex>

#include "library/trigger_set.h"
#include "library/window_reference.h"
#include "type/drag_event.h"
#include "type/point.h"
#include "type/window_property.h"
#include "type/window_reference.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkMonitor GdkMonitor;
typedef struct ZemIoSurfaceRecord *ZemIoSurface;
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

  // A new window of 1024 x 768 points with its view, not yet shown (main
  // thread); null without a display. With the null back end
  // (platform/backend/backend.h), a window of the same size without either
  // (createNull).
  static ZemGraphicsWindow *create(InitCallback initCallback, UpdateBackingCallback updateBackingCallback,
                                   ResizeCallback resizeCallback, DrawCallback drawCallback, void *userData);
  // The null back end's window: its content 1024 x 768 points at scale 1
  // on a 1280 x 800 screen, focused, not full screen; it draws nothing.
  // showedWindow fires as for any window; requestedFrame fires at each tick
  // of platform/window/null_window.h; each redraw counts a frame there. Its
  // toolkit window and view, as input events name them, are the window
  // object itself. Everything the toolkit would do (properties, aspect
  // ratio, full screen, recording) is left undone.
  static ZemGraphicsWindow *createNull(InitCallback initCallback, ResizeCallback resizeCallback, void *userData);
  bool isNull() const;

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
  void scheduleRedraw();
  // Frames go straight into the window through `callback` while nothing
  // reads them (no recording); null: always through shared surfaces.
  void setDirectDrawCallback(DirectDrawCallback callback);
  ZemGraphicsWindowState state() const;
  bool isFullScreen() const;
  void addDragCallbacks(ZemDragCallback entered, ZemDragCallback movedTo, ZemDragCallback completed,
                        ZemDragCallback exited);
  void removeDragCallbacks(ZemDragCallback entered, ZemDragCallback movedTo, ZemDragCallback completed,
                           ZemDragCallback exited);
  std::atomic<uint64_t> compositionUid{0};

  // ---- Main thread ----
  void show();
  void setTitle(const char *title);
  void setProperties(ZemList_ZemWindowProperty properties);
  // Locks the content to w : h (each at least 5).
  void setAspectRatio(uint32_t width, uint32_t height);
  void unlockAspectRatio();
  void setFullScreen(bool fullScreen, GdkMonitor *screen);
  void toggleFullScreen();
  void toggleRecording();
  void stopRecording();
  // Closes the view and hides the window; the object stays until its last
  // reference goes.
  void close();
  bool closed() const;
  GtkWidget *toplevel() const;
  ZemGraphicsView *view() const;
  bool userResizedWindow() const;
  // Whether a programmatic change of the window's frame is still settling.
  bool changingFrame() const;

  // ---- Used by the view ----
  void publishViewport(const ZemWindowRectangle &viewport);
  void publishCachedScale(float scale);
  std::shared_ptr<zem::window::Recorder> recorder() const;
  ShowedWindowTrigger showedWindowTrigger() const;
  RequestedFrameTrigger requestedFrameTrigger() const;
  // The view's scale changed (main thread): resizes the window to keep its
  // pixel size when the last size was given in pixels.
  void backingScaleChanged(float oldScale, float newScale);

  struct Private;

 private:
  ZemGraphicsWindow();
  ~ZemGraphicsWindow();
  std::unique_ptr<Private> p_;
  friend struct Private;
};
