#include "library/graphics_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "framework/heap.h"
#include "library/graphics_window_backend.h"
#include "library/graphics_window_private.h"
#include "library/screens.h"
#include "library/window_activation.h"
#include "platform/backend/backend.h"
#include "platform/dispatch/dispatch.h"
#include "platform/window/window_system.h"
#include "type/contract.h"

namespace dispatch = zem::dispatch;
using zem::window::ToolkitWindow;

extern "C" const int ZemGraphicsWindowMinSize = 5;

namespace {

constexpr double kDefaultWidth = 1024;
constexpr double kDefaultHeight = 768;
// X11 positions are signed 16-bit, sizes 16-bit; the toolkit keeps sizes
// below 32768.
constexpr double kLargestCoordinate = 32767;
constexpr double kSmallestCoordinate = -32768;
// How long the window waits for the X server to apply a change of its own
// frame before it stops counting resizes as its own.
constexpr guint kFrameChangeMilliseconds = 500;
// How long a full-screen change through the window manager may take before
// the window gives up on it and uses a borderless window.
constexpr guint kTransitionMilliseconds = 2000;

const zem::window::RecorderHooks *recorderHooks = nullptr;
std::mutex recorderHooksLock;

// One full-screen change through the window manager at a time, across all
// windows.
dispatch::Semaphore *fullScreenTransitionSemaphore() {
  static dispatch::Semaphore *semaphore = dispatch::semaphoreCreate(1);
  return semaphore;
}

// Keeps the window alive for work queued for the main thread.
struct Hold {
  ToolkitWindow *window;
  explicit Hold(ToolkitWindow *w) : window(w) { window->retainPlatform(); }
  Hold(const Hold &other) : window(other.window) { window->retainPlatform(); }
  Hold &operator=(const Hold &) = delete;
  ~Hold() { window->releasePlatform(); }
};

}  // namespace

// ---- Outside the class --------------------------------------------------------------

void zem::window::setRecorderHooks(const RecorderHooks *hooks) {
  std::lock_guard<std::mutex> lock(recorderHooksLock);
  recorderHooks = hooks;
}

ZemPoint2d zem::window::viewPointToComposition(const ZemGraphicsWindowState &state, double x, double y) {
  // The viewport in points.
  double scale = state.viewportInPixels && state.backingScaleFactor > 0 ? state.backingScaleFactor : 1;
  double x0 = state.viewport.x / scale, y0 = state.viewport.y / scale;
  double w = state.viewport.width / scale, h = state.viewport.height / scale;
  // Whole points, y up from the view's bottom edge as the viewport has it.
  double px = std::round(x);
  double py = std::round(state.contentRect.height - y - 1);
  double cx = 2 * (px - x0 - (w - 1) / 2) / (w - 1);
  float y1 = static_cast<float>(2 * (py - y0 - (h - 1) / 2) / (w - 1));
  double cy = static_cast<double>(y1) / ((w / (w - 1)) * ((h - 1) / h));
  return ZemPoint2d{static_cast<float>(cx), static_cast<float>(cy)};
}

// ---- The back ends --------------------------------------------------------------------------

const zem::window::Backend zem::window::kToolkitBackend = {
    .create = ToolkitWindow::create,
    .windowOfToplevel = ToolkitWindow::ofToplevel,
    .haveInput = ZemApp_hasDisplay,
};

const zem::window::Backend &zem::window::backend() {
  static const Backend &chosen = zem::backend::isNull() ? kNullBackend : kToolkitBackend;
  return chosen;
}

ZemGraphicsWindow *ZemGraphicsWindow::create(InitCallback initCallback, UpdateBackingCallback updateBackingCallback,
                                             ResizeCallback resizeCallback, DrawCallback drawCallback,
                                             void *userData) {
  return zem::window::backend().create(initCallback, updateBackingCallback, resizeCallback, drawCallback, userData);
}

// ---- What every window has ----------------------------------------------------------------

void ZemGraphicsWindow::retainPlatform() { platformReferences_.retain(); }

void ZemGraphicsWindow::releasePlatform() {
  platformReferences_.release([window = this] { delete window; });
}

void ZemGraphicsWindow::publish(const std::function<void(ZemGraphicsWindowState &)> &change) {
  std::lock_guard<std::mutex> lock(stateLock_);
  change(state_);
}

ZemGraphicsWindowState ZemGraphicsWindow::state() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return state_;
}

bool ZemGraphicsWindow::isFullScreen() const { return state().fullScreen; }

void ZemGraphicsWindow::publishViewport(const ZemWindowRectangle &viewport) {
  publish([&](ZemGraphicsWindowState &s) {
    s.viewport = viewport;
    s.viewportInPixels = true;
  });
}

void ZemGraphicsWindow::publishCachedScale(float scale) {
  publish([&](ZemGraphicsWindowState &s) { s.backingScaleFactorCached = scale; });
}

ZemGraphicsWindow::ShowedWindowTrigger ZemGraphicsWindow::showedWindowTrigger() const {
  return showedWindow_.load(std::memory_order_acquire);
}

ZemGraphicsWindow::RequestedFrameTrigger ZemGraphicsWindow::requestedFrameTrigger() const {
  return requestedFrame_.load(std::memory_order_acquire);
}

bool ZemGraphicsWindow::closed() const { return closed_.load(); }

