// The app service's toolkit half: starting the windowing toolkit on the
// main thread, and what happens when its display goes away. Apart from the
// rest of the service (app.cc) so that only what shows windows links the
// toolkit.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "framework/app.h"
#include "framework/app_loop.h"
#include "framework/runtime_hooks.h"
#include "platform/backend/backend.h"
#include "platform/dispatch/dispatch.h"
#include "platform/window/x_connection.h"

namespace dispatch = zem::dispatch;

namespace {

std::atomic<bool> displayAvailable{false};
std::atomic<int> exitStatus{0};

// The display went away under the running composition: nothing can be shown
// any more, so it stops as a signal stops it, and the process ends with a
// failure once it has.
void onDisplayLost(const char *displayName) {
  ZEM_LOG("Error: Lost the connection to the display \"%s\", so the composition stops.",
          ZemLog_quote(displayName).c_str());
  displayAvailable = false;
  exitStatus = EXIT_FAILURE;
  // A window's swap under way as the connection went may never return: the
  // GL library spins on the dead connection, holding the GL lock that the
  // stop needs to take the windows down. Waiting for it would end only in
  // the forced quit (status 137, our surfaces left behind), so the process
  // ends now as after a stop, without that thread.
  if (zem::window::swapUnderway()) {
    fflush(nullptr);
    quick_exit(EXIT_FAILURE);
  }
  const zem::app::RuntimeHooks *runtime = zem::app::runtimeHooks();
  if (!runtime) {
    fflush(nullptr);
    _exit(EXIT_FAILURE);
  }
  // Not on this thread: it may be the main thread, which the stop needs.
  std::thread([runtime] { runtime->stopComposition(nullptr); }).detach();
  // The toolkit can't go on without its display (its next look at the
  // pointer reads what the dead connection never filled in): from now on the
  // event loop serves the main queue alone, on a context of its own, and the
  // toolkit's sources are never dispatched again.
  zem::app::useOwnContext();
  if (!dispatch::isMainThread()) return;
  // Nor may this return into the X library, which lets go of its lock on
  // the connection twice when it does: the main thread serves the loop from
  // here until the composition has stopped, then ends the process as its
  // main function would have.
  while (!runtime->isCurrentCompositionStopped()) ZemEventLoop_processEvent(0);
  runtime->finish();
  // As after a clean stop: process-wide objects are left to threads that may
  // still use them, and what the process made for others (shared surfaces)
  // is removed by the handlers registered with at_quick_exit.
  fflush(nullptr);
  quick_exit(ZemApp_getExitStatus());
}

// Brings the toolkit up on the display the environment names.
void startToolkit() {
  // Windows draw with EGL on their X window and read monitors through RandR,
  // so the toolkit runs on X11 only (under Wayland through its X server).
  const char *x11 = getenv("DISPLAY");
  bool haveDisplay = x11 && *x11;
  if (haveDisplay) gdk_set_allowed_backends("x11");
  // Windows draw through our own EGL contexts, never through the toolkit's
  // GL, so its GLX probe at start-up (about 100 ms) is wasted. The toolkit
  // reads the switch once, while it starts; it is taken back afterwards so
  // that programs this process starts don't inherit it, and a value the user
  // set is left alone.
  bool disableToolkitGl = haveDisplay && !getenv("GDK_GL");
  if (disableToolkitGl) setenv("GDK_GL", "disable", 1);
  bool toolkitStarted = false;
  if (haveDisplay) {
    zem::window::OpeningConnection opening(x11);
    opening.awaitAnswer();
    toolkitStarted = gtk_init_check(nullptr, nullptr);
  }
  if (disableToolkitGl) unsetenv("GDK_GL");
  if (toolkitStarted) {
    zem::window::setConnectionLostHandler(onDisplayLost);
    zem::window::watchConnection(gdk_x11_display_get_xdisplay(gdk_display_get_default()));
    displayAvailable = true;
    return;
  }
  if (haveDisplay) {
    // The user named a display: running on without it would show nothing,
    // for ever, to nobody.
    ZEM_LOG("Error: Couldn't open the display \"%s\".", ZemLog_quote(x11).c_str());
    // Through quick_exit, whose handlers remove the control socket files.
    fflush(nullptr);
    quick_exit(EXIT_FAILURE);
  }
  ZEM_LOG("Warning: No display is available, so windows can't be shown.");
}

// The null back end's windows and input need no toolkit, whatever display
// the environment names.
void startNothing() {}

void initToolkitOnMainThread() {
  static bool done = false;
  if (done) return;
  done = true;
  // The start of the back end chosen at start (platform/backend/backend.h).
  (zem::backend::isNull() ? startNothing : startToolkit)();
}

}  // namespace

void ZemApp_init(void) {
  if (dispatch::isMainThread()) {
    initToolkitOnMainThread();
  } else {
    ZemApp_executeOnMainThreadF(nullptr, [](void *) { initToolkitOnMainThread(); });
  }
}

void ZemApp_initSoon(void) {
  zem::app::attachMainQueueSource();
  dispatch::async(dispatch::mainQueue(), [] { initToolkitOnMainThread(); });
}

bool ZemApp_hasDisplay(void) { return displayAvailable.load(); }

int ZemApp_getExitStatus(void) { return exitStatus.load(); }
