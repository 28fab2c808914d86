// One frame of a graphics window at 1280 x 720 (render into a shared
// surface, then draw it into the window and swap), side by side with a bare
// EGL loop doing the same in one context, and with reading the frame back
// and painting it with Cairo, all under a private X server with software GL.

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <memory>
#include <vector>

#include "framework/app.h"
#include "framework/gl_context.h"
#include "framework/gl_pool.h"
#include "framework/heap.h"
#include "framework/render_counters.h"
#include "library/graphics_view.h"
#include "library/scene_renderer.h"
#include "library/window.h"
#include "platform/gl/egl.h"
#include "tests/support/xvfb.h"

namespace {

// Every row uses these two numbers, so the timings compare like with like. The JSON text in
// openWindow repeats them as literals and has to change with them.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Started on the first call and kept for the life of the process. The benchmarks call it before
// anything else because XOpenDisplay(nullptr) reads DISPLAY, and the software GL setting must be
// in the environment before a driver is loaded.
zem::test::XvfbServer &server() {
  static zem::test::XvfbServer *xvfb = [] {
    auto *s = new zem::test::XvfbServer(1600, 1000);
    s->exportDisplay();
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    return s;
  }();
  return *xvfb;
}

// Clears the texture through a framebuffer: the "render" of every row.
void render(GLuint texture, GLenum target, float shade) {
  // The framebuffer object is made and deleted on each call, so that cost is in each row alike.
  // Framebuffer 0 is bound on return, which BM_BareEglBlitAndSwap relies on to draw into its
  // window next.
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
  glViewport(0, 0, kWidth, kHeight);
  glClearColor(shade, 0.5f, 1 - shade, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
}

// Steps from 0 to 0.99 and starts again every 100 frames: frame 250 gives 0.5. Neighbouring frames
// therefore differ in colour.
float shadeFor(int64_t frame) { return static_cast<float>(frame % 100) / 100.f; }

// Runs on from one run of BM_ViewFrame to the next; only the remainder by 100 matters.
std::atomic<int64_t> frameNumber{0};

ZemIoSurface drawCallback(void *) {
  ZemIoSurface surface = nullptr;
  ZemGlContext_perform([&](ZemGlContextRef context) {
    GLuint texture = 0;
    // Without a surface nothing is rendered, the frame number stays as it was and the callback
    // returns null. Otherwise the surface is returned without a call to ZemIoSurfacePool_disuse,
    // unlike in BM_CairoReadBack.
    surface = ZemIoSurfacePool_use(context, kWidth, kHeight, &texture);
    if (surface) render(texture, GL_TEXTURE_RECTANGLE, shadeFor(frameNumber++));
  });
  return surface;
}

// A window of the benchmark's size with the given callbacks, retained; null
// after telling the benchmark why.
ZemWindowOpenGl openWindow(benchmark::State &state, ZemGraphicsWindow::InitCallback init,
                           ZemGraphicsWindow::ResizeCallback resize, ZemGraphicsWindow::DrawCallback draw) {
  if (!server().running()) {
    state.SkipWithError("no Xvfb");
    return nullptr;
  }
  ZemApp_init();
  ZemWindowOpenGl window = ZemWindowOpenGl_make(init, nullptr, resize, draw, nullptr);
  if (!window) {
    state.SkipWithError("no window");
    return nullptr;
  }
  // Balanced by the ZemRelease each calling benchmark makes after closing the window.
  ZemRetain(window);
  ZemList_ZemWindowProperty size = ZemList_ZemWindowProperty_makeFromString(R"([{"width":1280,"height":720}])");
  ZemList_ZemWindowProperty_retain(size);
  ZemWindowOpenGl_setProperties(window, size);
  ZemList_ZemWindowProperty_release(size);
  // The new size arrives through events, so they are handled here until the height is right. The
  // wait ends after 200 rounds, whose sleeps alone add up to one second, and the window is then
  // returned at whatever size it has.
  for (int i = 0; i < 200 && window->state().contentRect.height != kHeight; ++i) {
    ZemEventLoop_processEvent(1);
    usleep(5000);
  }
  return window;
}

void BM_ViewFrame(benchmark::State &state) {
  ZemWindowOpenGl window = openWindow(state, nullptr, nullptr, drawCallback);
  if (!window) return;
  ZemGraphicsView *view = window->view();
  for (auto _ : state) {
    // Frames are asked for directly, with no event handling between them, so the loop times the
    // drawing alone.
    view->drawFrameNow();
  }
  // Read before the window the view came from is closed and released.
  state.counters["shown"] = static_cast<double>(view->framesShown());
  ZemWindowOpenGl_close(window);
  ZemRelease(window);
}
BENCHMARK(BM_ViewFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- A scene's frames, through a surface or straight into the window ----
//
// The viewer's kind of frame: some forty flat quads, some slanted and some
// translucent, rendered 4x multisampled at 1280 x 720 and shown in the
// window, either resolved into a pooled surface that the view draws as a
// full-window quad, or resolved by the view straight from the renderer's
// buffer. Processor time counts every thread (the rasteriser's too).

double processCpuSeconds() {
  // RUSAGE_SELF covers user and system time of all this process's threads, but not the X server's.
  // Whole seconds and microseconds are summed apart: 1 s + 2 s and 600000 + 700000 microseconds
  // give 3 + 1.3 = 4.3.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Global because openWindow passes no user data to the callbacks. It is set by sceneInit and
// cleared at the end of BM_SceneFrame, so only one scene window can exist at a time.
ZemSceneRenderer sceneRenderer = nullptr;

ZemSceneObject benchScene() {
  ZemList_ZemSceneObject children = ZemListCreate_ZemSceneObject();
  for (int i = 0; i < 40; ++i) {
    // x runs from -0.9 to 0.855 over the 40 quads, while y cycles through five rows from -0.2 to
    // 0.2.
    const float x = -0.9f + 0.045f * static_cast<float>(i), y = (i % 5) * 0.1f - 0.2f;
    // Each third quad, starting with the first, has alpha 0.5: 14 of the 40. Red climbs to 0.98
    // and green falls to 0.41, so more quads would need smaller steps to keep red within 1.
    ZemColor colour = ZemColor_makeWithRGBA(0.2 + 0.02 * i, 0.8 - 0.01 * i, 0.3, i % 3 ? 1 : 0.5);
    ZemListAppendValue_ZemSceneObject(children, ZemSceneObject_makeQuad(ZemShader_makeUnlitColorShader(colour),
                                                                        {x, y, 0}, {0, 0, static_cast<float>(i % 7) * 5},
                                                                        0.2, 0.06));
  }
  return ZemSceneObject_makeGroup(children, ZemTransform_makeIdentity());
}

void sceneInit(void *, float scale) {
  sceneRenderer = ZemSceneRenderer_make(scale);
  ZemRetain(sceneRenderer);
  ZemSceneRenderer_setRootSceneObject(sceneRenderer, benchScene());
}
void sceneResize(void *, uint32_t w, uint32_t h) { ZemSceneRenderer_regenerateProjectionMatrix(sceneRenderer, w, h); }
ZemIoSurface sceneDraw(void *) {
  return ZemSceneRenderer_renderToIOSurface(sceneRenderer, ZemImageColorDepth_8, ZemMultisample_4, false);
}
// Same colour depth and sample count as sceneDraw, so the two arguments of BM_SceneFrame differ
// only in how the frame reaches the window.
bool sceneDrawDirect(void *, uint32_t *renderbuffer, uint32_t *w, uint32_t *h) {
  return ZemSceneRenderer_renderToWindowBuffer(sceneRenderer, ZemImageColorDepth_8, ZemMultisample_4, renderbuffer, w,
                                               h);
}

// Arg 0: through a surface (the path while recording); 1: straight.
void BM_SceneFrame(benchmark::State &state) {
  ZemWindowOpenGl window = openWindow(state, sceneInit, sceneResize, sceneDraw);
  if (!window) return;
  if (state.range(0)) ZemWindowOpenGl_setDirectDrawCallback(window, sceneDrawDirect);
  ZemGraphicsView *view = window->view();
  // One frame before any reading is taken, so that first-frame work stays out of the figures.
  view->drawFrameNow();
  zem::RenderCounters &counters = zem::renderCounters();
  // The counters belong to the process and keep rising across runs, so the starting values are
  // copied and subtracted afterwards.
  const uint64_t direct = counters.directSwaps.load(), draws = counters.drawCalls.load();
  const double cpu = processCpuSeconds();
  int64_t frames = 0;
  for (auto _ : state) {
    view->drawFrameNow();
    ++frames;
  }
  // Taken straight after the loop, before the window is closed, so teardown is not charged to the
  // frames.
  const double used = processCpuSeconds() - cpu;
  // 0.25 s over 100 frames gives 2.5 ms. The floor of 1 avoids dividing by zero when no frame was
  // drawn.
  state.counters["cpu_ms_per_frame"] = 1000 * used / static_cast<double>(std::max<int64_t>(frames, 1));
  // Shows which path the frames really took: 1 when each was swapped straight from the renderer's
  // buffer, 0 when none was.
  state.counters["direct_per_frame"] =
      static_cast<double>(counters.directSwaps.load() - direct) / static_cast<double>(std::max<int64_t>(frames, 1));
  state.counters["draws_per_frame"] =
      static_cast<double>(counters.drawCalls.load() - draws) / static_cast<double>(std::max<int64_t>(frames, 1));
  ZemWindowOpenGl_close(window);
  ZemRelease(window);
  // Only after the window is closed, since its callbacks use the renderer.
  ZemRelease(sceneRenderer);
  sceneRenderer = nullptr;
}
BENCHMARK(BM_SceneFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// An X window with the visual of an EGL config.
struct BareWindow {
  Display *display = nullptr;
  Window window = 0;
  Visual *visual = nullptr;

  bool open(EGLConfig config) {
    display = XOpenDisplay(nullptr);
    if (!display) return false;
    EGLint visualId = 0;
    // An EGL window surface needs a window whose visual matches the config, so the visual is
    // looked up from the config instead of taking the screen's default.
    eglGetConfigAttrib(zem::gl::display().display, config, EGL_NATIVE_VISUAL_ID, &visualId);
    XVisualInfo wanted{};
    wanted.visualid = static_cast<VisualID>(visualId);
    int count = 0;
    XVisualInfo *info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
    if (!info) return false;
    visual = info->visual;
    XSetWindowAttributes attributes{};
    // A window whose visual differs from its parent's cannot inherit the parent's colormap; X
    // would refuse it with BadMatch.
    attributes.colormap = XCreateColormap(display, DefaultRootWindow(display), visual, AllocNone);
    window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0, info->depth, InputOutput,
                           visual, CWColormap, &attributes);
    XFree(info);
    XMapWindow(display, window);
    // This connection is separate from the one EGL uses. The server must have handled the creation
    // before EGL names the window over its own connection.
    XSync(display, False);
    return true;
  }
  ~BareWindow() {
    if (!display) return;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
};

void BM_BareEglBlitAndSwap(benchmark::State &state) {
  if (!server().running()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  EGLConfig config = zem::gl::chooseConfig(true, 0);
  // Destroyed when the function returns, so the X window outlives the EGL surface made on it.
  BareWindow x;
  if (!config || !x.open(config)) {
    state.SkipWithError("no EGL window config");
    return;
  }
  EGLDisplay display = zem::gl::display().display;
  EGLContext context = zem::gl::createContext(config, zem::gl::contextAttributes(true));
  EGLNativeWindowType native = x.window;
  // The platform call takes a pointer to the X window id, not the id itself as
  // eglCreateWindowSurface does.
  EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(display, config, &native, nullptr);
  zem::gl::makeCurrent(context, surface, surface);
  // No waiting for the display's refresh, which would otherwise set the frame time. It acts on the
  // current context's surface, so it has to follow makeCurrent.
  eglSwapInterval(display, 0);
  const char *vertex = "#version 150\nin vec2 position; void main() { gl_Position = vec4(position, 0., 1.); }";
  // Rectangle textures are addressed in pixels, so the fragment's own position picks its texel:
  // the fragment at (0.5, 0.5) reads texel (0, 0). No texture coordinates are needed.
  const char *fragment =
      "#version 150\nuniform sampler2DRect t; out vec4 FragColor; void main() { FragColor = texture(t, "
      "gl_FragCoord.xy); }";
  GLuint program = glCreateProgram();
  for (auto [type, source] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    // Only marks the shader, which stays until the program it is attached to is deleted.
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  glUseProgram(program);
  GLuint vertexArray = 0, buffer = 0, texture = 0;
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  // Four corners as a triangle strip, covering the whole viewport with two triangles. Each is two
  // floats, hence the stride of 8 bytes below.
  const float corners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  GLint position = glGetAttribLocation(program, "position");
  glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
  glEnableVertexAttribArray(static_cast<GLuint>(position));
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_RECTANGLE, texture);
  // Allocates storage only; render fills it each frame. Rectangle textures have no mipmaps, so the
  // default filters suffice.
  glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  int64_t frame = 0;
  for (auto _ : state) {
    render(texture, GL_TEXTURE_RECTANGLE, shadeFor(frame++));
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glViewport(0, 0, kWidth, kHeight);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    eglSwapBuffers(display, surface);
  }
  glDeleteTextures(1, &texture);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vertexArray);
  glDeleteProgram(program);
  // The context is let go first, because EGL puts off destroying a surface or context that is
  // still current.
  zem::gl::makeCurrent(EGL_NO_CONTEXT);
  eglDestroySurface(display, surface);
  zem::gl::destroyContext(context);
}
BENCHMARK(BM_BareEglBlitAndSwap)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a view without an EGL window surface does: render in the shared
// context, read the frame back, paint it into the window with Cairo.
void BM_CairoReadBack(benchmark::State &state) {
  if (!server().running()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  Display *display = XOpenDisplay(nullptr);
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);
  // A simple window takes its parent's visual, here the root's, so the default visual is the right
  // one to give Cairo.
  cairo_surface_t *target = cairo_xlib_surface_create(display, window, DefaultVisual(display, DefaultScreen(display)),
                                                      kWidth, kHeight);
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4);
  int64_t frame = 0;
  for (auto _ : state) {
    ZemGlContext_perform([&](ZemGlContextRef context) {
      GLuint texture = 0;
      ZemIoSurface surface = ZemIoSurfacePool_use(context, kWidth, kHeight, &texture);
      render(texture, GL_TEXTURE_RECTANGLE, shadeFor(frame++));
      glBindTexture(GL_TEXTURE_RECTANGLE, texture);
      // Waits until the rendering is done and copies it out. This format and type give 32-bit
      // words with alpha in the top byte and blue in the lowest, the order Cairo's 32-bit formats
      // use.
      glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
      glBindTexture(GL_TEXTURE_RECTANGLE, 0);
      // Given back within the frame, once the pixels are copied, so the pool can use the surface
      // again for the next one.
      ZemIoSurfacePool_disuse(surface);
    });
    // Wraps the pixels without copying, so the image is destroyed before the next frame overwrites
    // them. RGB24 ignores the top byte, and a row is 1280 * 4 = 5120 bytes.
    cairo_surface_t *image = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_RGB24, kWidth, kHeight,
                                                                 kWidth * 4);
    cairo_t *cr = cairo_create(target);
    // GL's first row is the bottom one and Cairo's the top. Moving down by 720 and negating y
    // sends image row 0 to the window's bottom edge.
    cairo_translate(cr, 0, kHeight);
    cairo_scale(cr, 1, -1);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    cairo_surface_flush(target);
    // Waits for the X server to carry out the painting, so that its work falls within the frame
    // being timed.
    XSync(display, False);
  }
  cairo_surface_destroy(target);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}
BENCHMARK(BM_CairoReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
