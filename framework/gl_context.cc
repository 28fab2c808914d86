#include "framework/gl_context.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "framework/app.h"
#include "platform/gl/egl.h"

struct ZemGlContextRecord {
  EGLContext egl = EGL_NO_CONTEXT;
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
// available (reported once).
ZemGlContextRecord *sharedContext() {
  static ZemGlContextRecord *shared = nullptr;
  static bool tried = false;
  if (tried) return shared;
  tried = true;
  const zem::gl::Display &display = zem::gl::display();
  if (display.display == EGL_NO_DISPLAY) {
    ZEM_LOG("Error: Couldn't open an EGL display: %s", zem::gl::lastError());
    return nullptr;
  }
  EGLConfig config = zem::gl::chooseConfig(false, 24);
  EGLContext context = EGL_NO_CONTEXT;
  if (config) context = zem::gl::createContext(config, zem::gl::contextAttributes(false));
  if (context == EGL_NO_CONTEXT) {
    ZEM_LOG("Error: Couldn't create the shared OpenGL context: %s", zem::gl::lastError());
    return nullptr;
  }
  if (!zem::gl::makeCurrent(context)) {
    ZEM_LOG("Error: Couldn't make the shared OpenGL context current: %s", zem::gl::lastError());
    zem::gl::destroyContext(context);
    return nullptr;
  }
  setInitialState();
  glFinish();
  zem::gl::makeCurrent(EGL_NO_CONTEXT);
  if (ZemIsDebugEnabled()) {
    ZEM_LOG("Shared OpenGL context on the %s platform (EGL %d.%d)", display.surfaceless ? "surfaceless" : "X11",
            display.major, display.minor);
  }
  shared = new ZemGlContextRecord{context};
  return shared;
}

}  // namespace

void ZemGlContext_performF(void *data, void (*function)(ZemGlContextRef, void *)) {
  std::lock_guard<std::recursive_mutex> guard(contextLock);
  ZemGlContextRecord *context = sharedContext();
  if (!context) return;
  if (performDepth == 0 && !zem::gl::makeCurrent(context->egl)) {
    ZEM_LOG("Error: Couldn't make the shared OpenGL context current: %s", zem::gl::lastError());
    return;
  }
  // Let go of the context between performs, so that the next thread to take
  // the lock can bind it (a context is current on one thread at a time);
  // releasing it flushes its commands. Also when the block throws.
  struct Depth {
    Depth() { ++performDepth; }
    ~Depth() {
      if (--performDepth == 0) zem::gl::makeCurrent(EGL_NO_CONTEXT);
    }
  } depth;
  function(context, data);
}

void ZemGlContext_perform(const std::function<void(ZemGlContextRef)> &block) {
  ZemGlContext_performF(const_cast<std::function<void(ZemGlContextRef)> *>(&block),
                        [](ZemGlContextRef context, void *data) {
                          (*static_cast<const std::function<void(ZemGlContextRef)> *>(data))(context);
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