// The showed-window trigger fires on the main thread only, so it is set and
// cleared there: a disable from a node's trigger stop on a worker returns
// only after a fire under way has finished, and none follows it.
void ZemGraphicsWindow::enableTriggers(ShowedWindowTrigger showedWindow, RequestedFrameTrigger requestedFrame) {
  ZemApp_executeOnMainThread([this, showedWindow] {
    showedWindow_.store(showedWindow, std::memory_order_release);
    if (showedWindow) showedWindow(ZemWindowReference_make(this));
  });
  requestedFrame_.store(requestedFrame, std::memory_order_release);
  startFrameClock();
}

void ZemGraphicsWindow::disableTriggers() {
  stopFrameClock();
  ZemApp_executeOnMainThread([this] { showedWindow_.store(nullptr, std::memory_order_release); });
  requestedFrame_.store(nullptr, std::memory_order_release);
}

// ---- Creation and lifetime ------------------------------------------------------------

ToolkitWindow::ToolkitWindow() : p_(std::make_unique<Private>()) { p_->self = this; }

ZemGraphicsWindow *ToolkitWindow::create(InitCallback initCallback, UpdateBackingCallback updateBackingCallback,
                                         ResizeCallback resizeCallback, DrawCallback drawCallback, void *userData) {
  if (!ZemApp_hasDisplay()) {
    ZEM_LOG("Error: Can't open a window without a display.");
    return nullptr;
  }
  auto *window = new ToolkitWindow;
  Private &p = *window->p_;

  // Content 1024 x 768 points at the top-left corner of the primary screen.
  ZemWindowRectangle primary = p.monitorFrame(getPrimaryNSScreen(), false);
  p.contentRectWhenWindowed = {primary.x, primary.y, kDefaultWidth, kDefaultHeight};
  GtkWidget *box = p.makeToplevel();

  float scale = static_cast<float>(gtk_widget_get_scale_factor(p.window));
  p.publish([&](ZemGraphicsWindowState &state) {
    state.backingScaleFactor = state.backingScaleFactorCached = scale;
    state.contentRect = p.contentRectWhenWindowed;
    state.contentRectWhenWindowed = p.contentRectWhenWindowed;
    state.viewport = {0, 0, kDefaultWidth, kDefaultHeight};
    state.screenFrame = primary;
  });

  p.view = std::make_unique<ZemGraphicsView>(window, initCallback, updateBackingCallback, scale, resizeCallback,
                                             drawCallback, userData);
  gtk_box_pack_start(GTK_BOX(box), p.view->widget(), TRUE, TRUE, 0);
  p.initDrag();
  p.followEvents();
  p.makeMenus();

  gtk_window_set_default_size(GTK_WINDOW(p.window), static_cast<int>(kDefaultWidth),
                              static_cast<int>(kDefaultHeight) + p.menuBarHeight());
  gtk_window_move(GTK_WINDOW(p.window), static_cast<int>(primary.x), static_cast<int>(primary.y));
  p.applyGeometryHints();
  return window;
}

// The toplevel with the menu bar above where the view goes, titled with the
// application's name; the box the view goes into.
GtkWidget *ToolkitWindow::Private::makeToplevel() {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window);
  // Titled, with minimise and zoom, but no close button: the composition
  // closes its window.
  gtk_window_set_deletable(GTK_WINDOW(window), FALSE);
  // How the input listeners tell a graphics window from the application's others.
  g_object_set_data(G_OBJECT(window), "ZemGraphicsWindow", static_cast<ZemGraphicsWindow *>(self));
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  // The menu bar may be narrower than its items, so the content can shrink
  // to its smallest size; what does not fit is cut off.
  menuScroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(menuScroller), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
  // Only the view takes the keyboard: focusable, the scroller would take
  // the focus from it at every Up and give it back at every Down.
  gtk_widget_set_can_focus(menuScroller, FALSE);
  menuBar = ZemApp_makeMenuBar(window);
  gtk_container_add(GTK_CONTAINER(menuScroller), menuBar);
  gtk_box_pack_start(GTK_BOX(box), menuScroller, FALSE, FALSE, 0);
  gtk_widget_show_all(menuScroller);

  char *name = ZemApp_getName();
  self->setTitle(name ? name : "");
  free(name);
  return box;
}

// The window's kinds of event.
void ToolkitWindow::Private::followEvents() {
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer) -> gboolean {
                     // The window manager's close button does not close the
                     // window: the composition owns it.
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window, "configure-event",
                   G_CALLBACK(+[](GtkWidget *, GdkEventConfigure *event, gpointer data) -> gboolean {
                     static_cast<Private *>(data)->frameConfigured(event->x, event->y);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view->widget(), "size-allocate", G_CALLBACK(+[](GtkWidget *, GdkRectangle *allocation, gpointer data) {
                     static_cast<Private *>(data)->viewAllocated(allocation->width, allocation->height);
                   }),
                   this);
  g_signal_connect(view->widget(), "notify::scale-factor", G_CALLBACK(+[](GObject *, GParamSpec *, gpointer data) {
                     static_cast<Private *>(data)->scaleFactorChanged();
                   }),
                   this);
  zem::window::followActivation(window, this);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget *, GdkEventWindowState *event, gpointer data) -> gboolean {
                     if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
                       static_cast<Private *>(data)->fullScreenStateChanged(event->new_window_state &
                                                                            GDK_WINDOW_STATE_FULLSCREEN);
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget *, GdkEventKey *event, gpointer data) -> gboolean {
                     return static_cast<Private *>(data)->keyPressed(*event);
                   }),
                   this);
}

void ToolkitWindow::Private::frameConfigured(int x, int y) {
  bool moved = !configured || x != frameX || y != frameY;
  configured = true;
  frameX = x;
  frameY = y;
  if (frameChange.active && frameChange.awaitingConfigure) {
    frameChange.awaitingConfigure = false;
    frameChangeProgress();
  }
  if (moved) windowDidMove();
}

