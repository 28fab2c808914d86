#include "platform/gl/egl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include <X11/Xlib.h>

#include "platform/window/x_connection.h"

namespace zem::gl {
namespace {

thread_local char errorText[256];

// What the calling thread has bound, as our own calls left it. EGL keeps the
// bound API and the current context per thread, and in this process only the
// functions below bind or make current; so once a thread has bound or asked,
// it knows the answer without asking EGL again (each EGL call costs a
// system call: the dispatch library checks for a fork). A new thread has
// asked nothing yet, and something may have been made current on it before
// our first call; a failed eglMakeCurrent may or may not have left the old
// binding: both are asked of EGL once.
struct ThreadRecord {
  bool apiBound = false;
  bool bindingKnown = false;
  Binding binding;
};
thread_local ThreadRecord record;

void note(EGLDisplay display, EGLContext context, EGLSurface draw, EGLSurface read) {
  record.bindingKnown = true;
  record.binding = context == EGL_NO_CONTEXT ? Binding{} : Binding{display, context, draw, read};
}

void fail(const char *what) {
  EGLint error = eglGetError();
  snprintf(errorText, sizeof errorText, "%s failed: %s (0x%x)", what, errorName(error), error);
}

bool hasExtension(const char *extensions, const char *name) {
  if (!extensions) return false;
  size_t length = strlen(name);
  for (const char *at = strstr(extensions, name); at; at = strstr(at + 1, name)) {
    bool startsWord = at == extensions || at[-1] == ' ';
    bool endsWord = at[length] == '\0' || at[length] == ' ';
    if (startsWord && endsWord) return true;
  }
  return false;
}

bool wantsSurfaceless() {
  const char *platform = getenv("EGL_PLATFORM");
  if (platform && strcmp(platform, "surfaceless") == 0) return true;
  const char *x = getenv("DISPLAY");
  return !x || !*x;
}

// Tries one platform; the display stays EGL_NO_DISPLAY when it does not
// initialise (an X server that went away, a driver without the platform).
bool open(Display &result, EGLenum platform, void *nativeDisplay) {
  const char *clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  const char *needed = platform == EGL_PLATFORM_SURFACELESS_MESA ? "EGL_MESA_platform_surfaceless"
                                                                 : "EGL_EXT_platform_x11";
  if (!hasExtension(clientExtensions, "EGL_EXT_platform_base")) {
    snprintf(errorText, sizeof errorText, "EGL lacks EGL_EXT_platform_base");
    return false;
  }
  if (!hasExtension(clientExtensions, needed)) {
    snprintf(errorText, sizeof errorText, "EGL lacks %s", needed);
    return false;
  }
  EGLDisplay display = eglGetPlatformDisplayEXT(platform, nativeDisplay, nullptr);
  if (display == EGL_NO_DISPLAY) {
    fail("eglGetPlatformDisplayEXT");
    return false;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    fail("eglInitialize");
    return false;
  }
  if (!bindApi()) {
    eglTerminate(display);
    return false;
  }
  result.display = display;
  result.surfaceless = platform == EGL_PLATFORM_SURFACELESS_MESA;
  result.configlessContexts = hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context");
  result.major = major;
  result.minor = minor;
  return true;
}

}  // namespace

const Display &display() {
  static Display result;
  static std::once_flag once;
  std::call_once(once, [] {
    if (!wantsSurfaceless()) {
      // The connection is opened here, under the lock, so that EGL's own
      // set-up on it (the slow part) runs beside the toolkit's start. It
      // stays open for the process, as EGL's default one would.
      ::Display *x;
      {
        window::OpeningConnection opening(nullptr);
        x = XOpenDisplay(nullptr);
      }
      if (x && open(result, EGL_PLATFORM_X11_KHR, x)) {
        window::watchConnection(x);
        return;
      }
      if (x) XCloseDisplay(x);
    }
    open(result, EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY);
  });
  return result;
}

EGLConfig chooseConfig(bool windowSurface, int depthBits) {
  const Display &d = display();
  if (d.display == EGL_NO_DISPLAY) return nullptr;
  EGLint surfaceType = windowSurface && !d.surfaceless ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT;
  const EGLint attributes[] = {
      EGL_SURFACE_TYPE, surfaceType,
      EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
      EGL_RED_SIZE, 8,
      EGL_GREEN_SIZE, 8,
      EGL_BLUE_SIZE, 8,
      EGL_ALPHA_SIZE, 8,
      EGL_DEPTH_SIZE, depthBits,
      EGL_NONE,
  };
  // eglChooseConfig sorts deeper colour first; take the first config that is
  // exactly 8 bits per channel, so that reads of the default framebuffer are BGRA8.
  EGLConfig configs[64];
  EGLint count = 0;
  if (!eglChooseConfig(d.display, attributes, configs, 64, &count)) {
    fail("eglChooseConfig");
    return nullptr;
  }
  for (EGLint i = 0; i < count; ++i) {
    EGLint red = 0, alpha = 0;
    eglGetConfigAttrib(d.display, configs[i], EGL_RED_SIZE, &red);
    eglGetConfigAttrib(d.display, configs[i], EGL_ALPHA_SIZE, &alpha);
    if (red == 8 && alpha == 8) return configs[i];
  }
  if (count > 0) return configs[0];
  snprintf(errorText, sizeof errorText, "no EGL config with 8-bit RGBA for desktop GL");
  return nullptr;
}

ContextAttributes contextAttributes(bool core32) {
  ContextAttributes result{};
  int i = 0;
  if (core32) {
    result.values[i++] = EGL_CONTEXT_MAJOR_VERSION;
    result.values[i++] = 3;
    result.values[i++] = EGL_CONTEXT_MINOR_VERSION;
    result.values[i++] = 2;
    result.values[i++] = EGL_CONTEXT_OPENGL_PROFILE_MASK;
    result.values[i++] = EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT;
  } else {
    // No version: the driver gives the highest compatibility version it has.
    result.values[i++] = EGL_CONTEXT_OPENGL_PROFILE_MASK;
    result.values[i++] = EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT;
  }
  result.values[i] = EGL_NONE;
  return result;
}

bool bindApi() {
  if (record.apiBound) return true;
  // Binding the API that is bound already changes nothing: no need to ask.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    fail("eglBindAPI(EGL_OPENGL_API)");
    return false;
  }
  record.apiBound = true;
  return true;
}

