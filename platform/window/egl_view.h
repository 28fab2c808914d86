#pragma once
// A window view's own OpenGL context and the EGL surface on its X window.
//
// The context is an OpenGL 3.2 core context that shares objects with the
// process's shared context (the pixel format names it), so the view samples
// textures rendered there without copying pixels. It is made current only by
// the thread that draws into the window, and only between makeCurrent() and
// release(); the window surface draws without waiting for the display (swap
// interval 0), since the window's clock paces it.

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
  // there is one (else none); false on failure (see lastError()).
  bool makeCurrent();
  // Shows what was drawn since the last swap; once the connection to the
  // display is lost (see x_connection.h), does nothing.
  bool swap();
  // Unbinds whatever the calling thread had current.
  void release();
  const char *lastError() const;

 private:
  EglView() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zem::window