void ToolkitWindow::Private::viewAllocated(int width, int height) {
  bool resized = width != contentWidth || height != contentHeight;
  contentWidth = width;
  contentHeight = height;
  if (!resized) return;
  bool programmatic = programmaticallyResizingWindow();
  if (lateWidth >= 0) {
    // The answer to a change that stopped waiting for it is still the
    // window's own size, not the user's.
    programmatic = programmatic || (std::abs(width - lateWidth) <= 2 && std::abs(height - lateHeight) <= 2);
    lateWidth = lateHeight = -1;
  }
  if (aspectHintDeferred && (!programmatic || atTargetSize())) {
    // The size asked for has come (or the user's has), so the ratio can no
    // longer be fitted to an older size.
    aspectHintDeferred = false;
    applyGeometryHints();
  }
  windowDidResize(!programmatic);
  view->frameDidChange();
  if (frameChange.active && frameChange.width >= 0 && std::abs(width - frameChange.width) <= 2 &&
      std::abs(height - frameChange.height) <= 2) {
    frameChange.width = frameChange.height = -1;
    frameChangeProgress();
  }
  if (!programmatic) {
    // The user's size, which the hints now follow.
    targetWidth = width;
    targetHeight = height;
    if (!(aspectWidth == 0 && aspectHeight == 0) && !isFullScreen()) keepAspect();
  }
}

void ToolkitWindow::Private::scaleFactorChanged() {
  float now = static_cast<float>(gtk_widget_get_scale_factor(view->widget()));
  float before = self->state().backingScaleFactor;
  if (now == before) return;
  publish([&](ZemGraphicsWindowState &state) { state.backingScaleFactor = now; });
  self->backingScaleChanged(before, now);
  view->frameDidChange();
  view->scheduleRedraw();
}

void ToolkitWindow::Private::fullScreenStateChanged(bool entered) {
  // Will enter / will exit, then did enter / did exit.
  isInMacFullScreenMode = entered;
  publishFlags();
  setFullScreenPresentation(isFullScreen());
  if (programmaticallyTransitioningFullScreen && transitionEntering == entered) {
    endNativeTransition();
    finishFullScreenTransition();
  }
}

bool ToolkitWindow::Private::keyPressed(const GdkEventKey &event) {
  // Escape leaves full screen; other keys go on to the menus' key
  // equivalents and the widgets.
  if (event.keyval == GDK_KEY_Escape && isFullScreen()) {
    self->setFullScreen(false, nullptr);
    return true;
  }
  // Key equivalents work with the menu bar hidden too.
  return ZemApp_activateMenuKey(event.keyval, event.state);
}

// File with the recording item, View with full screen.
void ToolkitWindow::Private::makeMenus() {
  recordMenuItem = ZemMenuItem_make("", "e", ZemMenuModifier_Command | ZemMenuModifier_Option,
                                    [](void *w) { static_cast<ToolkitWindow *>(w)->toggleRecording(); }, self);
  fileMenu = ZemMenuItem_makeSubmenu("File", &recordMenuItem, 1);
  fullScreenMenuItem = ZemMenuItem_make("Full Screen", "f", ZemMenuModifier_Command,
                                        [](void *w) { static_cast<ToolkitWindow *>(w)->toggleFullScreen(); }, self);
  viewMenu = ZemMenuItem_makeSubmenu("View", &fullScreenMenuItem, 1);
}

void ToolkitWindow::show() {
  Private &p = *p_;
  // The first size and place are the window's own, not a user's resize.
  p.beginFrameChange(static_cast<int>(kDefaultWidth), static_cast<int>(kDefaultHeight), true, nullptr);
  gtk_widget_show_all(p.window);
  gtk_window_present(GTK_WINDOW(p.window));
  gtk_widget_grab_focus(p.view->widget());
}

ToolkitWindow::~ToolkitWindow() {
  Private &p = *p_;
  close();
  if (p.view) p.view->disableTriggers();
  for (ZemMenuItem *item : {p.recordMenuItem, p.fullScreenMenuItem}) ZemMenuItem_setAction(item, nullptr, nullptr);
  if (p.frameChange.timeout) g_source_remove(p.frameChange.timeout);
  if (p.frameChange.idle) g_source_remove(p.frameChange.idle);
  if (p.transitionTimeout) g_source_remove(p.transitionTimeout);
  if (p.dragExitIdle) g_source_remove(p.dragExitIdle);
  if (p.dragContext) g_object_unref(p.dragContext);
  // The view's window surface goes before the X window does.
  if (p.view) gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(p.view->widget())), p.view->widget());
  p.view.reset();
  gtk_widget_destroy(p.window);
  g_object_unref(p.window);
  ZemMenu_release(p.oldMenu);
  for (ZemMenuItem *item : {p.recordMenuItem, p.fileMenu, p.fullScreenMenuItem, p.viewMenu}) ZemMenuItem_release(item);
}

const void *ToolkitWindow::ofToplevel(void *toplevel) {
  gpointer widget = nullptr;
  gdk_window_get_user_data(static_cast<GdkWindow *>(toplevel), &widget);
  return widget ? g_object_get_data(G_OBJECT(widget), "ZemGraphicsWindow") : nullptr;
}

// ---- State for other threads ------------------------------------------------------------

void ToolkitWindow::Private::publish(const std::function<void(ZemGraphicsWindowState &)> &change) {
  self->publish(change);
}