EGLContext createContext(EGLConfig config, const ContextAttributes &attributes, EGLContext share) {
  const Display &d = display();
  if (d.display == EGL_NO_DISPLAY || !bindApi()) return EGL_NO_CONTEXT;
  EGLContext context = eglCreateContext(d.display, config, share, attributes.values);
  if (context == EGL_NO_CONTEXT) fail("eglCreateContext");
  return context;
}

void destroyContext(EGLContext context) {
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display().display, context);
}

namespace {

bool bind(EGLDisplay display, EGLContext context, EGLSurface draw, EGLSurface read) {
  if (!bindApi()) return false;
  // Letting go when nothing is current does nothing. Making a context
  // current again is still done: it flushes what the thread had current.
  if (context == EGL_NO_CONTEXT && record.bindingKnown && record.binding.context == EGL_NO_CONTEXT) return true;
  if (!eglMakeCurrent(display, draw, read, context)) {
    record.bindingKnown = false;
    fail("eglMakeCurrent");
    return false;
  }
  note(display, context, draw, read);
  return true;
}

}  // namespace

bool makeCurrent(EGLContext context, EGLSurface draw, EGLSurface read) {
  return bind(display().display, context, draw, read);
}

Binding currentBinding() {
  if (!bindApi()) return Binding{};
  if (record.bindingKnown) return record.binding;
  Binding binding;
  binding.context = eglGetCurrentContext();
  if (binding.context != EGL_NO_CONTEXT) {
    binding.display = eglGetCurrentDisplay();
    binding.draw = eglGetCurrentSurface(EGL_DRAW);
    binding.read = eglGetCurrentSurface(EGL_READ);
  }
  note(binding.display, binding.context, binding.draw, binding.read);
  return binding;
}

bool restoreBinding(const Binding &binding) {
  if (binding.context == EGL_NO_CONTEXT) return makeCurrent(EGL_NO_CONTEXT);
  return bind(binding.display, binding.context, binding.draw, binding.read);
}

const char *errorName(EGLint error) {
  switch (error) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "unknown EGL error";
  }
}

const char *lastError() { return errorText; }

}  // namespace zem::gl
