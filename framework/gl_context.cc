#include "framework/gl_context.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "framework/app.h"
#include "platform/dispatch/dispatch.h"
#include "platform/gl/egl.h"

struct ZemGlContextRecord {
  EGLContext egl = EGL_NO_CONTEXT;
  bool drawsWindows = false;  // made without a config: binds window surfaces
};

std::unordered_map<ZemGlContextRef, GLuint> ZemShaderContextMap;

namespace {

std::recursive_mutex contextLock;
thread_local int performDepth = 0;

// Puts a new context into the state every block may rely on.
void setInitialState() {
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  glDisable(GL_SAMPLE_ALPHA_TO_ONE);
}

// The shared context, made on first use under the lock; null when GL is not
// available. A failure is reported once and tried again by the next perform.
// Leaves no context current.
ZemGlContextRecord *sharedContext() {
  static ZemGlContextRecord *shared = nullptr;
  static bool reported = false;
  if (shared) return shared;
  auto fail = [](const char *what) {
    if (!reported) ZEM_LOG("Error: %s: %s", what, zem::gl::lastError());
    reported = true;
    return nullptr;
  };
  const zem::gl::Display &display = zem::gl::display();
  if (display.display == EGL_NO_DISPLAY) return fail("Couldn't open an EGL display");
  // Where there are windows, a context without a config binds their surfaces
  // whatever their visual, so views draw with this one: a second context
  // would cost megabytes of driver state and a second set of everything the
  // driver compiles for blits.
  const bool drawsWindows = !display.surfaceless && display.configlessContexts;
  EGLConfig config = drawsWindows ? EGL_NO_CONFIG_KHR : zem::gl::chooseConfig(false, 24);
  EGLContext context = EGL_NO_CONTEXT;
  if (config || drawsWindows) context = zem::gl::createContext(config, zem::gl::contextAttributes(false));
  if (context == EGL_NO_CONTEXT) return fail("Couldn't create the shared OpenGL context");
  if (!zem::gl::makeCurrent(context)) {
    zem::gl::destroyContext(context);
    return fail("Couldn't make the shared OpenGL context current");
  }
  setInitialState();
  glFinish();
  zem::gl::makeCurrent(EGL_NO_CONTEXT);
  if (ZemIsDebugEnabled()) {
    ZEM_LOG("Shared OpenGL context on the %s platform (EGL %d.%d)", display.surfaceless ? "surfaceless" : "X11",
            display.major, display.minor);
  }
  shared = new ZemGlContextRecord{context, drawsWindows};
  return shared;
}

// Takes the GL lock; while another thread holds it, the worker pool may run
// other work.
std::unique_lock<std::recursive_mutex> lockContexts() {
  std::unique_lock<std::recursive_mutex> guard(contextLock, std::try_to_lock);
  if (!guard.owns_lock()) {
    zem::dispatch::BlockingScope waiting;
    guard.lock();
  }
  return guard;
}

}  // namespace

zem::gl::ContextLock::ContextLock() { lockContexts().release(); }
zem::gl::ContextLock::~ContextLock() { contextLock.unlock(); }

void ZemGlContext_performF(void *data, void (*function)(ZemGlContextRef, void *)) {
  std::unique_lock<std::recursive_mutex> guard = lockContexts();
  // The outermost perform puts back what the thread had current (a view's
  // own context and surfaces), also when the block throws; letting go of
  // the shared context lets the next thread bind it, and flushes it.
  zem::gl::Binding previous;
  if (performDepth == 0) previous = zem::gl::currentBinding();
  ZemGlContextRecord *context = sharedContext();
  if (!context || (performDepth == 0 && !zem::gl::makeCurrent(context->egl))) {
    if (context) ZEM_LOG("Error: Couldn't make the shared OpenGL context current: %s", zem::gl::lastError());
    if (performDepth == 0) zem::gl::restoreBinding(previous);
    return;
  }
  struct Depth {
    const zem::gl::Binding &previous;
    explicit Depth(const zem::gl::Binding &p) : previous(p) { ++performDepth; }
    ~Depth() {
      if (--performDepth == 0 && !zem::gl::restoreBinding(previous))
        ZEM_LOG("Error: Couldn't make the thread's own OpenGL context current again: %s", zem::gl::lastError());
    }
  } depth(previous);
  function(context, data);
}