void ToolkitWindow::Private::publishFlags() {
  bool full = isFullScreen();
  unsigned judged = full ? styleMaskWhenWindowed : styleMask;
  publish([&](ZemGraphicsWindowState &s) {
    s.fullScreen = full;
    s.resizableWhenJudged = judged & kResizable;
    s.aspectWidth = aspectWidth;
    s.aspectHeight = aspectHeight;
    s.contentRectWhenWindowed = contentRectWhenWindowed;
  });
}

std::shared_ptr<zem::window::Recorder> ToolkitWindow::recorder() const {
  std::lock_guard<std::mutex> lock(p_->recorderLock);
  return p_->recorder;
}

GtkWidget *ToolkitWindow::toplevel() const { return p_->window; }
ZemGraphicsView *ToolkitWindow::view() const { return p_->view.get(); }
bool ToolkitWindow::userResizedWindow() const { return p_->userResizedWindow; }
bool ToolkitWindow::changingFrame() const { return p_->programmaticallyResizingWindow(); }

// The toolkit's windows are asked for on the main thread only, where the
// input listeners' handlers run.
void ToolkitWindow::inputWindows(void **toplevelWindow, void **viewWindow) const {
  if (!zem::dispatch::isMainThread()) return;
  *toplevelWindow = p_->window ? gtk_widget_get_window(p_->window) : nullptr;
  *viewWindow = p_->view ? gtk_widget_get_window(p_->view->widget()) : nullptr;
}

// ---- Triggers ---------------------------------------------------------------------------

void ToolkitWindow::startFrameClock() {
  if (p_->view) p_->view->enableTriggers();
}

void ToolkitWindow::stopFrameClock() {
  if (p_->view) p_->view->disableTriggers();
}

void ToolkitWindow::setDirectDrawCallback(DirectDrawCallback callback) {
  if (p_->view) p_->view->setDirectDrawCallback(callback);
}

void ToolkitWindow::scheduleRedraw() {
  if (p_->view) p_->view->scheduleRedraw();
}

void ToolkitWindow::Private::fireShowedWindow() {
  if (ShowedWindowTrigger trigger = self->showedWindowTrigger()) {
    trigger(ZemWindowReference_make(self));
  }
}

// ---- Frame changes of the window's own ------------------------------------------------

void ToolkitWindow::Private::beginFrameChange(int width, int height, bool move, std::function<void()> whenDone) {
  frameChange.active = true;
  if (width >= 0 && (width != contentWidth || height != contentHeight)) {
    frameChange.width = width;
    frameChange.height = height;
  }
  frameChange.awaitingConfigure = frameChange.awaitingConfigure || move;
  if (whenDone) frameChange.whenDone.push_back(std::move(whenDone));
  if (frameChange.timeout) g_source_remove(frameChange.timeout);
  frameChange.timeout = g_timeout_add(kFrameChangeMilliseconds, [](gpointer data) -> gboolean {
    auto *self = static_cast<Private *>(data);
    self->frameChange.timeout = 0;
    self->lateWidth = self->frameChange.width;
    self->lateHeight = self->frameChange.height;
    self->finishFrameChange();
    return G_SOURCE_REMOVE;
  }, this);
  if (frameChange.width < 0 && !frameChange.awaitingConfigure && !frameChange.idle) {
    // Nothing to wait for: done once the events already queued are handled.
    frameChange.idle = g_idle_add([](gpointer data) -> gboolean {
      auto *self = static_cast<Private *>(data);
      self->frameChange.idle = 0;
      self->frameChangeProgress();
      return G_SOURCE_REMOVE;
    }, this);
  }
}

void ToolkitWindow::Private::frameChangeProgress() {
  if (frameChange.active && frameChange.width < 0 && !frameChange.awaitingConfigure) finishFrameChange();
}

void ToolkitWindow::Private::finishFrameChange() {
  if (!frameChange.active) return;
  if (frameChange.timeout) g_source_remove(frameChange.timeout);
  if (frameChange.idle) g_source_remove(frameChange.idle);
  std::vector<std::function<void()>> done = std::move(frameChange.whenDone);
  frameChange = FrameChange();
  for (auto &work : done) work();
}

// ---- What the delegate does -----------------------------------------------------------------

void ToolkitWindow::Private::windowDidResize(bool byUser) {
  if (byUser) {
    userResizedWindow = true;
    fireShowedWindow();
  }
  GtkWidget *area = view->widget();
  int x = 0, y = 0;
  if (GdkWindow *gdkWindow = gtk_widget_get_window(area)) gdk_window_get_origin(gdkWindow, &x, &y);
  double width = gtk_widget_get_allocated_width(area), height = gtk_widget_get_allocated_height(area);
  publish([&](ZemGraphicsWindowState &s) { s.contentRect = {static_cast<double>(x), static_cast<double>(y), width, height}; });
}

void ToolkitWindow::Private::windowDidMove() {
  ZemWindowRectangle screen = monitorFrame(currentMonitor(), false);
  GtkWidget *area = view->widget();
  int x = 0, y = 0;
  if (GdkWindow *gdkWindow = gtk_widget_get_window(area)) gdk_window_get_origin(gdkWindow, &x, &y);
  publish([&](ZemGraphicsWindowState &s) {
    s.screenFrame = screen;
    s.contentRect.x = x;
    s.contentRect.y = y;
  });
  if (!programmaticallyResizingWindow()) fireShowedWindow();
}

// ---- Menus and focus ----------------------------------------------------------------------------

void ToolkitWindow::Private::becomeMainWindow() {
  publish([](ZemGraphicsWindowState &s) { s.focused = true; });
  if (!isInMacFullScreenMode && !programmaticallyTransitioningFullScreen) setFullScreenPresentation(isFullScreen());
  ZemMenuItem *items[2] = {fileMenu, viewMenu};
  ZemMenu *previous = ZemApp_setMenuItems(items, 2);
  ZemMenu_release(oldMenu);
  oldMenu = previous;
  updateUI();
}

