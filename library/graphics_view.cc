#include "library/graphics_view.h"

#include <epoxy/gl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "framework/gl_pool.h"
#include "framework/flow_idle.h"
#include "framework/heap.h"
#include "framework/render_counters.h"
#include "library/display_refresh.h"
#include "platform/dispatch/dispatch.h"
#include "platform/window/egl_view.h"
#include "platform/window/window_system.h"

namespace dispatch = zem::dispatch;

namespace {

const char *const kVertexShader = "#version 150\nin vec2 position; void main() { gl_Position = vec4(position, 0., 1.); }";
const char *const kFragmentShader =
    "#version 150\nuniform sampler2DRect t; uniform vec2 textureOrigin; out vec4 FragColor; void main() { "
    "FragColor = texture(t, gl_FragCoord.xy - textureOrigin); }";

std::once_flag cairoFallbackLogged;

GLuint compileShader(GLenum type, const char *source) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  if (length > 1) {
    std::string log(static_cast<size_t>(length), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    ZEM_LOG("%s", log.c_str());
  }
  return shader;
}

ZemWindowRectangle integral(const ZemWindowRectangle &r) {
  return {std::trunc(r.x), std::trunc(r.y), std::trunc(r.width), std::trunc(r.height)};
}

// What drawing into the window changes in the context, put back when the
// scope ends: the context may be the shared one, whose every user finds it as
// the last one left it (blending on, the shader module's program current).
class KeptState {
 public:
  KeptState() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer_);
    glGetIntegerv(GL_VIEWPORT, viewport_);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &texture_);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor_);
    blend_ = glIsEnabled(GL_BLEND);
    glDisable(GL_BLEND);
  }
  ~KeptState() {
    if (blend_) glEnable(GL_BLEND);
    glClearColor(clearColor_[0], clearColor_[1], clearColor_[2], clearColor_[3]);
    glBindTexture(GL_TEXTURE_RECTANGLE, static_cast<GLuint>(texture_));
    glActiveTexture(static_cast<GLenum>(activeTexture_));
    glBindVertexArray(static_cast<GLuint>(vertexArray_));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer_));
    glUseProgram(static_cast<GLuint>(program_));
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer_));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer_));
  }
  KeptState(const KeptState &) = delete;
  KeptState &operator=(const KeptState &) = delete;

 private:
  GLint drawFramebuffer_ = 0, readFramebuffer_ = 0, viewport_[4] = {}, program_ = 0, vertexArray_ = 0,
        arrayBuffer_ = 0, activeTexture_ = GL_TEXTURE0, texture_ = 0;
  GLfloat clearColor_[4] = {};
  GLboolean blend_ = GL_FALSE;
};

// The window's back buffer as the draw target. A context made without a
// config takes its default draw buffer from the first surface it was bound
// to, which for the shared context is none: the front buffer, which a swap
// would not show.
void bindWindowForDrawing() {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDrawBuffer(GL_BACK);
}

