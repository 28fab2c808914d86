#pragma once
// The GL context service: one OpenGL context shared by every part of the
// process, handed out by ZemGlContext_perform.
//
// GL vertex arrays and framebuffers are not shared between contexts, yet
// objects made in one perform must stay valid in every later one, on any
// thread; so the group is a single compatibility-profile context, made
// current on the calling thread for the length of a perform under a
// recursive lock. A perform inside a perform on the same thread gets the same
// context. When the outermost perform ends, the thread gets back whatever
// it had current before (the context a window view draws with and its
// surfaces, or none). Where there are windows and the driver allows it, the
// context is made without a config, and views draw into their windows with
// it, bound to the window's surface under the lock (ContextLock).
//
// Rules that follow from the one lock:
// - A block never waits for work on another thread that itself performs: a
//   sync to a queue, a group or semaphore wait, a wait on the main thread
//   (whose work may perform, and which must stay free for the toolkit). The
//   other thread waits for the lock this block holds: a deadlock. Hand such
//   work over asynchronously, or finish the perform first.
// - Lock order: the GL lock comes before every other lock. Code holding a
//   lock of its own never starts a perform, and never releases a value whose
//   last release may delete GL objects (deleting them performs): it swaps
//   under its lock and performs or releases after. A GL object made lazily
//   (a texture, buffer or shader made on first use) is made by entering the
//   perform first and taking the module's own lock inside it, never the
//   other way round.
// - Node classes run on worker threads and may perform from whichever
//   thread runs them; they never touch the toolkit, which is the main
//   thread's, and hand work for it to the main queue without waiting for
//   it inside a perform. A view that draws into its window on the main
//   thread performs there too; its binding stays current around performs.
//
// Contexts arrive in this state, and every block restores it before it ends:
// blending on with GL_ONE / GL_ONE_MINUS_SRC_ALPHA (colour and alpha) and
// GL_FUNC_ADD; back faces culled; depth test off; depth writes on;
// alpha-to-coverage and alpha-to-one off.

#include <epoxy/gl.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#include <functional>
#include <unordered_map>
extern "C" {
#endif

// The context a perform block works in.
typedef struct ZemGlContextRecord *ZemGlContextRef;

// What a window's view needs to draw into its window: the EGL display and
// config, and the shared context, which it draws with itself where it can
// (shareContextDrawsWindows), else makes a context of its own with the
// attributes given and the shared context as its share context, so that the
// view samples rendered textures directly. Owned by the caller of
// ZemGlContext_makePlatformPixelFormat, freed by ZemGlPixelFormat_destroy.
typedef struct ZemGlPixelFormat {
  void *eglDisplay;
  void *eglConfig;
  int32_t contextAttributes[16];  // EGL_NONE-terminated
  bool windowSurface;             // false on the surfaceless platform (no display)
  void *shareContext;             // the shared context's EGLContext; null when it can't be made
  // The shared context has no config, so it binds a window's surface itself:
  // a view draws with it instead of making a context of its own.
  bool shareContextDrawsWindows;
} ZemGlPixelFormat;

// Runs `function(context, data)` on the calling thread with the shared
// context current and returns after it ran. When no context can be made (no
// GL at all) it logs an error once and does not run the function.
void ZemGlContext_performF(void *data, void (*function)(ZemGlContextRef context, void *data));

// Has a worker thread make the shared context now, if nothing has asked for
// it yet, and returns at once. Its first user then waits only for the rest.
void ZemGlContext_makeSoon(void);

// The largest multisample count usable in the context.
int ZemGlContext_getMaximumSupportedMultisampling(ZemGlContextRef context);

// A pixel format for an OpenGL 3.2 core context: with `depthBuffer` it has a
// 24-bit depth buffer; `doubleBuffered` asks for a window-drawable config
// (when there is a display); `displayMask` -1 means any display (the only
// kind there is here). Null (logged) when EGL offers no such config.
ZemGlPixelFormat *ZemGlContext_makePlatformPixelFormat(bool depthBuffer, bool doubleBuffered, int displayMask);
void ZemGlPixelFormat_destroy(ZemGlPixelFormat *pixelFormat);

// Logs every pending GL error of the (current) context with the caller's
// source place. Callers use it only when debugging is enabled.
void _VGL(ZemGlContextRef context, const char *file, unsigned int line, const char *function);

#ifdef __cplusplus
}  // extern "C"

// Runs `block` with the shared context current (see ZemGlContext_performF).
extern "C" void ZemGlContext_perform(const std::function<void(ZemGlContextRef context)> &block);

// The GL program name last made current in each context by a shader
// activation. Shader activation guards every access with its own semaphore.
extern std::unordered_map<ZemGlContextRef, GLuint> ZemShaderContextMap;

namespace zem::gl {

// The longest a thread waits for the driver to finish work (a fence), in
// nanoseconds: the wait holds the GL lock, and a driver that never signals
// (a lost GPU, a hung context) must not hold it, and whatever waits for it,
// for good.
constexpr GLuint64 kLongestDriverWait = 1000000000;  // 1 s

// Holds the GL lock, without changing what is current, for work in a context
// or binding of the thread's own (a window view's, the recorder's read
// context), from making it current to letting it go. The software driver checks, whenever
// one context flushes, swaps or reads, the queued work of every other
// context in the process without synchronising with the threads that feed
// those contexts: two contexts working at once on two threads read each
// other's freed work. So no GL work runs outside this lock, the shared
// context's included. A perform inside the scope still gets the shared
// context and puts the thread's own back after. The rules of the one lock
// hold: nothing inside waits for a thread that performs.
class ContextLock {
 public:
  ContextLock();
  ~ContextLock();
  ContextLock(const ContextLock &) = delete;
  ContextLock &operator=(const ContextLock &) = delete;
};

}  // namespace zem::gl
#endif

#define VGL(context) _VGL((context), __FILE__, __LINE__, __func__)