void ToolkitWindow::Private::resignMainWindow() {
  publish([](ZemGraphicsWindowState &s) { s.focused = false; });
  if (oldMenu) {
    ZemApp_setMenu(oldMenu);
    ZemMenu_release(oldMenu);
    oldMenu = nullptr;
  }
}

// The menu bar stands in for the system's menu bar, which a full-screen
// window hides.
void ToolkitWindow::Private::setFullScreenPresentation(bool fullScreen) {
  menuHidden = fullScreen;
  if (fullScreen) {
    gtk_widget_hide(menuScroller);
  } else {
    gtk_widget_show(menuScroller);
  }
  applyGeometryHints();
}

void ToolkitWindow::Private::updateUI() {
  bool recording = self->recorder() != nullptr;
  ZemMenuItem_setTitle(recordMenuItem, recording ? "Stop Recording\u2026" : "Start Recording");
}

// ---- Geometry -------------------------------------------------------------------------------------

int ToolkitWindow::Private::menuBarHeight() const {
  if (!menuScroller || menuHidden) return 0;
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(menuScroller, &minimum, &natural);
  return natural;
}

void ToolkitWindow::Private::applyGeometryHints() {
  int menu = menuBarHeight();
  GdkGeometry geometry{};
  // Never larger than the view can show.
  int flags = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  geometry.min_width = ZemGraphicsWindowMinSize;
  geometry.min_height = ZemGraphicsWindowMinSize + menu;
  geometry.max_width = largestContent();
  geometry.max_height = largestContent() + menu;
  bool full = isFullScreen();
  if (!full && !(styleMask & kResizable)) {
    // Not resizable: held at its size (the toolkit's own way would shrink it
    // to its widgets' request).
    int width = std::max(targetWidth, ZemGraphicsWindowMinSize);
    int height = std::max(targetHeight, ZemGraphicsWindowMinSize);
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height + menu;
  }
  bool locked = !(aspectWidth == 0 && aspectHeight == 0);
  if (!full && locked && !aspectHintDeferred) {
    // The content keeps the ratio, the menu bar above it does not count. The
    // toolkit holds the whole window to an aspect (it leaves out a base size
    // when it constrains its own resizes), so the window's aspect is the one
    // that gives the content the ratio at the width it has now or is given;
    // it is worked out again whenever the width changes.
    double width = std::max(targetWidth, 1);
    double height = std::max(targetHeight, 1);
    // A zero base size, or window managers measure the aspect less the
    // smallest size.
    flags |= GDK_HINT_ASPECT | GDK_HINT_BASE_SIZE;
    geometry.base_width = geometry.base_height = 0;
    geometry.min_aspect = geometry.max_aspect = width / (height + menu);
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, static_cast<GdkWindowHints>(flags));
}

GdkMonitor *ToolkitWindow::Private::currentMonitor() const {
  GdkWindow *gdkWindow = gtk_widget_get_window(window);
  GdkDisplay *display = gtk_widget_get_display(window);
  if (gdkWindow) return gdk_display_get_monitor_at_window(display, gdkWindow);
  return getPrimaryNSScreen();
}

ZemWindowRectangle ToolkitWindow::Private::monitorFrame(GdkMonitor *monitor, bool workArea) const {
  if (!monitor || !GDK_IS_MONITOR(monitor)) return {};
  GdkRectangle r;
  if (workArea) {
    gdk_monitor_get_workarea(monitor, &r);
  } else {
    gdk_monitor_get_geometry(monitor, &r);
  }
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width), static_cast<double>(r.height)};
}

int ToolkitWindow::Private::largestContent() const {
  double scale = std::max(1.0f, self->state().backingScaleFactor);
  double largest = view ? view->largestPicture() / scale : kLargestCoordinate;
  return static_cast<int>(std::min(largest, kLargestCoordinate - menuBarHeight()));
}

// The window manager holds the whole window to the hinted aspect, which
// gives the content the locked ratio only at the width the hint was made
// for; after a resize of the user's, the height is put right.
void ToolkitWindow::Private::keepAspect() {
  int width = std::max(contentWidth, 1);
  int height = std::max(static_cast<int>(std::lround(width * aspectHeight / aspectWidth)), 1);
  if (std::abs(height - contentHeight) <= 1) {
    applyGeometryHints();
    return;
  }
  beginFrameChange(width, height, false, [this] { fireShowedWindow(); });
  setContentSize(width, height);
}

bool ToolkitWindow::Private::atTargetSize() const {
  return std::abs(contentWidth - targetWidth) <= 2 && std::abs(contentHeight - targetHeight) <= 2;
}

void ToolkitWindow::Private::setContentSize(double width, double height) {
  int menu = menuBarHeight();
  double largest = largestContent();
  int w = static_cast<int>(std::clamp(width, 1.0, largest));
  int h = static_cast<int>(std::clamp(height, 1.0, largest));
  targetWidth = w;
  targetHeight = h;
  applyGeometryHints();
  gtk_window_resize(GTK_WINDOW(window), w, h + menu);
}

void ToolkitWindow::Private::setContentOrigin(double left, double top) {
  // Static gravity places the client area, not the window manager's frame.
  int menu = menuBarHeight();
  gtk_window_set_gravity(GTK_WINDOW(window), GDK_GRAVITY_STATIC);
  gtk_window_move(GTK_WINDOW(window), static_cast<int>(std::clamp(left, kSmallestCoordinate, kLargestCoordinate)),
                  static_cast<int>(std::clamp(top - menu, kSmallestCoordinate, kLargestCoordinate)));
}

