// The executable's entry point: start the composition linked into this
// executable, serve the main thread's event loop until it has stopped, then
// finish the runtime.

#include <malloc.h>
#include <stdlib.h>

#include "framework/app.h"
#include "runtime/runtime_main.h"

int main(int argc, char **argv) {
  // The C library gives each thread that allocates an arena of its own, up
  // to eight per core, and keeps what is freed in each: with the many worker
  // threads a composition runs on, resident memory grows step by step under
  // use though the heap in use does not. Two arenas keep that bounded.
  mallopt(M_ARENA_MAX, 2);
  // Windows draw through EGL of their own; GDK's own OpenGL probe would only
  // cost start-up time. Set before GTK starts, which reads it once.
  setenv("GDK_GL", "disable", 1);
  zemInit(argc, argv);

  ZemEventLoop_installSignalHandlers();
  ZemEventLoop_disableAppNap();

  // A stop sets the stopped flag and then breaks the loop, which makes the
  // pending wait return so that the flag is tested again.
  while (!zemIsCurrentCompositionStopped()) ZemEventLoop_processEvent(0);

  zemFini();
  return ZemApp_getExitStatus();
}
