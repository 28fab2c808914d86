#pragma once
// The app service: logging, clocks, the main thread's event loop, running work
// on the main thread, composition states and the thread-local current state,
// the working directory, finalisation callbacks and text hashing.

#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <functional>
#include <string>
#include <string_view>

#include "platform/dispatch/dispatch.h"
extern "C" {
#endif

// ---- Logging ---------------------------------------------------------------

// Writes one line to standard error: a time stamp, the source place and the
// formatted message. Never fails for its callers; "Error: " and "Warning: "
// prefixes are part of the message.
void ZemLog(const char *file, unsigned int line, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// The level of a line, told by its beginning. An error line begins with
// "Error: ", or with one of the exact wordings that earlier callers and
// readers of the log rely on: "Couldn't …", "The composition couldn't …",
// "The connection between the composition and runner …", "A wrong-sized
// message …", "OpenGL Error…", "Not sure how to handle this stride…" and the
// image-ownership notice. A warning line begins with "Warning: ", or is one
// of the registry's "… overwritten for …" notices or the font's "no
// alignment for […]". New messages take the "Error: " or "Warning: " prefix
// rather than a new wording here.
typedef enum ZemLogLevel { ZemLogLevel_Info = 0, ZemLogLevel_Warning = 1, ZemLogLevel_Error = 2 } ZemLogLevel;
ZemLogLevel ZemLog_levelOf(const char *message);

// Every formatted message also goes to the sink, with its level, while one is
// set (tests use this to capture errors and warnings). The sink is called on
// the logging thread; null removes it. With `alsoToStandardError` false the
// line is not printed.
typedef void (*ZemLogSink)(ZemLogLevel level, const char *message, void *context);
void ZemLog_setSink(ZemLogSink sink, void *context, bool alsoToStandardError);

// Seconds since the epoch, and seconds since the process started.
double ZemLogGetTime(void);
double ZemLogGetElapsedTime(void);

// True when the environment variable ZEM_DEBUG is set to anything but "" or
// "0"; gates diagnostics that only help while debugging.
bool ZemIsDebugEnabled(void);

// ---- Main thread and event loop ---------------------------------------------

// The thread that ran the static initialisers. The runtime's own static
// initialiser writes it too.
extern pthread_t ZemApp_mainThread;

// Sets up the windowing toolkit when a display is available (once; later calls
// do nothing). Without a display it logs one warning and the event loop runs
// without windows.
void ZemApp_init(void);
// Has the main thread run ZemApp_init as soon as it serves its queue, and
// returns at once. ZemApp_init still waits for it.
void ZemApp_initSoon(void);
// True once ZemApp_init found a display and the toolkit is up, until the
// connection to it is lost (which logs an error and stops the composition).
bool ZemApp_hasDisplay(void);
// The status the process should end with: 1 once the connection to the
// display was lost, else 0.
int ZemApp_getExitStatus(void);

// A newly allocated copy of the application's name; the caller frees it.
char *ZemApp_getName(void);

// Runs `function(context)` on the main thread and returns after it ran. Runs
// it at once when called on the main thread.
void ZemApp_executeOnMainThreadF(void *context, void (*function)(void *));

// With 0, waits until main-thread work has been handled or
// ZemEventLoop_break is called, then returns. With 1, handles what is pending
// and returns without waiting.
void ZemEventLoop_processEvent(int mode);
// Callable from any thread. Makes the waiting, or else the next,
// ZemEventLoop_processEvent(0) return; a break that finds no waiter is kept.
void ZemEventLoop_break(void);
// Takes the signals (zem::signals::takeSignals), first thing in main():
// SIGINT, SIGTERM and SIGHUP stop the running composition cleanly (as a
// stop the composition asked for) once the runtime serves them, a stop
// signal that came earlier included; a second one while stopping ends the
// process. No signal that ends the process leaves its socket files.
void ZemEventLoop_installSignalHandlers(void);
// Nothing to do on this platform; kept for callers that expect it.
void ZemEventLoop_disableAppNap(void);
// False vetoes the runtime's forced quit (set while something must finish,
// such as writing a movie file).
bool ZemEventLoop_mayBeTerminated(void);
void ZemEventLoop_setMayBeTerminated(bool mayBeTerminated);
// Flags for every timer source the runtime makes.
unsigned long ZemEventLoop_getDispatchStrictMask(void);

// ---- Menus ---------------------------------------------------------------------
//
// The application's menu: the application menu ("Quit <name>") followed by
// the menu items that the window with the focus installed. Every window shows
// it in a menu bar of its own (ZemApp_makeMenuBar) whose key equivalents work
// while that window has the focus. Main thread only.

typedef struct _GtkWidget GtkWidget;
typedef struct ZemMenuItem ZemMenuItem;
typedef struct ZemMenu ZemMenu;

// Modifier bits of a key equivalent; Command and Control are both Ctrl.
enum {
  ZemMenuModifier_Shift = 0x20000,
  ZemMenuModifier_Control = 0x40000,
  ZemMenuModifier_Option = 0x80000,   // Alt
  ZemMenuModifier_Command = 0x100000, // Ctrl
};

// A new item (one reference for the caller) that calls `action(context)` when
// chosen or when its key equivalent (one character, "" for none) is pressed
// with the modifiers; without an action it is shown dimmed.
ZemMenuItem *ZemMenuItem_make(const char *title, const char *keyEquivalent, unsigned int modifierMask,
                              void (*action)(void *context), void *context);
// A new item that opens a menu of `items` (each retained).
ZemMenuItem *ZemMenuItem_makeSubmenu(const char *title, ZemMenuItem *const *items, size_t count);
void ZemMenuItem_setTitle(ZemMenuItem *item, const char *title);
// Replaces the action; null dims the item (for an item whose target is gone).
void ZemMenuItem_setAction(ZemMenuItem *item, void (*action)(void *context), void *context);
void ZemMenuItem_retain(ZemMenuItem *item);
void ZemMenuItem_release(ZemMenuItem *item);

// Installs `items` (each retained) after the application menu and returns the
// menu installed before (one reference for the caller, who gives it back to
// ZemApp_setMenu or ZemMenu_release).
ZemMenu *ZemApp_setMenuItems(ZemMenuItem *const *items, size_t count);
// Installs a menu that ZemApp_setMenuItems returned; null installs the
// application menu alone. The menu stays the caller's.
void ZemApp_setMenu(ZemMenu *menu);
void ZemMenu_release(ZemMenu *menu);
// The titles of the installed menus and items, for tests: "App[Quit App] File[…]".
char *ZemApp_copyMenuDescription(void);
// Calls the action of the installed item whose key equivalent is this key
// (a GDK key value) with these modifiers (a GDK modifier state); false when
// no item has it. Windows call it for their key presses, so that key
// equivalents also work while their menu bar is hidden.
bool ZemApp_activateMenuKey(unsigned int keyValue, unsigned int modifierState);
// A menu bar that always shows the installed menu; its key equivalents are
// attached to `window` (a GtkWindow). It goes away with its widget.
GtkWidget *ZemApp_makeMenuBar(GtkWidget *window);

// ---- Composition states -----------------------------------------------------

// Which composition a call serves: the runtime state and the composition
// identifier ("Top", or a subcomposition instance's "Top__Node").
typedef struct ZemCompositionState {
  void *runtimeState;
  const char *compositionIdentifier;
} ZemCompositionState;

// A new state that points at (does not copy) the identifier; free it with
// zemFreeCompositionState, the identifier separately.
ZemCompositionState *zemCreateCompositionState(void *runtimeState, const char *compositionIdentifier);
void zemFreeCompositionState(ZemCompositionState *compositionState);
void *zemGetCompositionStateRuntimeState(ZemCompositionState *compositionState);
const char *zemGetCompositionStateCompositionIdentifier(ZemCompositionState *compositionState);

// Brackets nest per thread: each add is undone by the next remove.
void zemAddCompositionStateToThreadLocalStorage(const ZemCompositionState *compositionState);
void zemRemoveCompositionStateFromThreadLocalStorage(void);
// A copy of the calling thread's current state that owns its own copy of the
// identifier, so it outlives the bracket; free it with zemFreeCompositionState.
// Null when no state is current.
ZemCompositionState *zemCopyCompositionStateFromThreadLocalStorage(void);

// A number that tells compositions apart: equal for the same runtime state
// and composition identifier, different (with overwhelming likelihood) for
// any other pair. 0 for a null state.
uint64_t zemGetCompositionUniqueIdentifier(ZemCompositionState *compositionState);

// A new text a + b, freed by the caller with free(). Null counts as "".
char *zemConcatenateStrings2(const char *a, const char *b);

// ---- Working directory and finalisation -------------------------------------

// The process's working directory, owned by the service; "/" for the root.
const char *ZemGetWorkingDirectory(void);

// Registers `callback` to run when the current composition (the thread's
// current composition state, or the running one) stops.
void ZemAddCompositionFiniCallback(void (*callback)(void));

#ifdef __cplusplus
}  // extern "C"

// The attribute of the runtime's serial queues (trigger ports, thread manager,
// the view's draw queue, audio queues).
zem::dispatch::QueueAttribute ZemEventLoop_getDispatchInteractiveAttribute(void);

// Runs `work` on the main thread and returns after it ran.
void ZemApp_executeOnMainThread(const std::function<void()> &work);

// Outside text (identifiers, names and values that came from a file or a
// controlling process) made safe to place in a log line: cut to at most
// `maxBytes` bytes on a character boundary, with "…" and the full length
// appended when cut, and control characters and invalid UTF-8 written as
// \n, \t or \xHH so that no value can forge or flood log lines. Null gives
// "(null)".
std::string ZemLog_quote(const char *text, size_t maxBytes = 200);
std::string ZemLog_quote(std::string_view text, size_t maxBytes = 200);

namespace ZemRuntimeUtilities {
// Equal texts give equal hashes; null hashes as "".
uint64_t hash(const char *text);
}  // namespace ZemRuntimeUtilities

namespace zem::app {
// The states of the calls under way on this thread, innermost last. Every
// call into a node brackets itself with one, so the usual depth lives in a
// plain array, which needs no thread-local guard to reach; deeper nesting
// goes on out of line. It is here so that the engine, which brackets every
// chain it runs, does so without a call while the depth fits.
struct CompositionStateStack {
  static constexpr size_t kInline = 16;
  const ZemCompositionState *inline_[kInline];
  size_t depth;
};
extern thread_local constinit CompositionStateStack currentCompositionStates;

// As zemAddCompositionStateToThreadLocalStorage and
// zemRemoveCompositionStateFromThreadLocalStorage, inline where the depth fits.
inline void pushCompositionState(const ZemCompositionState *compositionState) {
  CompositionStateStack &stack = currentCompositionStates;
  if (stack.depth >= CompositionStateStack::kInline) return zemAddCompositionStateToThreadLocalStorage(compositionState);
  stack.inline_[stack.depth++] = compositionState;
}
inline void popCompositionState() {
  CompositionStateStack &stack = currentCompositionStates;
  if (stack.depth == 0 || stack.depth > CompositionStateStack::kInline)
    return zemRemoveCompositionStateFromThreadLocalStorage();
  --stack.depth;
}
}  // namespace zem::app
#endif

#define ZEM_LOG(...) ZemLog(__FILE__, __LINE__, __func__, __VA_ARGS__)
