/*
 * Holds the EGL context and window surface that a view draws with, and lends them to a thread for
 * the length of a frame. create() settles the config and the context, attach() puts a surface on
 * the X window, and a frame then runs makeCurrent(), the drawing, swap() and release() on one
 * thread. State carries the handles, the thread's earlier binding and the last error text from
 * call to call.
 */
#include "platform/window/egl_view.h"

#include <epoxy/egl.h>
#include <stdio.h>

#include "platform/gl/egl.h"
#include "platform/window/x_connection.h"

namespace zem::window {

struct EglView::State {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  // False when the context is the shared one, which the destructor must then leave alive.
  bool ownsContext = true;
  zem::gl::Binding previous;  // what makeCurrent() found current
  bool swapIntervalSet = false;
  std::string error;

  void fail(const char *what) {
    // eglGetError() also resets the thread's error code, so it is read once, before another EGL
    // call can replace it.
    EGLint code = eglGetError();
    char text[160];
    snprintf(text, sizeof text, "%s failed: %s (0x%x)", what, zem::gl::errorName(code), code);
    error = text;
  }
};

namespace {

// A window config whose X visual is `visualId`; the format's own config when
// none is, which then may fail to make a surface.
EGLConfig configForVisual(EGLDisplay display, EGLConfig preferred, unsigned long visualId) {
  // EGL refuses a window surface whose config has a different visual from the X window's, hence
  // the match by visual id.
  EGLint visual = 0;
  if (eglGetConfigAttrib(display, preferred, EGL_NATIVE_VISUAL_ID, &visual) &&
      static_cast<unsigned long>(visual) == visualId) {
    return preferred;
  }
  // The sizes are minimums, so configs with deeper channels may come back too; the visual id alone
  // decides among the first 128.
  const EGLint attributes[] = {
      EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
      EGL_BLUE_SIZE, 8, EGL_NONE,
  };
  EGLConfig configs[128];
  EGLint count = 0;
  if (!eglChooseConfig(display, attributes, configs, 128, &count)) return preferred;
  for (EGLint i = 0; i < count; ++i) {
    if (eglGetConfigAttrib(display, configs[i], EGL_NATIVE_VISUAL_ID, &visual) &&
        static_cast<unsigned long>(visual) == visualId) {
      return configs[i];
    }
  }
  return preferred;
}

}  // namespace

EglView::~EglView() {
  if (!state_) return;
  detach();
  if (state_->context != EGL_NO_CONTEXT && state_->ownsContext) {
    // A context current on this thread is only marked for deletion.
    if (zem::gl::currentBinding().context == state_->context) zem::gl::makeCurrent(EGL_NO_CONTEXT);
    zem::gl::destroyContext(state_->context);
  }
}

// Each failure returns before a context is stored, so destroying the half-made view has nothing to
// release.
std::unique_ptr<EglView> EglView::create(const ContextRequest &format, unsigned long visualId, std::string *error) {
  std::unique_ptr<EglView> view(new EglView);
  view->state_ = std::make_unique<State>();
  State &state = *view->state_;
  state.display = static_cast<EGLDisplay>(format.eglDisplay);
  if (!format.windowSurface || state.display == EGL_NO_DISPLAY) {
    if (error) *error = "EGL has no window surfaces here (no X11 platform)";
    return nullptr;
  }
  if (!format.shareContext) {
    if (error) *error = "there is no shared context to share textures with";
    return nullptr;
  }
  if (!zem::gl::bindApi()) {
    if (error) *error = zem::gl::lastError();
    return nullptr;
  }
  state.config = configForVisual(state.display, static_cast<EGLConfig>(format.eglConfig), visualId);
  if (format.shareContextDrawsWindows) {
    state.context = static_cast<EGLContext>(format.shareContext);
    state.ownsContext = false;
    return view;
  }
  zem::gl::ContextAttributes attributes{};
  // All 16 values are copied, so the EGL_NONE terminator comes along wherever it stands.
  for (int i = 0; i < 16; ++i) attributes.values[i] = format.contextAttributes[i];
  state.context = zem::gl::createContext(state.config, attributes, static_cast<EGLContext>(format.shareContext));
  if (state.context == EGL_NO_CONTEXT) {
    if (error) *error = zem::gl::lastError();
    return nullptr;
  }
  return view;
}

bool EglView::attach(unsigned long xWindow, std::string *error) {
  detach();
  EGLNativeWindowType native = static_cast<EGLNativeWindowType>(xWindow);
  // The platform variant takes a pointer to the X window id, where eglCreateWindowSurface takes
  // the id itself.
  state_->surface = eglCreatePlatformWindowSurfaceEXT(state_->display, state_->config, &native, nullptr);
  if (state_->surface == EGL_NO_SURFACE) {
    state_->fail("eglCreatePlatformWindowSurfaceEXT");
    if (error) *error = state_->error;
    return false;
  }
  // The swap interval belongs to the surface, so a new one needs it set again; that takes a
  // current context, so makeCurrent() does it.
  state_->swapIntervalSet = false;
  return true;
}

void EglView::detach() {
  if (!state_ || state_->surface == EGL_NO_SURFACE) return;
  // EGL puts off destroying a surface that is still current, so this thread lets go of it first.
  if (zem::gl::currentBinding().draw == state_->surface) zem::gl::makeCurrent(EGL_NO_CONTEXT);
  eglDestroySurface(state_->display, state_->surface);
  state_->surface = EGL_NO_SURFACE;
}

bool EglView::attached() const { return state_ && state_->surface != EGL_NO_SURFACE; }

bool EglView::makeCurrent() {
  // Noted before the switch, and in a single slot: a second makeCurrent() without release()
  // between them would overwrite what the thread had.
  state_->previous = zem::gl::currentBinding();
  if (!zem::gl::makeCurrent(state_->context, state_->surface, state_->surface)) {
    state_->error = zem::gl::lastError();
    return false;
  }
  if (state_->surface != EGL_NO_SURFACE && !state_->swapIntervalSet) {
    eglSwapInterval(state_->display, 0);
    state_->swapIntervalSet = true;
  }
  return true;
}

bool EglView::swap() {
  if (state_->surface == EGL_NO_SURFACE) return false;
  // Gone with the display (which was reported once): nothing can be shown
  // any more, and the GL library's swap would wait for ever.
  if (!beginSwap()) return true;
  const bool swapped = eglSwapBuffers(state_->display, state_->surface);
  // endSwap() only lowers a counter, so fail() below still reads the swap's own EGL error.
  endSwap();
  if (!swapped) state_->fail("eglSwapBuffers");
  return swapped;
}

void EglView::release() {
  zem::gl::restoreBinding(state_->previous);
  // Cleared so that the view keeps no handles to a context or surface its owner may destroy later.
  state_->previous = {};
}

// The pointer holds until the next failure rewrites the text or the view is destroyed.
const char *EglView::lastError() const { return state_->error.c_str(); }

}  // namespace zem::window