// ---- Properties ---------------------------------------------------------------------------------

void ToolkitWindow::setTitle(const char *title) {
  p_->titleBackup = title ? title : "";
  gtk_window_set_title(GTK_WINDOW(p_->window), p_->titleBackup.c_str());
}

void ToolkitWindow::setProperties(ZemList_ZemWindowProperty properties) {
  uint64_t count = ZemListGetCount_ZemWindowProperty(properties);
  for (uint64_t i = 1; i <= count; ++i) setProperty(ZemListGetValue_ZemWindowProperty(properties, i));
}

void ToolkitWindow::setProperty(const ZemWindowProperty &property) {
  Private &p = *p_;
  switch (property.type) {
    case ZemWindowProperty_Title: setTitle(property.title ? property.title : ""); break;
    case ZemWindowProperty_FullScreen: {
      GdkMonitor *screen = ZemScreen_getNSScreen(property.screen);
      if (p.isFullScreen() && property.fullScreen && screen && screen != p.currentMonitor()) {
        setFullScreen(false, nullptr);
      }
      setFullScreen(property.fullScreen, screen);
      break;
    }
    case ZemWindowProperty_Position: p.moveContent(property); break;
    case ZemWindowProperty_Size: p.resizeContent(property); break;
    case ZemWindowProperty_AspectRatio: {
      double r = property.aspectRatio;
      if (!(r >= 0.0001 && r <= 10000)) {
        ZEM_LOG("Error: Couldn't change window aspect ratio to %g since it's unrealistically narrow.", r);
        break;
      }
      double width = std::trunc(std::max(p.contentWidth, 1));
      setAspectRatio(static_cast<uint32_t>(width), static_cast<uint32_t>(std::min(std::trunc(width / r), 4294967295.0)));
      break;
    }
    case ZemWindowProperty_AspectRatioReset: unlockAspectRatio(); break;
    case ZemWindowProperty_Resizable: {
      unsigned &mask = p.isFullScreen() ? p.styleMaskWhenWindowed : p.styleMask;
      mask = property.resizable ? (mask | Private::kResizable) : (mask & ~Private::kResizable);
      p.publishFlags();
      p.applyGeometryHints();
      break;
    }
    case ZemWindowProperty_Cursor:
      p.cursor = property.cursor;
      if (p.view) p.view->setCursor(property.cursor);
      break;
    default: break;
  }
}

// The backing scale, by which a property's pixels are divided to make points.
double ToolkitWindow::Private::pixelsPerPoint() const {
  double scale = self->state().backingScaleFactor;
  return scale > 0 ? scale : 1;
}

void ToolkitWindow::Private::moveContent(const ZemWindowProperty &property) {
  double left = static_cast<double>(property.left), top = static_cast<double>(property.top);
  if (property.unit == ZemCoordinateUnit_Pixels) {
    left /= pixelsPerPoint();
    top /= pixelsPerPoint();
  }
  // From the top-left corner of the first screen.
  ZemWindowRectangle first = monitorFrame(getPrimaryNSScreen(), false);
  if (isFullScreen()) {
    contentRectWhenWindowed.x = first.x + left;
    contentRectWhenWindowed.y = first.y + top;
    publishFlags();
  } else {
    setContentOrigin(first.x + left, first.y + top);
  }
}

void ToolkitWindow::Private::resizeContent(const ZemWindowProperty &property) {
  if (property.width < 1 || property.height < 1) {
    ZEM_LOG("Error: Couldn't change window size to %lldx%lld: %s", static_cast<long long>(property.width),
            static_cast<long long>(property.height), "a window is at least 1 point wide and high.");
    return;
  }
  double width = static_cast<double>(property.width), height = static_cast<double>(property.height);
  if (property.unit == ZemCoordinateUnit_Pixels) {
    width /= pixelsPerPoint();
    height /= pixelsPerPoint();
  }
  maintainsPixelSizeWhenBackingChanges = property.unit == ZemCoordinateUnit_Pixels;
  if (isFullScreen()) {
    contentRectWhenWindowed.width = std::min(width, kLargestCoordinate);
    contentRectWhenWindowed.height = std::min(height, kLargestCoordinate);
    publishFlags();
  } else {
    setContentSize(width, height);
  }
}

void ToolkitWindow::backingScaleChanged(float oldScale, float newScale) {
  Private &p = *p_;
  if (!p.maintainsPixelSizeWhenBackingChanges || !(newScale > 0)) return;
  // The size was given in pixels: keep it in pixels, and the top edge where it is.
  p.setContentSize(p.contentWidth * oldScale / newScale, p.contentHeight * oldScale / newScale);
}

