#pragma once
// The process's EGL display and the contexts made on it.
//
// With an X display (DISPLAY set and reachable) contexts are made on the X11
// platform's device, so that a window's own context can share its config;
// without one (tests, CI) they are made on Mesa's surfaceless platform.
// EGL_PLATFORM=surfaceless forces the latter.
//
// Only functions of this header touch EGL; callers see opaque handles.
// Code that binds an API or makes a context current does it through them,
// never through EGL itself: they keep the calling thread's record of both,
// which currentBinding() answers from.

#include <epoxy/egl.h>

namespace zem::gl {

struct Display {
  EGLDisplay display = EGL_NO_DISPLAY;
  bool surfaceless = true;
  // EGL_KHR_no_config_context: a context made without a config binds any
  // surface of the display.
  bool configlessContexts = false;
  int major = 0;
  int minor = 0;
};

// The display, initialised on first use; display == EGL_NO_DISPLAY when
// neither platform could be initialised (see lastError()).
const Display &display();

// A config for an off-screen (surfaceless) desktop GL context with 8-bit RGBA.
// With `windowSurface` the config must also draw to windows (X11 only).
// `depthBits` 0 asks for no depth buffer. Null when there is none.
EGLConfig chooseConfig(bool windowSurface, int depthBits);

// The attributes of a context creation request, terminated by EGL_NONE.
struct ContextAttributes {
  EGLint values[16];
};
// A compatibility-profile context (GLSL 1.20, legacy formats, rectangle
// textures) or an OpenGL 3.2 core one.
ContextAttributes contextAttributes(bool core32);

// Binds desktop OpenGL as the calling thread's client API. The bound API
// belongs to the thread, and EGL's default is OpenGL ES, so a thread binds it
// before it creates a context or makes one current: the functions here do,
// and code that calls EGL itself (a window's view with its own context) calls
// this first. False on failure.
bool bindApi();

// A new desktop GL context, or EGL_NO_CONTEXT on failure. With `share` the
// two contexts share textures, buffers, programs and sync objects.
EGLContext createContext(EGLConfig config, const ContextAttributes &attributes, EGLContext share = EGL_NO_CONTEXT);
void destroyContext(EGLContext context);

// Binds the context to the calling thread, with the surfaces given (none
// by default), or unbinds any context with EGL_NO_CONTEXT. False on failure.
bool makeCurrent(EGLContext context, EGLSurface draw = EGL_NO_SURFACE, EGLSurface read = EGL_NO_SURFACE);

// What is current on the calling thread (desktop GL), to put back later.
// EGL is asked only by a thread's first call and after a failed
// makeCurrent(); otherwise the thread's record answers.
struct Binding {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface draw = EGL_NO_SURFACE;
  EGLSurface read = EGL_NO_SURFACE;
};
Binding currentBinding();
// Makes `binding` current again (or none, when it held no context).
bool restoreBinding(const Binding &binding);

// The name of an EGL error code ("EGL_BAD_ALLOC").
const char *errorName(EGLint error);

// What the last failing call of this header on the calling thread found
// ("" when none failed), for the caller to log: this layer sits below the log.
const char *lastError();

}  // namespace zem::gl
