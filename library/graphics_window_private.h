#pragma once
// The inside of ZemGraphicsWindow, shared by its source files (the window
// itself, and its file drags). Not for other modules.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "library/graphics_view.h"
#include "library/graphics_window.h"
#include "library/platform_references.h"
#include "platform/window/null_window.h"

struct ZemGraphicsWindow::Private {
  ZemGraphicsWindow *self = nullptr;
  zem::window::PlatformReferences platformReferences;

  // ---- Published for other threads ----
  mutable std::mutex stateLock;
  ZemGraphicsWindowState state;
  std::shared_ptr<zem::window::Recorder> recorder;  // under stateLock
  std::atomic<ShowedWindowTrigger> showedWindow{nullptr};
  std::atomic<RequestedFrameTrigger> requestedFrame{nullptr};
  std::atomic<bool> closed{false};

  // ---- The null back end's window (graphics_window_null.cc) ----
  // No toolkit window and no view: frames are counted, the display clock
  // ticks when a test says so.
  bool isNull = false;
  std::mutex nullClockLock;
  zem::window::null::Clock nullClock = 0;  // under nullClockLock
  void startNullClock();
  void stopNullClock();

  // ---- Main thread ----
  GtkWidget *window = nullptr;  // the toplevel
  GtkWidget *menuScroller = nullptr;
  GtkWidget *menuBar = nullptr;
  std::unique_ptr<ZemGraphicsView> view;

  ZemMenu *oldMenu = nullptr;
  ZemMenuItem *recordMenuItem = nullptr;
  ZemMenuItem *fileMenu = nullptr;
  ZemMenuItem *fullScreenMenuItem = nullptr;
  ZemMenuItem *viewMenu = nullptr;
  std::string temporaryMoviePath;

  // Style bits as the window's kinds have them: titled 1, miniaturizable 4,
  // resizable 8; 0 is borderless (full screen without the window manager).
  static constexpr unsigned kTitled = 1, kMiniaturizable = 4, kResizable = 8;
  unsigned styleMask = kTitled | kMiniaturizable | kResizable;
  unsigned styleMaskWhenWindowed = kTitled | kMiniaturizable | kResizable;
  ZemWindowRectangle contentRectWhenWindowed;

  bool programmaticallyTransitioningFullScreen = false;
  bool userResizedWindow = false;
  bool isInMacFullScreenMode = false;
  bool maintainsPixelSizeWhenBackingChanges = false;
  int32_t cursor = 1;
  bool menuHidden = false;
  std::string titleBackup;
  double aspectWidth = 0, aspectHeight = 0;
  // Until the size that a new aspect ratio asks for has come, the hints
  // leave the ratio out: a window manager that saw it first would fit the old
  // size to it, and that answer, arriving after the window stopped waiting,
  // would pass for a user's resize and be kept.
  bool aspectHintDeferred = false;
  guint transitionTimeout = 0;
  bool transitionEntering = false;
  bool holdsTransitionSemaphore = false;

  // A change of the window's own frame: the toolkit applies it later, when
  // the X server answers. Until the content reaches the size asked for (or a
  // move has been configured, or half a second has passed), resizes and
  // moves count as the window's own, not the user's; then `whenDone` runs.
  struct FrameChange {
    bool active = false;
    int width = -1, height = -1;  // -1: the size is not waited for
    bool awaitingConfigure = false;
    guint timeout = 0;
    guint idle = 0;
    std::vector<std::function<void()>> whenDone;
  } frameChange;
  // The size a change gave up waiting for, until the next resize.
  int lateWidth = -1, lateHeight = -1;
  // Held from the start of a full-screen change to its end.
  bool transitionHold = false;

  // The content size the window has or is going to (points).
  int targetWidth = 1024, targetHeight = 768;
  // Last geometry seen, to tell resizes and moves apart.
  int contentWidth = 0, contentHeight = 0;
  int frameX = 0, frameY = 0;
  bool configured = false;

  // ---- Drags ----
  ZemTriggerSet<ZemDragEvent, void *> dragEntered, dragMovedTo, dragCompleted, dragExited;
  GdkDragContext *dragContext = nullptr;   // the drag whose files are known
  std::vector<std::string> dragFiles;      // its file paths, in order
  bool dragHasEntered = false;
  bool dragDataRequested = false;
  bool dropPending = false;
  double dragX = 0, dragY = 0;
  guint dragExitIdle = 0;

  bool programmaticallyResizingWindow() const { return transitionHold || frameChange.active; }
  bool isFullScreen() const { return isInMacFullScreenMode || styleMask == 0; }

  // Main thread helpers (graphics_window.cc).
  void publish(const std::function<void(ZemGraphicsWindowState &)> &change);
  void publishFlags();
  int menuBarHeight() const;
  // The largest content side in points the view can show.
  int largestContent() const;
  // Hints for the content size the window has or was last asked to take.
  void applyGeometryHints();
  void beginFrameChange(int width, int height, bool move, std::function<void()> whenDone);
  void frameChangeProgress();
  void finishFrameChange();
  void fireShowedWindow();
  void windowDidResize(bool byUser);
  void windowDidMove();
  void finishFullScreenTransition();
  void setFullScreenPresentation(bool fullScreen);
  void requestNativeTransition(bool entering);
  void endNativeTransition();
  static gboolean onTransitionTimeout(gpointer data);
  void enterBorderless();
  void leaveBorderless();
  void becomeMainWindow();
  void resignMainWindow();
  void updateUI();
  void keepAspect();
  bool atTargetSize() const;
  void setContentSize(double width, double height);
  void setContentOrigin(double left, double top);
  ZemWindowRectangle monitorFrame(GdkMonitor *monitor, bool workArea) const;
  GdkMonitor *currentMonitor() const;

  // Drags (graphics_window_drag.cc).
  void initDrag();
};