void ToolkitWindow::setAspectRatio(uint32_t width, uint32_t height) {
  Private &p = *p_;
  double a = std::max<uint32_t>(width, 5), b = std::max<uint32_t>(height, 5);
  if (p.aspectWidth == a && p.aspectHeight == b) return;
  p.aspectWidth = a;
  p.aspectHeight = b;
  p.publishFlags();
  if (p.isFullScreen()) {
    p.fireShowedWindow();
    return;
  }
  double r = a / b;
  double newWidth = a, newHeight = b;
  if (p.userResizedWindow) {
    newWidth = p.contentWidth;
    newHeight = newWidth / r;
  }
  // Fit the visible area of the window's screen.
  ZemWindowRectangle visible = p.monitorFrame(p.currentMonitor(), true);
  visible.height -= p.menuBarHeight();
  if (visible.width > 0 && visible.height > 0 && (newWidth > visible.width || newHeight > visible.height)) {
    if (r >= visible.width / visible.height) {
      newWidth = visible.width;
      newHeight = visible.width / r;
    } else {
      newWidth = r * visible.height;
      newHeight = visible.height;
    }
  }
  double largest = p.largestContent();
  if (newWidth > largest || newHeight > largest) {
    double shrink = largest / std::max(newWidth, newHeight);
    newWidth *= shrink;
    newHeight *= shrink;
  }
  int w = static_cast<int>(std::clamp(newWidth, 1.0, largest));
  int h = static_cast<int>(std::clamp(newHeight, 1.0, largest));
  ToolkitWindow *self = this;
  // Left deferred when the change gives up waiting: the answer may still
  // come, and the size-allocate handler lifts the deferral when it does.
  p.aspectHintDeferred = w != p.contentWidth || h != p.contentHeight;
  p.beginFrameChange(w, h, false, [self] { self->p_->fireShowedWindow(); });
  p.setContentSize(w, h);
}

void ToolkitWindow::unlockAspectRatio() {
  Private &p = *p_;
  p.aspectWidth = p.aspectHeight = 0;
  p.publishFlags();
  p.applyGeometryHints();
}

// ---- Full screen ------------------------------------------------------------------------------

void ToolkitWindow::setFullScreen(bool fullScreen, GdkMonitor *screen) {
  Private &p = *p_;
  if (closed()) return;
  if (fullScreen) {
    if (p.isFullScreen() || p.programmaticallyTransitioningFullScreen) return;
    p.transitionHold = true;
    ZemWindowRectangle content = state().contentRect;
    p.contentRectWhenWindowed = {content.x, content.y, static_cast<double>(p.contentWidth), static_cast<double>(p.contentHeight)};
    p.styleMaskWhenWindowed = p.styleMask;
    if (screen && screen != p.currentMonitor()) {
      // Centred on that screen, so that full screen fills it.
      ZemWindowRectangle target = p.monitorFrame(screen, false);
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(p.window), &width, &height);
      gtk_window_move(GTK_WINDOW(p.window), static_cast<int>(target.x + target.width * 0.5 - width * 0.5),
                      static_cast<int>(target.y + target.height * 0.5 - height * 0.5));
    }
    p.publishFlags();
    if (zem::window::windowManagerDoesFullScreen(p.window)) {
      p.styleMask |= Private::kResizable;
      p.requestNativeTransition(true);
      return;
    }
    p.enterBorderless();
    return;
  }

  if (!p.isFullScreen() || p.programmaticallyTransitioningFullScreen) return;
  p.transitionHold = true;
  if (p.isInMacFullScreenMode) {
    p.requestNativeTransition(false);
    return;
  }
  p.leaveBorderless();
}

// Through the window manager: waits, off the main thread, for any other
// window's change to end, then asks for this one on the main thread.
void ToolkitWindow::Private::requestNativeTransition(bool entering) {
  Hold hold(self);
  dispatch::async(dispatch::globalQueue(), [hold, entering] {
    dispatch::semaphoreWait(fullScreenTransitionSemaphore(), dispatch::kTimeForever);
    dispatch::async(dispatch::mainQueue(), [hold, entering] {
      Private &q = *hold.window->p_;
      if (hold.window->closed() || (!entering && !q.isInMacFullScreenMode)) {
        dispatch::semaphoreSignal(fullScreenTransitionSemaphore());
        if (!hold.window->closed()) q.finishFullScreenTransition();
        return;
      }
      q.holdsTransitionSemaphore = true;
      q.programmaticallyTransitioningFullScreen = true;
      q.transitionEntering = entering;
      q.transitionTimeout = g_timeout_add(kTransitionMilliseconds, onTransitionTimeout, &q);
      if (entering) {
        ZemWindowRectangle screen = q.monitorFrame(q.currentMonitor(), false);
        q.targetWidth = static_cast<int>(screen.width);
        q.targetHeight = static_cast<int>(screen.height);
        q.setFullScreenPresentation(true);
        gtk_window_fullscreen(GTK_WINDOW(q.window));
      } else {
        q.targetWidth = static_cast<int>(q.contentRectWhenWindowed.width);
        q.targetHeight = static_cast<int>(q.contentRectWhenWindowed.height);
        gtk_window_unfullscreen(GTK_WINDOW(q.window));
        q.styleMask = q.styleMaskWhenWindowed;
        q.setFullScreenPresentation(false);
      }
    });
  });
}

// The window manager's change is over, or given up on: the next window's may start.
void ToolkitWindow::Private::endNativeTransition() {
  programmaticallyTransitioningFullScreen = false;
  if (transitionTimeout) g_source_remove(transitionTimeout);
  transitionTimeout = 0;
  if (holdsTransitionSemaphore) {
    holdsTransitionSemaphore = false;
    dispatch::semaphoreSignal(fullScreenTransitionSemaphore());
  }
}

// The window manager claimed full screen and did not change the window in
// time: the change is made as a borderless window covering the monitor.
gboolean ToolkitWindow::Private::onTransitionTimeout(gpointer data) {
  auto *self = static_cast<Private *>(data);
  self->transitionTimeout = 0;
  if (!self->programmaticallyTransitioningFullScreen) return G_SOURCE_REMOVE;
  ZEM_LOG(self->transitionEntering
              ? "Warning: The window manager didn't put the window into full screen; using a borderless window instead."
              : "Warning: The window manager didn't take the window out of full screen.");
  self->endNativeTransition();
  if (self->transitionEntering) gtk_window_unfullscreen(GTK_WINDOW(self->window));
  self->isInMacFullScreenMode = false;
  if (self->transitionEntering) {
    self->enterBorderless();
  } else {
    self->leaveBorderless();
  }
  return G_SOURCE_REMOVE;
}