int64_t monotonicNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct ZemGraphicsView::Private {
  ZemGraphicsView *self = nullptr;
  ZemGraphicsWindow *window = nullptr;
  ZemGraphicsWindow::InitCallback initCallback = nullptr;
  ZemGraphicsWindow::UpdateBackingCallback updateBackingCallback = nullptr;
  ZemGraphicsWindow::ResizeCallback resizeCallback = nullptr;
  ZemGraphicsWindow::DrawCallback drawCallback = nullptr;
  void *userData = nullptr;

  GtkWidget *area = nullptr;
  dispatch::Queue *drawQueue = nullptr;
  ZemDisplayRefresh *displayRefresh = nullptr;

  std::unique_ptr<ZemFramePacer> pacer;  // made with the clock, before any tick
  // Told when the event flow that made a change runs out of work. Shared
  // with the flow's report, which may come from any thread while the view
  // goes: `view` is cleared under `lock` first.
  struct FlowWaker {
    std::mutex lock;
    Private *view = nullptr;
    std::condition_variable settled;  // a waiting tick wakes to draw at once
  };
  std::shared_ptr<FlowWaker> flowWaker = std::make_shared<FlowWaker>();
  std::shared_ptr<zem::flow::IdleListener> flowListener;
  std::atomic<ZemGraphicsWindow::DirectDrawCallback> directDrawCallback{nullptr};
  std::atomic<bool> redrawIOSurfaceDuringDrawRect{false};
  std::atomic<bool> closed{false};
  std::atomic<uint64_t> framesShown{0};
  std::atomic<uint64_t> swapsBegun{0};  // written on the draw queue

  // ---- Draw queue only (or the main thread inside a sync to it) ----
  std::unique_ptr<zem::window::EglView> egl;
  ZemIoSurface ioSurface = nullptr;
  bool ioSurfaceChanged = false;
  bool firstFrame = true;
  ZemWindowRectangle viewport;
  ZemWindowRectangle originSet{-1, -1, -1, -1};  // the viewport the program's texture origin is for
  GLuint vertexArray = 0, vertexBuffer = 0, program = 0;
  bool programFailed = false;  // draw queue: the driver couldn't build it, nor will it on a later try
  GLint textureUniform = -1, textureOriginUniform = -1;
  GLsync renderFence = nullptr;  // after the last render, in the shared context
  GLsync blitFence = nullptr;    // after the last draw that sampled the shown surface
  // The frame shown straight from the renderer's buffer (no surface then).
  bool shownDirect = false;
  bool directChanged = false;  // the buffer is attached to readFramebuffer at the next blit
  uint32_t directRenderbuffer = 0, directWidth = 0, directHeight = 0;
  GLuint readFramebuffer = 0;  // the drawing context's; holds the buffer attached

  // ---- Cairo painting (no EGL window surface) ----
  std::mutex pixelsLock;
  std::vector<uint8_t> pixels;  // BGRA rows, bottom row first
  int pixelsWide = 0, pixelsHigh = 0;
  ZemWindowRectangle pixelsViewport;

  // Gone with the view (on the main thread); work queued there checks it.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  // ---- Main thread ----
  int32_t cursor = 1;
  int largestPicture = 32767;

  void createContext();
  void drawFrame();
  void attachSurface();
  void detachSurface();
  ZemWindowRectangle nextViewport(const ZemGraphicsWindowState &state) const;
  // Whether the frame held was drawn for the window's present place and scale.
  bool showsPresentPlacement() const;
  void drawOnIOSurface(bool allowDirect = true);
  // The frame was rendered in the shared context; the drawing context waits
  // for this fence on the GPU before sampling it.
  void fenceRender();
  void giveBackSurface();
  void blit();
  void blitDirect();
  // Makes the drawing context current on the window and lets the GPU wait for the last
  // render; false, after logging, when the context can't be made current.
  bool beginBlit();
  bool ensureQuadProgram();
  void readBack();
  void viewDidChangeBackingProperties(const ZemGraphicsWindowState &state);
  void paint(cairo_t *cr);
  void applyCursor();
};

// ---- Creation ---------------------------------------------------------------------

