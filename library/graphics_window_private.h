#pragma once
// The toolkit's graphics window, shared by its source files (the window
// itself, and its file drags). Not for other modules.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.h"
#include "library/graphics_view.h"
#include "library/graphics_window.h"
#include "library/trigger_set.h"

namespace zem::window {

class ToolkitWindow final : public ZemGraphicsWindow {
 public:
  // Null without a display.
  static ZemGraphicsWindow *create(InitCallback initCallback, UpdateBackingCallback updateBackingCallback,
                                   ResizeCallback resizeCallback, DrawCallback drawCallback, void *userData);
  // The graphics window whose toplevel GdkWindow this is, or null for a
  // window that is no graphics window.
  static const void *ofToplevel(void *toplevel);

  void scheduleRedraw() override;
  void setDirectDrawCallback(DirectDrawCallback callback) override;
  void addDragCallbacks(ZemDragCallback entered, ZemDragCallback movedTo, ZemDragCallback completed,
                        ZemDragCallback exited) override;
  void removeDragCallbacks(ZemDragCallback entered, ZemDragCallback movedTo, ZemDragCallback completed,
                           ZemDragCallback exited) override;
  // The view draws what the renderer holds.
  void showLayers(ZemList_ZemLayer) override {}
  void show() override;
  void setProperties(ZemList_ZemWindowProperty properties) override;
  void setAspectRatio(uint32_t width, uint32_t height) override;
  void unlockAspectRatio() override;
  void toggleRecording() override;
  void close() override;
  GtkWidget *toplevel() const override;
  ZemGraphicsView *view() const override;
  void inputWindows(void **toplevel, void **view) const override;
  bool userResizedWindow() const override;
  bool changingFrame() const override;
  std::shared_ptr<Recorder> recorder() const override;

  void setTitle(const char *title);
  void setFullScreen(bool fullScreen, GdkMonitor *screen);
  void toggleFullScreen();
  void stopRecording();
  // The view's scale changed: resizes the window to keep its pixel size
  // when the last size was given in pixels.
  void backingScaleChanged(float oldScale, float newScale);

  struct Private;

 private:
  ToolkitWindow();
  ~ToolkitWindow() override;
  void startFrameClock() override;
  void stopFrameClock() override;
  void setProperty(const ZemWindowProperty &property);
  std::unique_ptr<Private> p_;
  friend struct Private;
};

struct ToolkitWindow::Private {
  ToolkitWindow *self = nullptr;
  mutable std::mutex recorderLock;
  std::shared_ptr<Recorder> recorder;  // under recorderLock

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
  GtkWidget *makeToplevel();
  void followEvents();
  void makeMenus();
  void frameConfigured(int x, int y);
  void viewAllocated(int width, int height);
  void scaleFactorChanged();
  void fullScreenStateChanged(bool entered);
  bool keyPressed(const GdkEventKey &event);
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
  double pixelsPerPoint() const;
  void moveContent(const ZemWindowProperty &property);
  void resizeContent(const ZemWindowProperty &property);
  ZemWindowRectangle monitorFrame(GdkMonitor *monitor, bool workArea) const;
  GdkMonitor *currentMonitor() const;

  // Drags (graphics_window_drag.cc).
  void initDrag();
};

}  // namespace zem::window