void ToolkitWindow::Private::enterBorderless() {
  transitionHold = true;
  styleMask = 0;
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  publishFlags();
  setFullScreenPresentation(true);
  ZemWindowRectangle screen = monitorFrame(currentMonitor(), false);
  int width = static_cast<int>(screen.width), height = static_cast<int>(screen.height);
  targetWidth = width;
  targetHeight = height;
  gtk_window_set_gravity(GTK_WINDOW(window), GDK_GRAVITY_NORTH_WEST);
  gtk_window_move(GTK_WINDOW(window), static_cast<int>(screen.x), static_cast<int>(screen.y));
  gtk_window_resize(GTK_WINDOW(window), std::max(width, 1), std::max(height, 1));
  publish([&](ZemGraphicsWindowState &s) { s.screenFrame = screen; });
  finishFullScreenTransition();
}

void ToolkitWindow::Private::leaveBorderless() {
  transitionHold = true;
  styleMask = styleMaskWhenWindowed;
  gtk_window_set_decorated(GTK_WINDOW(window), (styleMask & kTitled) != 0);
  gtk_window_set_title(GTK_WINDOW(window), titleBackup.c_str());
  publishFlags();
  setFullScreenPresentation(false);
  setContentOrigin(contentRectWhenWindowed.x, contentRectWhenWindowed.y);
  setContentSize(contentRectWhenWindowed.width, contentRectWhenWindowed.height);
  finishFullScreenTransition();
}

void ToolkitWindow::Private::finishFullScreenTransition() {
  publishFlags();
  applyGeometryHints();
  // Once the toolkit has the new frame: the full-screen change is over, and
  // the resize it made is told as the delegate would tell a user's.
  beginFrameChange(-1, -1, true, [this] {
    transitionHold = false;
    windowDidResize(true);
    gtk_widget_grab_focus(view->widget());
  });
}

void ToolkitWindow::toggleFullScreen() { setFullScreen(!p_->isFullScreen(), nullptr); }

// ---- Recording ------------------------------------------------------------------------------

void ToolkitWindow::toggleRecording() {
  Private &p = *p_;
  if (closed()) return;
  if (recorder()) {
    stopRecording();
    return;
  }
  const zem::window::RecorderHooks *hooks;
  {
    std::lock_guard<std::mutex> lock(recorderHooksLock);
    hooks = recorderHooks;
  }
  if (!hooks || !hooks->start) {
    ZEM_LOG("Warning: This program can't record movies.");
    return;
  }
  std::string pattern = std::string(g_get_tmp_dir()) + "/zem-movie-XXXXXX";
  char *path = pattern.data();
  int file = mkstemp(path);
  if (file < 0) {
    ZEM_LOG("Error: Couldn't make a file to record the movie into.");
    return;
  }
  ::close(file);
  p.temporaryMoviePath = path;
  std::shared_ptr<zem::window::Recorder> started(hooks->start(this, path));
  if (!started) {
    unlink(path);
    p.temporaryMoviePath.clear();
  }
  auto handOver = [&] {
    std::lock_guard<std::mutex> lock(p.recorderLock);
    p.recorder = started;
  };
  if (started && p.view) {
    // Handed over where frames are drawn, with the picture shown now as the
    // first frame: a frame drawn before is that picture, and every frame
    // after goes to the recording. A frame drawn between the recording's
    // making and its handing over would be shown but never recorded.
    p.view->withShownSurface([&](ZemIoSurface surface) {
      handOver();
      if (surface) started->saveImage(surface);
    });
  } else {
    handOver();
  }
  p.updateUI();
}

void ToolkitWindow::stopRecording() {
  Private &p = *p_;
  std::shared_ptr<zem::window::Recorder> stopped;
  {
    std::lock_guard<std::mutex> lock(p.recorderLock);
    stopped = std::move(p.recorder);
  }
  if (!stopped) return;
  stopped->finish();
  stopped.reset();
  p.updateUI();
  setFullScreen(false, nullptr);
  const zem::window::RecorderHooks *hooks;
  {
    std::lock_guard<std::mutex> lock(recorderHooksLock);
    hooks = recorderHooks;
  }
  if (hooks && hooks->promptToSaveMovie) hooks->promptToSaveMovie(this, p.temporaryMoviePath.c_str());
  p.temporaryMoviePath.clear();
}

// ---- Closing --------------------------------------------------------------------------------

void ToolkitWindow::close() {
  Private &p = *p_;
  if (!markClosed()) return;
  if (p.view) p.view->close();
  // A recording is finished first, so that its movie is complete; the user
  // is not asked where to keep it, since the window is going away.
  std::shared_ptr<zem::window::Recorder> stopped;
  {
    std::lock_guard<std::mutex> lock(p.recorderLock);
    stopped = std::move(p.recorder);
  }
  if (stopped) {
    stopped->finish();
    ZEM_LOG("Warning: The window closed while recording; the movie was kept at %s.",
            ZemLog_quote(p.temporaryMoviePath).c_str());
  }
  // A full-screen change that will not finish now must not keep others waiting.
  p.endNativeTransition();
  // windowWillClose: the menus go back to what they were.
  if (p.oldMenu) {
    ZemApp_setMenu(p.oldMenu);
    ZemMenu_release(p.oldMenu);
    p.oldMenu = nullptr;
  }
  gtk_widget_hide(p.window);
}