void ZemGlContext_perform(const std::function<void(ZemGlContextRef)> &block) {
  ZemGlContext_performF(const_cast<std::function<void(ZemGlContextRef)> *>(&block),
                        [](ZemGlContextRef context, void *data) {
                          (*static_cast<const std::function<void(ZemGlContextRef)> *>(data))(context);
                        });
}

void ZemGlContext_makeSoon(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    zem::dispatch::async(zem::dispatch::globalQueue(),
                         [] { ZemGlContext_performF(nullptr, [](ZemGlContextRef, void *) {}); });
  });
}

int ZemGlContext_getMaximumSupportedMultisampling(ZemGlContextRef context) {
  if (!context) return 0;
  GLint samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &samples);
  return samples;
}

ZemGlPixelFormat *ZemGlContext_makePlatformPixelFormat(bool depthBuffer, bool doubleBuffered, int displayMask) {
  const zem::gl::Display &display = zem::gl::display();
  if (display.display == EGL_NO_DISPLAY) {
    ZEM_LOG("Error: Couldn't open an EGL display: %s", zem::gl::lastError());
    return nullptr;
  }
  bool windowSurface = doubleBuffered && !display.surfaceless;
  EGLConfig config = zem::gl::chooseConfig(windowSurface, depthBuffer ? 24 : 0);
  if (!config) {
    ZEM_LOG("Error: No EGL config for the pixel format: %s", zem::gl::lastError());
    return nullptr;
  }
  auto *format = static_cast<ZemGlPixelFormat *>(calloc(1, sizeof(ZemGlPixelFormat)));
  format->eglDisplay = display.display;
  format->eglConfig = config;
  zem::gl::ContextAttributes attributes = zem::gl::contextAttributes(true);
  static_assert(sizeof attributes.values == sizeof format->contextAttributes);
  for (int i = 0; i < 16; ++i) format->contextAttributes[i] = attributes.values[i];
  format->windowSurface = windowSurface;
  {
    std::lock_guard<std::recursive_mutex> guard(contextLock);
    // Making the shared context may switch contexts; the caller keeps its own.
    zem::gl::Binding previous = zem::gl::currentBinding();
    ZemGlContextRecord *shared = sharedContext();
    zem::gl::restoreBinding(previous);
    format->shareContext = shared ? shared->egl : nullptr;
    format->shareContextDrawsWindows = shared && shared->drawsWindows;
  }
  return format;
}

void ZemGlPixelFormat_destroy(ZemGlPixelFormat *pixelFormat) { free(pixelFormat); }

void _VGL(ZemGlContextRef context, const char *file, unsigned int line, const char *function) {
  if (!context) return;
  // A lost context keeps reporting its error; stop after a screenful.
  for (int i = 0; i < 16; ++i) {
    GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    const char *name = "unknown";
    switch (error) {
      case GL_INVALID_ENUM: name = "GL_INVALID_ENUM"; break;
      case GL_INVALID_VALUE: name = "GL_INVALID_VALUE"; break;
      case GL_INVALID_OPERATION: name = "GL_INVALID_OPERATION"; break;
      case GL_INVALID_FRAMEBUFFER_OPERATION: name = "GL_INVALID_FRAMEBUFFER_OPERATION"; break;
      case GL_OUT_OF_MEMORY: name = "GL_OUT_OF_MEMORY"; break;
      case GL_STACK_UNDERFLOW: name = "GL_STACK_UNDERFLOW"; break;
      case GL_STACK_OVERFLOW: name = "GL_STACK_OVERFLOW"; break;
    }
    ZemLog(file, line, function, "Error: OpenGL error %d (%s)", error, name);
  }
}
