#pragma once
// The EGL surface on a window view's X window and the context that draws
// into it.
//
// That context is the process's shared context itself when it was made
// without a config (it then binds any window's surface), else an OpenGL 3.2
// core context of the view's own that shares objects with it (the pixel
// format names it); either way the view samples textures rendered there
// without copying pixels. It is made current only by the thread that draws
// into the window, and only between makeCurrent() and release(); the window
// surface draws without waiting for the display (swap interval 0), since the
// window's clock paces it.

#include <stdint.h>

#include <memory>
#include <string>

namespace zem::window {

// What the GL context service says a view's context is made from (its pixel
// format).
struct ContextRequest {
  void *eglDisplay = nullptr;
  void *eglConfig = nullptr;
  int32_t contextAttributes[16] = {};  // EGL_NONE-terminated
  bool windowSurface = false;          // false: EGL draws no windows here
  void *shareContext = nullptr;        // the shared context
  bool shareContextDrawsWindows = false;  // draw with it instead of a context of the view's own
};

class EglView {
 public:
  ~EglView();
  EglView(const EglView &) = delete;
  EglView &operator=(const EglView &) = delete;

  // The context, with a config whose X visual is `visualId` (the visual of
  // the window it will draw into), or null with the reason in *error.
  static std::unique_ptr<EglView> create(const ContextRequest &format, unsigned long visualId, std::string *error);

  // Makes a window surface on the X window (replacing any earlier one).
  bool attach(unsigned long xWindow, std::string *error);
  // Destroys the window surface; do it before the X window goes.
  void detach();
  bool attached() const;

  // Binds the context to the calling thread, with the window surface when
  // there is one (else none), noting what the thread had current; false on
  // failure (see lastError()).
  bool makeCurrent();
  // Shows what was drawn since the last swap; once the connection to the
  // display is lost (see x_connection.h), does nothing.
  bool swap();
  // Gives the calling thread back what it had current before makeCurrent().
  void release();
  const char *lastError() const;

 private:
  EglView() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zem::window