ZemGraphicsView::ZemGraphicsView(ZemGraphicsWindow *window, ZemGraphicsWindow::InitCallback initCallback,
                                 ZemGraphicsWindow::UpdateBackingCallback updateBackingCallback,
                                 float backingScaleFactor, ZemGraphicsWindow::ResizeCallback resizeCallback,
                                 ZemGraphicsWindow::DrawCallback drawCallback, void *userData)
    : p_(std::make_unique<Private>()) {
  Private &p = *p_;
  p.self = this;
  p.window = window;
  p.initCallback = initCallback;
  p.updateBackingCallback = updateBackingCallback;
  p.resizeCallback = resizeCallback;
  p.drawCallback = drawCallback;
  p.userData = userData;
  p.drawQueue = dispatch::queueCreate("zem.window.draw", ZemEventLoop_getDispatchInteractiveAttribute());

  p.area = gtk_drawing_area_new();
  g_object_ref_sink(p.area);
  gtk_widget_set_app_paintable(p.area, TRUE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // GL draws straight into the view's own X window; an off-screen buffer
  // painted over it would hide the frame.
  gtk_widget_set_double_buffered(p.area, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_set_can_focus(p.area, TRUE);
  gtk_widget_set_hexpand(p.area, TRUE);
  gtk_widget_set_vexpand(p.area, TRUE);
  gtk_widget_add_events(p.area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                    GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK | GDK_ENTER_NOTIFY_MASK |
                                    GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect_after(p.area, "realize", G_CALLBACK(+[](GtkWidget *widget, gpointer data) {
                           GdkWindow *gdkWindow = gtk_widget_get_window(widget);
                           if (gdkWindow) gdk_window_ensure_native(gdkWindow);
                           auto *view = static_cast<Private *>(data);
                           view->attachSurface();
                           view->applyCursor();
                         }),
                         &p);
  g_signal_connect(p.area, "unrealize", G_CALLBACK(+[](GtkWidget *, gpointer data) {
                     static_cast<Private *>(data)->detachSurface();
                   }),
                   &p);
  // The picture doesn't show focus, so a focus change (the window going
  // inactive, Tab) doesn't redraw it as the toolkit's default would: that
  // would be a second swap of an unchanged frame.
  for (const char *signal : {"focus-in-event", "focus-out-event"})
    g_signal_connect(p.area, signal, G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  g_signal_connect(p.area, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *cr, gpointer data) -> gboolean {
                     auto *view = static_cast<Private *>(data);
                     if (view->closed) return TRUE;
                     // A swap begun after the toolkit asked for this draw
                     // (one queued ahead of it on the draw queue, mostly)
                     // has put a whole frame into the window since: a second
                     // swap of it would show nothing new.
                     const uint64_t swapsBefore = view->swapsBegun.load(std::memory_order_acquire);
                     dispatch::sync(view->drawQueue, [view, swapsBefore] {
                       const bool swappedSince = view->swapsBegun.load(std::memory_order_relaxed) != swapsBefore;
                       if (!swappedSince || !view->showsPresentPlacement()) view->blit();
                     });
                     if (!view->egl || !view->egl->attached()) view->paint(cr);
                     return TRUE;
                   }),
                   &p);

  // The init callback runs inside the shared context before anything is drawn.
  ZemGlContext_perform([&](ZemGlContextRef) {
    GLint texture = 0, viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    for (GLint limit : {texture, viewport[0], viewport[1]}) {
      if (limit > 0) p.largestPicture = std::min(p.largestPicture, static_cast<int>(limit));
    }
    if (p.initCallback) p.initCallback(p.userData, backingScaleFactor);
  });
  p.createContext();
  p.displayRefresh = ZemDisplayRefresh_make(this);
  ZemRetain(p.displayRefresh);
  // Changes that come close together make one frame: a tick that finds
  // them still coming waits until they have been quiet for a quarter of a
  // period, or half a period at most, else leaves them to the next tick.
  // Once the event flow that made them has run out of work they are
  // complete: a waiting tick draws at once, and after a pause the frame
  // doesn't wait for a tick at all (a key's rows show as soon as they are
  // laid out, as a toolkit's idle frame clock would show them).
  // The first frame waits for the flow that made its changes to run out of
  // work, a quarter of a second at most: a window's first picture is what
  // the start-up made, not each step of it (an empty background, an icon,
  // the rows), each of which would take a render, the slowest of all on a
  // software driver, while the steps still to come wait for the GL context.
  const int64_t period = ZemDisplayRefresh_getPeriod(p.displayRefresh);
  const int64_t firstHold = 250'000'000;
  p.pacer = std::make_unique<ZemFramePacer>(period / 4, period, firstHold);
  p.flowWaker->view = &p;
  p.flowListener = std::make_shared<zem::flow::IdleListener>([waker = p.flowWaker] {
    std::lock_guard<std::mutex> guard(waker->lock);
    if (!waker->view) return;
    const bool drawNow = waker->view->pacer->complete(monotonicNow());
    waker->settled.notify_all();
    if (drawNow) ZemDisplayRefresh_requestFrameBetweenTicks(waker->view->displayRefresh, betweenTicksCallback);
  });
}

void ZemGraphicsView::Private::createContext() {
  ZemGlPixelFormat *format = ZemGlContext_makePlatformPixelFormat(false, true, -1);
  if (!format) return;
  zem::window::ContextRequest request;
  request.eglDisplay = format->eglDisplay;
  request.eglConfig = format->eglConfig;
  memcpy(request.contextAttributes, format->contextAttributes, sizeof request.contextAttributes);
  request.windowSurface = format->windowSurface;
  request.shareContext = format->shareContext;
  request.shareContextDrawsWindows = format->shareContextDrawsWindows;
  ZemGlPixelFormat_destroy(format);

  GdkVisual *visual = gtk_widget_get_visual(area);
  Visual *xVisual = visual ? gdk_x11_visual_get_xvisual(visual) : nullptr;
  std::string error;
  // Every stretch that draws into the window holds the GL lock (see
  // zem::gl::ContextLock): it may be the shared context on the window's
  // surface, and the driver checks all contexts' work whenever one of them
  // flushes.
  zem::gl::ContextLock glLock;
  egl = zem::window::EglView::create(request, xVisual ? XVisualIDFromVisual(xVisual) : 0, &error);
  if (!egl) {
    std::call_once(cairoFallbackLogged, [&] {
      ZEM_LOG("Warning: Windows show their frames through Cairo, since the view can't draw with OpenGL: %s",
              error.c_str());
    });
    return;
  }
  if (!egl->makeCurrent()) {
    ZEM_LOG("Error: %s", egl->lastError());
    egl.reset();
    return;
  }
  egl->release();
}

// Drawing context current: the program that draws a surface as a full-window
// quad, made at the first such draw. Frames straight from the renderer's
// buffer are blitted without one, and a program is the costliest thing the
// view has (the first one compiled brings the whole shading-language runtime).
bool ZemGraphicsView::Private::ensureQuadProgram() {
  if (program) return true;
  if (programFailed) return false;
  const float corners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  glGenBuffers(1, &vertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  GLuint vertexShader = compileShader(GL_VERTEX_SHADER, kVertexShader);
  GLuint fragmentShader = compileShader(GL_FRAGMENT_SHADER, kFragmentShader);
  program = glCreateProgram();
  glAttachShader(program, vertexShader);
  glAttachShader(program, fragmentShader);
  glLinkProgram(program);
  glDeleteShader(vertexShader);
  glDeleteShader(fragmentShader);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    ZEM_LOG("Error: The view's program didn't link.");
    glDeleteProgram(program);
    glDeleteBuffers(1, &vertexBuffer);
    glDeleteVertexArrays(1, &vertexArray);
    program = vertexBuffer = vertexArray = 0;
    programFailed = true;
    return false;
  }
  GLint position = glGetAttribLocation(program, "position");
  textureUniform = glGetUniformLocation(program, "t");
  textureOriginUniform = glGetUniformLocation(program, "textureOrigin");
  glUseProgram(program);
  if (position >= 0) {
    glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray(static_cast<GLuint>(position));
  }
  // Its uniforms are set at this draw.
  ioSurfaceChanged = true;
  originSet = {-1, -1, -1, -1};
  return true;
}

void ZemGraphicsView::Private::attachSurface() {
  if (!egl) return;
  GdkWindow *gdkWindow = gtk_widget_get_window(area);
  unsigned long xWindow = zem::window::xWindowOf(gdkWindow);
  // EGL talks to the X server on a connection of its own, which must find
  // the window the toolkit just made.
  gdk_display_sync(gtk_widget_get_display(area));
  dispatch::sync(drawQueue, [&] {
    std::string error;
    zem::gl::ContextLock glLock;
    if (!egl->attach(xWindow, &error)) {
      std::call_once(cairoFallbackLogged, [&] {
        ZEM_LOG("Warning: Windows show their frames through Cairo, since the view can't draw into its window: %s",
                error.c_str());
      });
    }
    // A new window surface shows nothing yet: draw the surface held again.
    ioSurfaceChanged = ioSurface != nullptr;
  });
}

void ZemGraphicsView::Private::detachSurface() {
  if (!egl) return;
  dispatch::sync(drawQueue, [&] {
    zem::gl::ContextLock glLock;
    egl->detach();
  });
}

ZemGraphicsView::~ZemGraphicsView() {
  Private &p = *p_;
  {
    std::lock_guard<std::mutex> guard(p.flowWaker->lock);
    p.flowWaker->view = nullptr;
  }
  ZemDisplayRefresh_disableTriggers(p.displayRefresh);
  ZemRelease(p.displayRefresh);
  dispatch::sync(p.drawQueue, [&] {
    std::optional<zem::gl::ContextLock> glLock(std::in_place);
    if (p.egl && p.egl->makeCurrent()) {
      if (p.blitFence) glClientWaitSync(p.blitFence, GL_SYNC_FLUSH_COMMANDS_BIT, zem::gl::kLongestDriverWait);
      if (p.blitFence) glDeleteSync(p.blitFence);
      if (p.renderFence) glDeleteSync(p.renderFence);
      if (p.readFramebuffer) glDeleteFramebuffers(1, &p.readFramebuffer);
      if (p.program) glDeleteProgram(p.program);
      if (p.vertexBuffer) glDeleteBuffers(1, &p.vertexBuffer);
      if (p.vertexArray) glDeleteVertexArrays(1, &p.vertexArray);
      p.egl->release();
    }
    p.blitFence = p.renderFence = nullptr;
    p.egl.reset();
    glLock.reset();
    if (p.ioSurface) ZemIoSurfacePool_disuse(p.ioSurface);
    p.ioSurface = nullptr;
  });
  dispatch::release(p.drawQueue);
  if (p.area) {
    gtk_widget_destroy(p.area);
    g_object_unref(p.area);
  }
}

GtkWidget *ZemGraphicsView::widget() const { return p_->area; }

// ---- Clock and frames --------------------------------------------------------------

void ZemGraphicsView::enableTriggers() {
  ZemDisplayRefresh_enableTriggers(p_->displayRefresh, p_->window->requestedFrameTrigger(), frameRequestCallback);
}

void ZemGraphicsView::disableTriggers() { ZemDisplayRefresh_disableTriggers(p_->displayRefresh); }

void ZemGraphicsView::scheduleRedraw() {
  p_->pacer->changed(monotonicNow());
  // A change made inside an event: its frame waits for that event's flow to
  // end, and no longer.
  zem::flow::whenIdle(p_->flowListener);
}

void ZemGraphicsView::setDirectDrawCallback(ZemGraphicsWindow::DirectDrawCallback callback) {
  p_->directDrawCallback.store(callback, std::memory_order_release);
}

void ZemGraphicsView::close() { p_->closed.store(true); }

int ZemGraphicsView::largestPicture() const { return p_->largestPicture; }

bool ZemGraphicsView::paintsWithCairo() const { return !p_->egl; }

uint64_t ZemGraphicsView::framesShown() const { return p_->framesShown.load(); }

void ZemGraphicsView::frameRequestCallback(void *context, double) {
  auto *view = static_cast<ZemGraphicsView *>(context);
  Private &p = *view->p_;
  switch (p.pacer->tick(monotonicNow())) {
    case ZemFramePacer::Decision::Idle:
      return;
    case ZemFramePacer::Decision::Wait: {
      // Changes are still coming: wait for them here while they keep
      // coming close together, up to half a period, or until their flow
      // has run out of work (told under the waker's lock, so not missed).
      const int64_t deadline = monotonicNow() + ZemDisplayRefresh_getPeriod(p.displayRefresh) / 2;
      bool settled = false;
      {
        std::unique_lock<std::mutex> guard(p.flowWaker->lock);
        for (int64_t now = monotonicNow(); now < deadline; now = monotonicNow()) {
          if ((settled = p.pacer->settle(now))) break;
          const int64_t until = std::min(deadline, std::max(p.pacer->quietAt(), now + 100000));
          p.flowWaker->settled.wait_for(guard, std::chrono::nanoseconds(until - now));
        }
      }
      if (!settled) settled = p.pacer->settle(monotonicNow());
      if (!settled) {
        zem::countRender(&zem::RenderCounters::framesDeferred);
        return;
      }
      zem::countRender(&zem::RenderCounters::framesSettled);
      break;
    }
    case ZemFramePacer::Decision::Draw:
      break;
  }
  p.drawFrame();
}

void ZemGraphicsView::betweenTicksCallback(void *context) {
  Private &p = *static_cast<ZemGraphicsView *>(context)->p_;
  if (p.pacer->betweenTicks(monotonicNow()) != ZemFramePacer::Decision::Draw) return;
  zem::countRender(&zem::RenderCounters::framesBetweenTicks);
  p.drawFrame();
}

// The clock's thread: a frame of what changed, shown.
void ZemGraphicsView::Private::drawFrame() {
  zem::countRender(&zem::RenderCounters::framesRequested);
  dispatch::sync(drawQueue, [this] {
    drawOnIOSurface();
    if (!closed) blit();
  });
}

void ZemGraphicsView::withShownSurface(const std::function<void(ZemIoSurface)> &work) {
  Private &p = *p_;
  dispatch::sync(p.drawQueue, [&] {
    // A reader needs the picture in a surface.
    if (p.shownDirect && !p.closed) {
      p.drawOnIOSurface(false);
      if (!p.closed) p.blit();
    }
    work(p.shownDirect ? nullptr : p.ioSurface);
  });
}

void ZemGraphicsView::drawFrameNow() {
  Private &p = *p_;
  dispatch::sync(p.drawQueue, [&p] {
    p.drawOnIOSurface();
    if (!p.closed) p.blit();
  });
}

// Where the picture goes in the window now (backing pixels, origin at the
// bottom left).
ZemWindowRectangle ZemGraphicsView::Private::nextViewport(const ZemGraphicsWindowState &state) const {
  double scale = state.backingScaleFactor;
  double backingWidth = state.contentRect.width * scale;
  double backingHeight = state.contentRect.height * scale;
  int64_t width = static_cast<int64_t>(backingWidth);
  int64_t height = static_cast<int64_t>(backingHeight);
  ZemWindowRectangle next{0, 0, static_cast<double>(width), static_cast<double>(height)};

  bool locked = !(state.aspectWidth == 0 && state.aspectHeight == 0);
  if (state.fullScreen && locked) {
    float r = static_cast<float>(state.aspectWidth / state.aspectHeight);
    float s = static_cast<float>(backingWidth / backingHeight);
    if (r > s) {
      int64_t h = static_cast<int64_t>(backingWidth / r);
      next = {0, std::trunc(backingHeight * 0.5 - static_cast<double>(h / 2)), std::trunc(backingWidth),
              static_cast<double>(h)};
    } else {
      int64_t w = static_cast<int64_t>(backingHeight * r);
      next = {std::trunc(backingWidth * 0.5 - static_cast<double>(w / 2)), 0, static_cast<double>(w),
              std::trunc(backingHeight)};
    }
  }
  if (state.fullScreen && !state.resizableWhenJudged) {
    // Not resizable: the windowed picture, unscaled, in the middle.
    int64_t w = static_cast<int64_t>(state.contentRectWhenWindowed.width * scale);
    int64_t h = static_cast<int64_t>(state.contentRectWhenWindowed.height * scale);
    next = {std::trunc(backingWidth * 0.5 - static_cast<double>(w / 2)),
            std::trunc(backingHeight * 0.5 - static_cast<double>(h / 2)), static_cast<double>(w),
            static_cast<double>(h)};
  }
  return next;
}

void ZemGraphicsView::Private::fenceRender() {
  ZemGlContext_perform([&](ZemGlContextRef) {
    if (renderFence) glDeleteSync(renderFence);
    renderFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
  });
}

// Draw queue: asks for a new frame for the current viewport, straight into
// the renderer's buffer when that is allowed and nothing reads the frames.
void ZemGraphicsView::Private::drawOnIOSurface(bool allowDirect) {
  ZemGraphicsWindowState state = window->state();
  ZemWindowRectangle next = nextViewport(state);
  bool backingChanged = static_cast<double>(state.backingScaleFactorCached) != static_cast<double>(state.backingScaleFactor);
  if (!(next == viewport) || firstFrame || backingChanged) {
    if (backingChanged) viewDidChangeBackingProperties(state);
    if (resizeCallback) {
      resizeCallback(userData, static_cast<uint32_t>(std::max<double>(next.width, 0)),
                     static_cast<uint32_t>(std::max<double>(next.height, 0)));
    }
    viewport = next;
    window->publishViewport(viewport);
    firstFrame = false;
  }

  std::shared_ptr<zem::window::Recorder> recorder = window->recorder();
  ZemGraphicsWindow::DirectDrawCallback direct = directDrawCallback.load(std::memory_order_acquire);
  if (!allowDirect || recorder || !egl || !egl->attached()) direct = nullptr;
  // The last blit may still read the renderer's buffer, which this render
  // draws into (a direct frame's, or the multisampled one a surface is
  // resolved from): the shared context waits for it on the GPU.
  if (shownDirect && blitFence) ZemGlContext_perform([&](ZemGlContextRef) { glWaitSync(blitFence, 0, GL_TIMEOUT_IGNORED); });
  pacer->taking();
  if (direct) {
    uint32_t renderbuffer = 0, width = 0, height = 0;
    if (!direct(userData, &renderbuffer, &width, &height)) return;
    fenceRender();
    shownDirect = directChanged = true;
    directRenderbuffer = renderbuffer;
    directWidth = width;
    directHeight = height;
    // Nothing shows the surface any more: back to the pool.
    giveBackSurface();
    return;
  }

  ZemIoSurface surface = drawCallback ? drawCallback(userData) : nullptr;
  if (!surface) return;

  fenceRender();

  if (recorder) recorder->saveImage(surface);

  if (ioSurface != surface) giveBackSurface();
  ioSurface = surface;
  ioSurfaceChanged = true;
  shownDirect = false;
}

// Draw queue: the held surface goes back to the pool.
void ZemGraphicsView::Private::giveBackSurface() {
  if (!ioSurface) return;
  // The pool may hand it out again at once: the last draw that sampled it
  // must be over first.
  if (blitFence) {
    ZemGlContext_perform([&](ZemGlContextRef) {
      glClientWaitSync(blitFence, GL_SYNC_FLUSH_COMMANDS_BIT, zem::gl::kLongestDriverWait);
      glDeleteSync(blitFence);
    });
    blitFence = nullptr;
  }
  ZemIoSurfacePool_disuse(ioSurface);
  ioSurface = nullptr;
}

// Draw queue: the backing scale changed since the last frame.
void ZemGraphicsView::Private::viewDidChangeBackingProperties(const ZemGraphicsWindowState &state) {
  float scale = state.backingScaleFactor;
  window->publishCachedScale(scale);
  ZemGlContext_perform([&](ZemGlContextRef) {
    if (updateBackingCallback) updateBackingCallback(userData, scale);
  });
}

bool ZemGraphicsView::Private::showsPresentPlacement() const {
  ZemGraphicsWindowState state = window->state();
  return nextViewport(state) == viewport && state.backingScaleFactorCached == state.backingScaleFactor;
}

// Draw queue: shows the held surface in the window.
void ZemGraphicsView::Private::blit() {
  if (redrawIOSurfaceDuringDrawRect.exchange(false)) {
    // The view moved or was resized: a new frame only when the picture
    // shown is no longer at the right place or scale (changes, the first
    // picture among them, wait for their tick).
    if ((ioSurface || shownDirect) && !showsPresentPlacement()) drawOnIOSurface();
  }
  if (shownDirect) {
    blitDirect();
    return;
  }
  if (!ioSurface) return;
  if (!egl || !egl->attached()) {
    readBack();
    return;
  }
  zem::gl::ContextLock glLock;
  if (!beginBlit()) return;
  bool drawn = false;
  {
    KeptState kept;
    if ((drawn = ensureQuadProgram())) {
      bindWindowForDrawing();
      glUseProgram(program);
      glBindVertexArray(vertexArray);
      glBindTexture(GL_TEXTURE_RECTANGLE, ZemIoSurfacePool_getTexture(ioSurface));
      if (ioSurfaceChanged) {
        ioSurfaceChanged = false;
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glUniform1i(textureUniform, 0);
      }
      if (!(originSet == viewport)) {
        originSet = viewport;
        glUniform2f(textureOriginUniform, static_cast<float>(viewport.x), static_cast<float>(viewport.y));
      }
      glViewport(static_cast<GLint>(viewport.x), static_cast<GLint>(viewport.y),
                 static_cast<GLsizei>(viewport.width), static_cast<GLsizei>(viewport.height));
      ZemGraphicsWindowState state = window->state();
      double scale = state.backingScaleFactor;
      ZemWindowRectangle frame = integral({0, 0, state.contentRect.width * scale, state.contentRect.height * scale});
      if (!(viewport == frame)) {
        // Letterboxed or centred: the rest of the window is transparent black.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      }
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      if (blitFence) glDeleteSync(blitFence);
      blitFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
  }
  if (!drawn) {
    egl->release();
    return;
  }
  swapsBegun.fetch_add(1, std::memory_order_release);
  if (!egl->swap()) ZEM_LOG("Error: %s", egl->lastError());
  egl->release();
  framesShown.fetch_add(1, std::memory_order_relaxed);
  zem::countRender(&zem::RenderCounters::swaps);
}

bool ZemGraphicsView::Private::beginBlit() {
  if (!egl->makeCurrent()) {
    ZEM_LOG("Error: %s", egl->lastError());
    return false;
  }
  if (renderFence) {
    glWaitSync(renderFence, 0, GL_TIMEOUT_IGNORED);
    glDeleteSync(renderFence);
    renderFence = nullptr;
  }
  return true;
}

// Draw queue: resolves the renderer's buffer straight into the window.
void ZemGraphicsView::Private::blitDirect() {
  if (!egl || !egl->attached()) return;
  zem::gl::ContextLock glLock;
  if (!beginBlit()) return;
  {
    KeptState kept;
    if (!readFramebuffer) glGenFramebuffers(1, &readFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
    // Attached once per frame: the attachment keeps the buffer alive for
    // later blits of the same frame even when the renderer has let go of it.
    if (directChanged) {
      directChanged = false;
      glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, directRenderbuffer);
      glReadBuffer(GL_COLOR_ATTACHMENT0);
    }
    bindWindowForDrawing();
    ZemGraphicsWindowState state = window->state();
    double scale = state.backingScaleFactor;
    ZemWindowRectangle frame = integral({0, 0, state.contentRect.width * scale, state.contentRect.height * scale});
    const bool complete = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (!(viewport == frame) || !complete) {
      // Letterboxed or centred: the rest of the window is transparent black.
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    if (complete) {
      const auto x = static_cast<GLint>(viewport.x), y = static_cast<GLint>(viewport.y);
      const auto w = static_cast<GLint>(directWidth), h = static_cast<GLint>(directHeight);
      glBlitFramebuffer(0, 0, w, h, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    if (blitFence) glDeleteSync(blitFence);
    blitFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  }
  swapsBegun.fetch_add(1, std::memory_order_release);
  if (!egl->swap()) ZEM_LOG("Error: %s", egl->lastError());
  egl->release();
  framesShown.fetch_add(1, std::memory_order_relaxed);
  zem::countRender(&zem::RenderCounters::swaps);
  zem::countRender(&zem::RenderCounters::directSwaps);
}

// Draw queue, without an EGL window surface: the new surface's pixels for
// the main thread to paint.
void ZemGraphicsView::Private::readBack() {
  if (!ioSurfaceChanged) return;
  ioSurfaceChanged = false;
  int w = ZemIoSurfacePool_getWidth(ioSurface);
  int h = ZemIoSurfacePool_getHeight(ioSurface);
  std::vector<uint8_t> frame(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  ZemGlContext_perform([&](ZemGlContextRef) {
    if (renderFence) {
      glDeleteSync(renderFence);
      renderFence = nullptr;
    }
    glBindTexture(GL_TEXTURE_RECTANGLE, ZemIoSurfacePool_getTexture(ioSurface));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, frame.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  });
  {
    std::lock_guard<std::mutex> lock(pixelsLock);
    pixels.swap(frame);
    pixelsWide = w;
    pixelsHigh = h;
    pixelsViewport = viewport;
  }
  framesShown.fetch_add(1, std::memory_order_relaxed);
  // The main thread paints when the toolkit next draws the view. The view
  // goes on the main thread too, so the queued work finds out there whether
  // it is still here (this may run while the window's last reference goes).
  std::weak_ptr<bool> here = alive;
  GtkWidget *widget = area;
  dispatch::async(dispatch::mainQueue(), [here, widget] {
    if (here.lock()) gtk_widget_queue_draw(widget);
  });
}

// Main thread: paints the read-back frame at the viewport, the rest black.
void ZemGraphicsView::Private::paint(cairo_t *cr) {
  double scale = window->state().backingScaleFactor;
  int allocatedHeight = gtk_widget_get_allocated_height(area);
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  std::lock_guard<std::mutex> lock(pixelsLock);
  if (pixelsWide > 0 && pixelsHigh > 0) {
    cairo_surface_t *image = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_RGB24, pixelsWide,
                                                                 pixelsHigh, pixelsWide * 4);
    // Device pixels, origin at the bottom left as GL has it; rows bottom first.
    cairo_scale(cr, 1 / scale, 1 / scale);
    double top = allocatedHeight * scale - pixelsViewport.y - pixelsHigh;
    cairo_translate(cr, pixelsViewport.x, top + pixelsHigh);
    cairo_scale(cr, 1, -1);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_surface_destroy(image);
  }
  cairo_restore(cr);
}

void ZemGraphicsView::frameDidChange() {
  p_->redrawIOSurfaceDuringDrawRect.store(true);
  gtk_widget_queue_draw(p_->area);
}

// ---- Cursor --------------------------------------------------------------------------

void ZemGraphicsView::setCursor(int32_t cursor) {
  p_->cursor = cursor;
  p_->applyCursor();
}

void ZemGraphicsView::Private::applyCursor() {
  GdkWindow *gdkWindow = gtk_widget_get_window(area);
  if (!gdkWindow) return;
  GdkCursor *gdkCursor = zem::window::cursorFor(gdkWindow, cursor, gtk_widget_get_scale_factor(area));
  // Values past the table leave the cursor as it is.
  if (!gdkCursor && cursor >= 0 && cursor <= 6) return;
  if (!gdkCursor) return;
  gdk_window_set_cursor(gdkWindow, gdkCursor);
  g_object_unref(gdkCursor);
}
